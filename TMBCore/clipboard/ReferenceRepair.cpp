// After a paste rebuilt a paragraph, its untouched reference-style links may come back as inline links
// or lose a face span around them. Each gets back its exact token as the writer wrote it, wrapped in
// the face delimiters it had and no longer gets; definitions are never rewritten.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// Collects the reference-style tokens of the rebuilt blocks that the paste left alone, works out
// where each now stands in the candidate's writing, and puts its original spelling back where the
// candidate's source differs. Tokens are matched by writing offsets because Markdown offsets shift
// when a paragraph is written anew. The index holds pointers into the candidate's tree, so
// replacements are gathered first and applied together, followed by a single new parse. A token
// that cannot be found again raises an exception instead of being dropped.
struct Indexed {
    const TMBInline* node = nullptr;
    std::uint32_t faces = 0;
};

using WritingKey = std::pair<std::uint64_t, std::uint64_t>;

// One writing range can belong to several nested inlines, since delimiters take no room in the
// writing: in "**[a][r]**" the strong span and the link share a range. Each list therefore keeps
// parents before children. The strong spans are also listed by source start and end, to find
// direct neighbours.
struct CandidateIndex {
    std::map<WritingKey, std::vector<Indexed>> byWriting;
    std::multimap<std::uint64_t, Indexed> strongByBegin;
    std::multimap<std::uint64_t, Indexed> strongByEnd;
};

CandidateIndex indexCandidate(const TMBLoftraSession& candidate)
{
    CandidateIndex index;
    const TMBVisualMap& map = mapOf(candidate);
    walkBlocks(rootOf(candidate), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(
            block.inlines, std::uint32_t{0},
            [&](const TMBInline& node, std::uint32_t faces) -> std::optional<std::uint32_t> {
                // The faces stored with a node are those of the inlines around it; its own face is
                // added afterwards, for its children.
                index.byWriting[{map.visualOffset(node.source.begin), map.visualOffset(node.source.end)}].push_back(
                    {&node, faces});
                if (node.kind == TMBInlineKind::strong) {
                    index.strongByBegin.emplace(node.source.begin, Indexed{&node, faces});
                    index.strongByEnd.emplace(node.source.end, Indexed{&node, faces});
                }
                if (node.kind == TMBInlineKind::image)
                    return std::nullopt;
                return faces | delimiterFace(node.kind);
            });
        return WalkStep::descend;
    });
    return index;
}

// The first character excludes links without brackets, such as autolinks. What follows the content
// then decides: "](u)" marks an inline link, while "][r]" or a lone "]" marks a reference.
bool referenceStyle(std::u16string_view source, const TMBInline& node)
{
    const bool link = node.kind == TMBInlineKind::link && source[node.source.begin] == u'[';
    const bool image = node.kind == TMBInlineKind::image && source[node.source.begin] == u'!';
    return (link || image) && !source.substr(node.content.end, node.source.end - node.content.end).starts_with(u"](");
}

// The slice is a position in the candidate's source, taken before any replacement is applied.
struct Restoration {
    TMBSlice slice;
    std::u16string text;
};

} // namespace

