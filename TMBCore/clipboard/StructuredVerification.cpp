// Proofs shared by the structured edits (pasting or replacing whole tables, code bodies and block
// formulas): every block outside the edit survives with its containers and text, every glyph outside
// the selection survives, and the reference definitions stay as they were; with the small pieces these
// edits share (a block's continuation prefix, the literal form of a whole-document heading, the tail a
// joining selection adopts).

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// Compares two parsed sessions, the one before an edit and the candidate after it, or reads small
// facts out of a single session. Blocks are matched through leaf records, each a non-container
// block with the frames of the quotes, lists and items around it, and source offsets behind the
// edit are moved by its change in length first. Two functions may rewrite the candidate they take
// by non-const reference; the others leave their sessions alone. Source offsets and offsets into
// the visible writing are separate scales, so a slice must go to a function that reads its scale.
bool isContainer(TMBBlockKind kind)
{
    return kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::list || kind == TMBBlockKind::listItem;
}

// The block pointer leads into the session's own tree, so a record must not outlive that session
// or a reset of it.
struct LeafRecord {
    const TMBBlock* block = nullptr;
    std::vector<WritingAncestor> chain;
};

std::vector<LeafRecord> leafRecords(const TMBLoftraSession& session)
{
    std::vector<LeafRecord> records;
    walkBlocks(rootOf(session), [&records](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
        // The document and the containers get no record of their own; containers enter the proof
        // through the chain of each leaf below them.
        if (block.kind == TMBBlockKind::document || isContainer(block.kind))
            return WalkStep::descend;
        LeafRecord record;
        record.block = &block;
        for (const TMBBlock* step : chain)
            if (isContainer(step->kind))
                record.chain.push_back(writingFrame(*step));
        records.push_back(std::move(record));
        return WalkStep::skipChildren;
    });
    return records;
}

std::u16string_view sourceText(const TMBLoftraSession& session, TMBSlice slice)
{
    return sourceOf(session).substr(slice.begin, slice.end - slice.begin);
}

bool sameReferences(const TMBLoftraSession& a, const TMBLoftraSession& b)
{
    const auto& left = a.parseResult()->references;
    const auto& right = b.parseResult()->references;
    // With equal counts, finding each left label on the right also rules out an added definition.
    return left.size() == right.size() && std::all_of(left.begin(), left.end(), [&right](const auto& entry) {
               const auto other = right.find(entry.first);
               return other != right.end() && other->second.destination == entry.second.destination &&
                      other->second.title == entry.second.title;
           });
}

} // namespace

std::vector<WritingAncestor> containerChain(const TMBLoftraSession& session, const TMBBlock& block)
{
    std::vector<WritingAncestor> chain;
    for (const TMBBlock* step : writingPath(session, &block))
        if (isContainer(step->kind))
            chain.push_back(writingFrame(*step));
    return chain;
}

// Takes edited in source offsets of before and expects after to hold replacementLength units in
// its place. Each leaf outside the edit must be found again with its kind, shifted begin,
// container frames and exact source text.
bool retainedBlocks(const TMBLoftraSession& before, const TMBLoftraSession& after, TMBSlice edited,
                    std::uint64_t replacementLength)
{
    // Signed, because an edit may shrink the source: replacing 10 to 20 by 4 units gives 14 - 20 =
    // -6, so a leaf that began at 25 is expected at 19.
    const std::int64_t delta =
        static_cast<std::int64_t>(edited.begin + replacementLength) - static_cast<std::int64_t>(edited.end);
    // Offsets before the end of the edit stay put, which also covers a container that opens before
    // the edit and encloses a later leaf.
    const auto shift = [&](std::uint64_t offset) {
        return offset < edited.end ? offset : static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + delta);
    };
    const std::vector<LeafRecord> candidates = leafRecords(after);
    for (LeafRecord old : leafRecords(before)) {
        const TMBSlice source = old.block->source;
        // Only real overlap exempts a leaf. One that ends exactly where the edit begins, or begins
        // exactly where it ends, must still survive.
        if (!(source.end <= edited.begin || source.begin >= edited.end))
            continue;
        // The frames carry source offsets too, so they move like the leaf; without this, a leaf in
        // a quote behind the edit would not compare equal. The loop works on a copy of the record
        // for this reason.
        for (WritingAncestor& ancestor : old.chain)
            ancestor.source = shift(ancestor.source);
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const LeafRecord& record) {
            return record.block->kind == old.block->kind && record.block->source.begin == shift(source.begin) &&
                   record.chain == old.chain;
        });
        // The search fixes only where the leaf begins; comparing the text also catches a leaf that
        // grew, shrank or changed inside.
        if (found == candidates.end() || sourceText(before, source) != sourceText(after, found->block->source))
            return false;
    }
    return sameReferences(before, after);
}

bool structuredSurvivorsPreserved(const TMBLoftraSession& session, const TMBLoftraSession& candidate,
                                  const TMBSelectionSet& selection, std::uint64_t start, std::uint64_t length,
                                  std::optional<TMBSlice> headingRelease, std::optional<TMBSlice> adoptedContext)
{
    return selectionGlyphsPreserved(session, candidate, selection.spans,
                                    {.insertAt = start,
                                     .insertedLength = length,
                                     .faceMask = 0,
                                     .set = true,
                                     .headingLoss = headingRelease,
                                     .blockFree = adoptedContext});
}

std::u16string structuredPrefix(const TMBLoftraSession& session, const TMBBlock& block)
{
    return writingPrefix(session, &block);
}

void restoreStructuredReferences(const TMBLoftraSession& session, TMBLoftraSession& candidate, const TMBBlock& block,
                                 const TMBSelectionSet& selection, std::uint64_t start, std::uint64_t length)
{
    restoreWritingReferences(session, candidate, {&block}, selection.spans, start, length);
}

