// The replacement of one formula body, proven by parsing the edited source and comparing both parse
// trees node by node, every slice moved by the edit.

#include <stdexcept>

#include "TMBCore/formula/TMBFormulaParser.h"
#include "TMBCore/session/TMBFormulaReplacement.h"
#include "TMBCore/session/TMBInkBuffer.h"
#include "TMBCore/session/TMBLoftraSession.h"

namespace TMB::Loftra {

namespace {

// Replaces the body of one formula in a session's source and accepts the result only when a fresh
// parse proves that nothing else changed. TMBPrepareFormulaBodyReplacement looks up the owner,
// works out the slice and the new text (blockBodyEdit for a block, the content slice for an
// inline), splices them into a copy of the source and parses that copy as a second session. Edit
// translates offsets of the old source into the new one, and Comparison walks both trees with it,
// treating only the owner's body as free to differ. The given session is only read; a refusal is
// thrown as std::invalid_argument.
constexpr const char* ownerChanged = "Formula body edit requires the exact current actual owner";
constexpr const char* bodyTooLong = "Formula body exceeds the supported source limit";
constexpr const char* noOpeningLine = "Formula block has no complete opening line";
constexpr const char* editNotProven = "Formula body edit would change its owner/frame or outside AST metadata";

bool isLineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r';
}

// The line break at `at` (CR LF, CR or LF), empty when there is none.
std::u16string_view breakAt(std::u16string_view text, std::uint64_t at)
{
    // An offset at or past the end counts as no break, so callers may pass the end of the text.
    if (at >= text.size() || !isLineBreak(text[at]))
        return {};
    // CR LF is one break of two units; taking only the CR would leave the LF behind as a second
    // break.
    const bool crlf = text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n';
    return text.substr(at, crlf ? 2 : 1);
}

// The current range [p, q) replaced by `inserted` units: where a current slice stands afterwards.
struct Edit {
    std::uint64_t p;
    std::uint64_t q;
    std::uint64_t inserted;

    // Valid for an offset outside the replaced range: with p 10, q 14 and 6 inserted units, 20
    // becomes 22 and 8 stays 8. In a pure insertion (p equal to q) the offset p itself moves
    // behind the inserted text.
    std::uint64_t offset(std::uint64_t x) const { return x >= q ? x - (q - p) + inserted : x; }
    std::optional<TMBSlice> slice(TMBSlice s) const
    {
        // This test comes first, so a slice that ends exactly at p stays as it is and does not
        // grow, even when the edit is an insertion at that point.
        if (s.end <= p)
            return s;
        if (s.begin >= q)
            return TMBSlice{offset(s.begin), offset(s.end)};
        // A slice around the whole edit keeps its beginning and stretches: with p 10, q 14 and 6
        // inserted units, {5, 20} becomes {5, 22}.
        if (s.begin <= p && q <= s.end)
            return TMBSlice{s.begin, offset(s.end)};
        // The edit cuts through the slice, as {12, 20} with p 10 and q 14, so it has no definite
        // place afterwards; maps then fails for every edited slice.
        return std::nullopt;
    }
    bool maps(TMBSlice current, TMBSlice edited) const { return slice(current) == std::optional<TMBSlice>(edited); }
    bool mapsEach(std::span<const TMBSlice> current, std::span<const TMBSlice> edited) const
    {
        if (current.size() != edited.size())
            return false;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (!maps(current[i], edited[i]))
                return false;
        }
        return true;
    }
};

// Holds references only, so the edit and both assets must outlive the comparison.
struct Comparison {
    const Edit& edit;
    const TMBFormulaAsset& owner;
    const TMBFormulaAsset& newOwner;

    bool ownNode(const TMBInline& node) const
    {
        return owner.kind == TMBFormulaTokenKind::inlineMath && node.kind == TMBInlineKind::inlineMath &&
               node.source == owner.source;
    }