// The ranges and pasteStart are offsets in the base writing, and the ranges must not overlap,
// because their lengths are summed. Without definitions in the base there is no reference to
// restore.
void restoreWritingReferences(const TMBLoftraSession& base, TMBLoftraSession& candidate,
                              const std::vector<const TMBBlock*>& blocks, const std::vector<TMBSlice>& ranges,
                              std::uint64_t pasteStart, std::uint64_t insertedLength)
{
    if (base.parseResult()->references.empty())
        return;
    const TMBVisualMap& baseMap = mapOf(base);
    const std::u16string_view baseSource = sourceOf(base);
    const std::u16string_view candidateSource = sourceOf(candidate);
    const auto writingOf = [&baseMap](const TMBInline& node) {
        return TMBSlice{baseMap.visualOffset(node.source.begin), baseMap.visualOffset(node.source.end)};
    };
    // With removed ranges {2, 5} and {8, 10}, offset 9 gives 3 and offset 10 gives 5.
    const auto removedBefore = [&ranges](std::uint64_t offset) {
        std::uint64_t removed = 0;
        for (const TMBSlice range : ranges)
            if (range.end <= offset)
                removed += range.end - range.begin;
        return removed;
    };
    // Touching is allowed: a paste or a removed range that ends or begins exactly at the token's
    // edge leaves it untouched.
    const auto untouched = [&](TMBSlice writing) {
        if (writing.begin < pasteStart && pasteStart < writing.end)
            return false;
        return std::all_of(ranges.begin(), ranges.end(), [writing](TMBSlice range) {
            return range.begin >= writing.end || range.end <= writing.begin;
        });
    };

    // The untouched reference-style tokens of the rebuilt blocks, each with the inlines around it, outermost
    // first. Only when there are any is the candidate indexed: that walks the whole document.
    std::vector<std::pair<const TMBInline*, std::vector<const TMBInline*>>> tokens;
    for (const TMBBlock* block : blocks) {
        std::vector<std::pair<const TMBInline*, std::vector<const TMBInline*>>> pending;
        // Pushed in reverse, so that the stack yields the inlines in document order.
        for (auto node = block->inlines.rbegin(); node != block->inlines.rend(); ++node)
            pending.push_back({&*node, {}});
        while (!pending.empty()) {
            auto [node, enclosing] = std::move(pending.back());
            pending.pop_back();
            if (referenceStyle(baseSource, *node) && untouched(writingOf(*node))) {
                // The token is taken whole, so references nested inside it are not collected a
                // second time.
                tokens.push_back({node, std::move(enclosing)});
                continue;
            }
            if (node->kind == TMBInlineKind::image)
                continue;
            enclosing.push_back(node);
            for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
                pending.push_back({&*child, enclosing});
        }
    }
    if (tokens.empty())
        return;
    const CandidateIndex index = indexCandidate(candidate);

    std::vector<Restoration> restorations;
    const auto restore = [&](const TMBInline& node, const std::vector<const TMBInline*>& enclosing) {
        const TMBSlice writing = writingOf(node);
        // A paste at the token's start pushes it right, while a paste at its end lands behind it,
        // hence the different comparisons. For a token 10 to 14, a removed range {2, 5} and 4
        // units pasted at 2, the result is 11 to 15. An empty token at the paste point would
        // otherwise end before it begins, so its end copies its start.
        const std::uint64_t begin =
            writing.begin - removedBefore(writing.begin) + (writing.begin >= pasteStart ? insertedLength : 0);
        const std::uint64_t end = writing.begin == writing.end ? begin
                                                               : writing.end - removedBefore(writing.end) +
                                                                     (pasteStart < writing.end ? insertedLength : 0);
        const auto listed = index.byWriting.find({begin, end});
        // Kind, text and title must agree, but not the spelling, so a reference that came back as
        // an inline link still counts as found.
        const bool kept = listed != index.byWriting.end() &&
                          std::any_of(listed->second.begin(), listed->second.end(), [&node](const Indexed& entry) {
                              return entry.node->kind == node.kind && entry.node->text == node.text &&
                                     entry.node->title() == node.title();
                          });
        if (!kept)
            throw std::invalid_argument("Clipboard paste cannot retain an untouched reference token");
        // The first entry is the outermost inline with this writing range. Its whole source slice
        // is replaced, delimiters included, and its faces are those that remain around the slice.
        const Indexed outermost = listed->second.front();
        TMBSlice slice = outermost.node->source;
        const std::uint32_t candidateFaces = outermost.faces;

        const TMBInline* tokenNode = &node;
        std::uint32_t baseFaces = 0;
        // The outermost base inline with the same writing range becomes the token, so its
        // delimiters are copied as written. Only inlines wider than the token add to baseFaces.
        for (std::size_t at = 0; at < enclosing.size(); ++at) {
            if (writingOf(*enclosing[at]) == writing) {
                tokenNode = enclosing[at];
                break;
            }
            baseFaces |= delimiterFace(enclosing[at]->kind);
        }
        std::u16string token(
            baseSource.substr(tokenNode->source.begin, tokenNode->source.end - tokenNode->source.begin));
        bool strongAdded = false;
        // Innermost first, so "==" ends up innermost and "**" outermost.
        for (auto delimiter = faceDelimiters.rbegin(); delimiter != faceDelimiters.rend(); ++delimiter)
            if ((baseFaces & delimiter->face) && !(candidateFaces & delimiter->face)) {
                token = std::u16string(delimiter->markdown) + token + std::u16string(delimiter->markdown);
                strongAdded = strongAdded || delimiter->face == TMBFace::strong;
            }
        // Two strong spans side by side would put four asterisks in a row, which Markdown need not
        // read as one span closing and another opening. They are merged instead: after "**x**",
        // the token "**[a][r]**" loses its first two asterisks and the slice takes in the
        // neighbour's last two, giving "**x[a][r]**".
        if ((strongAdded || tokenNode->kind == TMBInlineKind::strong) && token.starts_with(u"**") &&
            token.ends_with(u"**")) {
            const auto before = index.strongByEnd.equal_range(slice.begin);
            for (auto entry = before.first; entry != before.second; ++entry) {
                const TMBInline& strong = *entry->second.node;
                if (entry->second.faces == candidateFaces && strong.source.end - strong.content.end == 2 &&
                    candidateSource.substr(strong.content.end, 2) == u"**") {
                    token.erase(0, 2);
                    slice.begin -= 2;
                    break;
                }
            }
            // The same on the right: the token loses its closing asterisks and the slice swallows
            // the opening ones of the next span.
            const auto after = index.strongByBegin.equal_range(slice.end);
            for (auto entry = after.first; entry != after.second; ++entry) {
                const TMBInline& strong = *entry->second.node;
                if (entry->second.faces == candidateFaces && strong.content.begin - strong.source.begin == 2 &&
                    candidateSource.substr(strong.source.begin, 2) == u"**") {
                    token.resize(token.size() - 2);
                    slice.end += 2;
                    break;
                }
            }
        }
        if (candidateSource.substr(slice.begin, slice.end - slice.begin) != token)
            restorations.push_back({slice, std::move(token)});
    };

    for (const auto& [node, enclosing] : tokens)
        restore(*node, enclosing);
    if (restorations.empty())
        return;
    // Replacing from the end backwards keeps the offsets of the remaining slices valid. It also
    // lets limit catch an overlap, since each slice must end no later than the previous one began.
    std::sort(restorations.begin(), restorations.end(),
              [](const Restoration& a, const Restoration& b) { return a.slice.begin > b.slice.begin; });
    std::u16string text(candidateSource);
    std::uint64_t limit = text.size();
    for (const Restoration& restoration : restorations) {
        if (restoration.slice.end > limit)
            throw std::invalid_argument("Clipboard reference restorations overlap");
        text.replace(restoration.slice.begin, restoration.slice.end - restoration.slice.begin, restoration.text);
        limit = restoration.slice.begin;
    }
    // Resetting the buffer leaves the tree behind, so the parse must follow; the nodes held in
    // index are not used after this.
    candidate.buffer.reset(std::move(text));
    candidate.parse();
}

} // namespace TMB::Loftra::detail