// Puts the literal source back into a heading that replaced the whole document. When the case does
// not apply, the candidate is left as it is; when the literal would alter the result, it throws,
// also before touching the candidate.
void retainWholeHeadingLiteral(const TMBLoftraSession& session, TMBLoftraSession& candidate,
                               const TMBSelectionSet& selection, std::u16string_view literal)
{
    const TMBBlock& root = rootOf(session);
    if (selection.spans.size() != 1 || !(selection.spans.front() == wholeWriting(session)) || root.children.empty() ||
        root.children.front().kind != TMBBlockKind::heading)
        return;
    const TMBBlock& candidateRoot = rootOf(candidate);
    if (candidateRoot.children.size() != 1)
        return;
    const TMBBlock& heading = candidateRoot.children.front();
    // A different level or a heading of several lines is left alone, since the literal replaces
    // exactly one line range.
    if (heading.kind != TMBBlockKind::heading || heading.level != root.children.front().level ||
        heading.lines.size() != 1)
        return;
    std::u16string text(sourceOf(candidate));
    text.replace(heading.lines.front().begin, heading.lines.front().end - heading.lines.front().begin, literal);
    // The swap is tried on a separate session first. It must still parse as one heading of the
    // same level, with the same visible text and the same inline Markdown when captured.
    const TMBLoftraSession fresh(text);
    const TMBBlock& freshRoot = rootOf(fresh);
    const bool same = freshRoot.children.size() == 1 && freshRoot.children.front().kind == TMBBlockKind::heading &&
                      freshRoot.children.front().level == heading.level &&
                      *mapOf(fresh).text == *mapOf(candidate).text &&
                      fresh.captureInlineFragment({wholeWriting(fresh)}).markdown ==
                          candidate.captureInlineFragment({wholeWriting(candidate)}).markdown;
    if (!same)
        throw std::invalid_argument("Whole-heading literal would change its actual inline content or context");
    candidate.reset(std::move(text));
}

// Returns the visible rest of the block in which the selection ends, when it starts in another
// block. With blocks at 0 to 5 and 6 to 12, a selection from 2 to 8 gives 8 to 12.
std::optional<TMBSlice> mixedAdoptedTail(const TMBLoftraSession& session, const TMBSelectionSet& selection)
{
    if (selection.spans.size() != 1 || selection.spans.front().begin == selection.spans.front().end)
        return std::nullopt;
    const TMBSlice span = selection.spans.front();
    int firsts = 0;
    int lasts = 0;
    const TMBVisualBlock* first = nullptr;
    const TMBVisualBlock* last = nullptr;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind != TMBBlockKind::paragraph && block.kind != TMBBlockKind::heading)
            return WalkStep::descend;
        if (const TMBVisualBlock* shown = visualBlockOf(session, block)) {
            // Ends are exclusive, so an empty block matches nothing, and an offset on the
            // separator behind a block belongs to neither neighbour.
            if (shown->visual.begin <= span.begin && span.begin < shown->visual.end) {
                ++firsts;
                first = shown;
            }
            if (shown->visual.begin <= span.end && span.end < shown->visual.end) {
                ++lasts;
                last = shown;
            }
        }
        return WalkStep::skipChildren;
    });
    // Both ends must fall in exactly one paragraph or heading each. A selection inside a single
    // block joins nothing and has no tail.
    if (firsts != 1 || lasts != 1 || first == last)
        return std::nullopt;
    return TMBSlice{span.end, last->visual.end};
}

// Predicts the visible writing after an edit. The spans must be ascending and disjoint, and start
// counts in the text that is left once they are removed.
std::u16string writingAfter(const TMBLoftraSession& session, const std::vector<TMBSlice>& spans, std::uint64_t start,
                            std::u16string_view inserted)
{
    std::u16string writing(mapOf(session).text->view());
    // Erasing from the back keeps the earlier offsets valid: for abcdef with spans 1 to 2 and 4 to
    // 5, e goes first, then b, leaving acdf.
    for (auto span = spans.rbegin(); span != spans.rend(); ++span)
        writing.erase(span->begin, span->end - span->begin);
    writing.insert(start, inserted);
    return writing;
}

std::u16string lineEndingAt(std::u16string_view source, std::uint64_t offset)
{
    // The offset is clamped because substr throws beyond the end; past the end the search gets an
    // empty view.
    return std::u16string(firstLineEnding(source.substr(std::min<std::uint64_t>(offset, source.size()))));
}

// Counts the blocks with this kind and source and keeps the path to the last one in document
// order, so a caller can tell a unique match from an ambiguous one by the count. The path points
// into root's tree.
BlockPath blockPath(const TMBBlock& root, TMBBlockKind kind, TMBSlice source)
{
    BlockPath found;
    std::vector<const TMBBlock*> blocks{&root};
    std::vector<std::size_t> indexes;
    // Depth first with an explicit stack: the next child to visit at every level.
    std::vector<std::size_t> next{0};
    while (!next.empty()) {
        const TMBBlock& block = *blocks.back();
        // A next child of zero means the block is being entered, so it is tested once and not
        // again on return from its children.
        if (next.back() == 0 && block.kind == kind && block.source == source) {
            ++found.matches;
            found.blocks = blocks;
            found.indexes = indexes;
        }
        if (next.back() < block.children.size()) {
            const std::size_t index = next.back()++;
            blocks.push_back(&block.children[index]);
            indexes.push_back(index);
            next.push_back(0);
            continue;
        }
        next.pop_back();
        blocks.pop_back();
        // The root has no index in a parent, so indexes is one shorter than blocks and is already
        // empty when the root is popped.
        if (!indexes.empty())
            indexes.pop_back();
    }
    return found;
}

} // namespace TMB::Loftra::detail