    // Emphasis nests without a depth limit, so the inline trees are compared with an explicit stack.
    bool sameInlines(std::span<const TMBInline> current, std::span<const TMBInline> edited) const
    {
        if (current.size() != edited.size())
            return false;
        // The pairs point into the two trees, which must stay unchanged during the walk. The order
        // of visits does not matter, because one mismatch decides the result.
        std::vector<std::pair<const TMBInline*, const TMBInline*>> pending;
        for (std::size_t i = 0; i < current.size(); ++i)
            pending.emplace_back(&current[i], &edited[i]);
        while (!pending.empty()) {
            const auto [a, b] = pending.back();
            pending.pop_back();
            if (a->kind != b->kind || !edit.maps(a->source, b->source) || a->title() != b->title() ||
                a->children.size() != b->children.size()) {
                return false;
            }
            if (ownNode(*a)) {
                // The owner's text is meant to differ, so it is checked against the newly found
                // asset and not against the old node. Its content slice cannot go through the edit
                // either: an empty body at {10, 10} would map to itself although text was inserted
                // there.
                const bool same = b->source == newOwner.source && newOwner.content.size() == 1 &&
                                  b->content == newOwner.content.front() && b->text == newOwner.body &&
                                  a->children.empty() && b->children.empty() && a->unitSources().empty() &&
                                  b->unitSources().empty();
                if (!same)
                    return false;
                continue;
            }
            if (!edit.maps(a->content, b->content) || a->text != b->text ||
                !edit.mapsEach(a->unitSources(), b->unitSources())) {
                return false;
            }
            for (std::size_t i = 0; i < a->children.size(); ++i)
                pending.emplace_back(&a->children[i], &b->children[i]);
        }
        return true;
    }

    // Blocks nest no deeper than the scanner's container limit.
    bool sameBlock(const TMBBlock& a, const TMBBlock& b) const
    {
        const bool own = owner.kind == TMBFormulaTokenKind::mathBlock && a.kind == TMBBlockKind::mathBlock &&
                         a.source == owner.source;
        if (a.kind != b.kind || !edit.maps(a.source, b.source))
            return false;
        if (a.text != b.text || a.level != b.level || a.startNumber != b.startNumber || a.alignment != b.alignment ||
            a.ordered != b.ordered || a.tight != b.tight || a.task != b.task || a.checked != b.checked ||
            a.generated != b.generated) {
            return false;
        }
        if (a.children.size() != b.children.size() || a.inlines.size() != b.inlines.size() ||
            a.math.has_value() != b.math.has_value() || a.container.has_value() != b.container.has_value()) {
            return false;
        }
        // The owner block may gain or lose lines, so its line list and indents are exempt; those
        // of other blocks must match one to one.
        if (!own && (!edit.mapsEach(a.lines, b.lines) || a.indents != b.indents))
            return false;
        // The frame of a math block is compared for the owner too: its opening and closing may
        // move with the edit but not change otherwise.
        if (a.math && (!edit.maps(a.math->opening, b.math->opening) || !edit.maps(a.math->closing, b.math->closing) ||
                       edit.offset(a.math->closingBodyBegin) != b.math->closingBodyBegin)) {
            return false;
        }
        if (a.container && (!edit.maps(a.container->marker, b.container->marker) ||
                            edit.offset(a.container->contentBegin) != b.container->contentBegin ||
                            a.container->contentIndent != b.container->contentIndent)) {
            return false;
        }
        for (std::size_t i = 0; i < a.children.size(); ++i) {
            if (!sameBlock(a.children[i], b.children[i]))
                return false;
        }
        return sameInlines(a.inlines, b.inlines);
    }
};

bool sameDocument(const TMBParseResult& current, const TMBParseResult& edited, const TMBFormulaAsset& owner,
                  const TMBFormulaAsset& newOwner, TMBSlice slice, std::uint64_t replacementLength)
{
    // Equal sizes are required first, because the loop below tests only the first iterator for its
    // end.
    if (current.references.size() != edited.references.size())
        return false;
    for (auto a = current.references.begin(), b = edited.references.begin(); a != current.references.end(); ++a, ++b) {
        if (a->first != b->first || a->second.destination != b->second.destination ||
            a->second.title != b->second.title) {
            return false;
        }
    }
    // Diagnostics are compared as they stand, without moving anything through the edit, so a body
    // that adds or removes one is refused.
    if (current.diagnostics != edited.diagnostics)
        return false;
    const Edit edit{slice.begin, slice.end, replacementLength};
    return Comparison{edit, owner, newOwner}.sameBlock(current.root, edited.root);
}

std::u16string normalisedLineBreaks(std::u16string_view body)
{
    // Each CR LF and each lone CR becomes one LF: "a", CR LF, "b", CR, "c" gives three lines
    // parted by two LFs.
    std::u16string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == u'\r') {
            out.push_back(u'\n');
            if (i + 1 < body.size() && body[i + 1] == u'\n')
                ++i;
        } else {
            out.push_back(body[i]);
        }
    }
    return out;
}

// The body lines of a math block rewritten with the block's own line prefix and line breaks.
std::pair<TMBSlice, std::u16string> blockBodyEdit(std::u16string_view text, const TMBFormulaAsset& owner,
                                                  std::u16string_view body)
{
    // The opening line may run on after the opening marker, so the body starts only after that
    // line's break. Expects a body whose breaks are all LF.
    std::uint64_t openingEnd = owner.opening.end;
    while (openingEnd < text.size() && !isLineBreak(text[openingEnd]))
        ++openingEnd;
    const std::u16string_view openingBreak = breakAt(text, openingEnd);
    if (openingBreak.empty())
        throw std::invalid_argument(noOpeningLine);
    std::uint64_t closingLine = owner.closingBodyBegin;
    while (closingLine > 0 && !isLineBreak(text[closingLine - 1]))
        --closingLine;
    // The slice covers whole lines. For "> $$", "> x", "> $$" with CR LF breaks, opening.end 4 and
    // closingBodyBegin 13, it is {6, 11} and the prefix is "> "; the body "a", LF, "b" becomes ">
    // a" and "> b", each with its CR LF.
    const TMBSlice slice{openingEnd + openingBreak.size(), closingLine};
    const std::u16string_view prefix = text.substr(closingLine, owner.closingBodyBegin - closingLine);

    std::u16string replacement;
    // An empty body yields no line at all, so the closing line follows the opening line directly.
    if (!body.empty()) {
        std::size_t lineIndex = 0;
        for (std::size_t begin = 0;; ++lineIndex) {
            // find gives npos on the last line, which min turns into the end of the body. A body
            // ending in LF therefore produces one more, empty line.
            const std::size_t end = std::min(body.find(u'\n', begin), body.size());
            std::u16string_view lineBreakText = openingBreak;
            // A line that existed before keeps its own kind of break, so mixed breaks survive;
            // added lines, and lines with no break at their end, take the one of the opening line.
            if (lineIndex < owner.content.size()) {
                if (auto own = breakAt(text, owner.content[lineIndex].end); !own.empty())
                    lineBreakText = own;
            }
            replacement.append(prefix);
            replacement.append(body.substr(begin, end - begin));
            replacement.append(lineBreakText);
            if (end == body.size())
                break;
            begin = end + 1;
        }
    }
    return {slice, std::move(replacement)};
}

} // namespace

TMBFormulaBodyReplacement TMBPrepareFormulaBodyReplacement(const TMBLoftraSession& session,
                                                           const TMBFormulaAsset& asset, std::u16string_view body)
{
    // Comparing the whole asset, not only its slice, rejects one that was taken from an earlier
    // state of the text.
    const auto owner = TMBFindFormulaOwner(session, asset.kind, asset.source);
    if (!owner || *owner != asset)
        throw std::invalid_argument(ownerChanged);
    if (body.size() > Formula::maxFormulaBodyLength)
        throw std::invalid_argument(bodyTooLong);
    const std::u16string_view text = *session.buffer.text;
    // The real slice is not known yet, so an empty one at 0 stands in; the check that matters here
    // is that the body holds no unpaired surrogate.
    TMBInkBuffer::checkReplacement({0, 0}, body, text);

    const bool block = owner->kind == TMBFormulaTokenKind::mathBlock;
    // Only a block is rebuilt line by line and needs uniform breaks; an inline body goes in
    // exactly as given.
    const std::u16string normalised = block ? normalisedLineBreaks(body) : std::u16string(body);
    // An unchanged body returns the owner as both old and new, with an empty slice and
    // replacement, and skips the second parse. For a block, a body that differs only in its kind
    // of line break counts as unchanged.
    if (normalised == owner->body) {
        return {*owner, *owner, {owner->opening.end, owner->opening.end}, {}, std::u16string(text)};
    }

    TMBSlice slice;
    std::u16string replacement;
    if (block) {
        std::tie(slice, replacement) = blockBodyEdit(text, *owner, normalised);
    } else {
        slice = owner->content.front();
        replacement = normalised;
    }
    std::u16string editedSource;
    editedSource.reserve(text.size() - (slice.end - slice.begin) + replacement.size());
    editedSource.append(text.substr(0, slice.begin)).append(replacement).append(text.substr(slice.end));

    const TMBLoftraSession edited(editedSource);
    const Edit edit{slice.begin, slice.end, replacement.size()};
    // The formula must stand exactly where the edit would move it. A body that closes the formula
    // early leaves no formula with that slice, and the lookup below fails.
    const auto movedOwner = edit.slice(owner->source);
    if (!movedOwner)
        throw std::invalid_argument(editNotProven);
    const auto newOwner = TMBFindFormulaOwner(edited, owner->kind, *movedOwner);
    if (!newOwner || newOwner->body != normalised ||
        !sameDocument(*session.parseResult(), *edited.parseResult(), *owner, *newOwner, slice, replacement.size())) {
        throw std::invalid_argument(editNotProven);
    }
    return {*owner, *newOwner, slice, std::move(replacement), std::move(editedSource)};
}

} // namespace TMB::Loftra
