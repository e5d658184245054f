// Paragraph and heading styles: the one writing block that holds the selection becomes a paragraph or
// a heading of level 1 to 6. Only that block's Markdown is rewritten; what the writer sees, every other
// block, link and image stays as it was, which each attempt proves on a copy of the session parsed from
// the live one (RewriteProofs.cpp) before the one revision is written.

#include "TMBCore/structure/SameOwners.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

// setBlockStyle finds the writing block, empty slot or empty document that holds the selection and
// gathers what a rewrite needs in a StyleTarget. tryRewrite has blockText turn that into Markdown,
// tests it on copies and commits the first one that passes. The content is tried as it stands
// before escapePositions and plainLiteralAt choose places for a single backslash. The live session
// changes only at that commit, so a failed style leaves it as it was. Level 0 stands for a
// paragraph throughout.
constexpr int largestHeadingLevel = 6;
// Setext underlines can only say level 1 or 2, and ATX headings hold one line.
constexpr int largestMultiLineLevel = 2;

// `visual` counts in the shown writing, `replaced` in the source. `content` is raw source from the
// start of the first line to the end of the last, so inner lines still carry their container
// prefixes. `prefix` and `ending` build added lines; `trailing` is the line ending the block
// already had, empty if it had none.
struct StyleTarget {
    const TMBBlock* block = nullptr; // the leaf; null for a slot or the empty document
    const TMBBlock* owner = nullptr; // the slot's owner
    TMBSlice visual;
    TMBSlice replaced;
    std::u16string content;
    std::u16string prefix;
    std::u16string ending;
    std::u16string trailing;
    bool multiLine = false;
};

// The first line gets no prefix, while an added underline does: with prefix `> `, the content
// `a\n> b` at level 1 becomes `a\n> b\n> ===`. A one-line `Plan` at level 2 becomes `## Plan`. The
// caller must refuse levels above 2 for several lines, since anything but level 1 gets `---`
// there.
std::u16string blockText(const StyleTarget& target, std::u16string_view content, int level)
{
    if (level == 0)
        return std::u16string(content) + target.trailing;
    if (target.multiLine)
        return std::u16string(content) + target.ending + target.prefix + (level == 1 ? u"===" : u"---") +
               target.trailing;
    return std::u16string(static_cast<std::size_t>(level), u'#') + u" " + std::u16string(content) + target.trailing;
}

bool tryRewrite(TMBLoftraSession& session, const StyleTarget& target, std::u16string_view content, int level,
                const TMBSelectionSet& selection, const TMBSelectionSet& before)
{
    const std::u16string text = blockText(target, content, level);
    std::vector<std::u16string> attempts{text};
    // Without its marker the text can run into a neighbouring paragraph: `# A` directly above `B`
    // would become the single paragraph `A\nB`. So blank lines are tried before, after and on both
    // sides, the plain form first to add as little as possible. After a block that has no line
    // ending, one must be added before the blank line can begin.
    if (level == 0) {
        const std::u16string blankBefore = target.ending + target.prefix;
        const std::u16string blankAfter =
            (target.trailing.empty() ? target.ending : std::u16string()) + target.prefix + target.ending;
        attempts = {text, blankBefore + text, text + blankAfter, blankBefore + text + blankAfter};
    }
    for (const std::u16string& attempt : attempts) {
        const TMBLoftraSession candidate = rewrittenCopy(session, target.replaced, attempt);
        if (!sameWritingAndLinks(session, candidate))
            continue;
        const TMBBlock* newTarget = nullptr;
        std::size_t matches = 0;
        for (const WritingLeaf& leaf : writingLeavesShowing(candidate, target.visual)) {
            const bool fits = level == 0 ? leaf.block->kind == TMBBlockKind::paragraph
                                         : leaf.block->kind == TMBBlockKind::heading && leaf.block->level == level;
            if (fits) {
                ++matches;
                newTarget = leaf.block;
            }
        }
        if (matches > 1)
            continue;
        // An empty paragraph leaves no block to match. Turning an empty heading into one is
        // therefore accepted when the document ends up empty or an empty writing slot stands at
        // the same visual place.
        if (matches == 0) {
            const bool emptyAccepted =
                level == 0 && target.visual.begin == target.visual.end &&
                (rootOf(candidate).children.empty() || emptyWritingSlot(candidate, target.visual).has_value());
            if (!emptyAccepted)
                continue;
        }
        if (!sameOwners(*session.buffer.text, rootOf(session), target.block, *candidate.buffer.text,
                        rootOf(candidate), newTarget, receiptFromLive(session, candidate)))
            continue;
        if (!selectionGlyphsPreserved(session, candidate, {target.visual},
                                      {.insertAt = 0,
                                       .insertedLength = 0,
                                       .faceMask = TMBFace::heading,
                                       .set = level != 0,
                                       .headingLoss = std::nullopt,
                                       .blockFree = std::nullopt}))
            continue;
        session.commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(selection));
        return true;
    }
    return false;
}

// Plain literal text of the block at `offset`: a text node outside code spans, links and images whose
// decoded text stands unit for unit over its source.
bool plainLiteralAt(std::u16string_view source, const TMBBlock& block, std::size_t offset)
{
    bool found = false;
    walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
        if (node.kind == TMBInlineKind::codeSpan || node.kind == TMBInlineKind::link ||
            node.kind == TMBInlineKind::image)
            return std::nullopt;
        // A character reference such as `&amp;` takes five source units but decodes to one.
        // Requiring equal lengths rules such a node out and keeps the index into `node.text` in
        // range.
        if (node.kind == TMBInlineKind::text && node.source.begin <= offset && offset < node.source.end &&
            node.text.size() == node.source.end - node.source.begin &&
            node.text[offset - node.source.begin] == source[offset])
            found = true;
        return 0;
    });
    return found;
}

// Offsets where one backslash may keep the first line from being read as other Markdown. `1. Plan`
// gives 0 and 1; the caller drops 0, a digit, and tries `1\. Plan`. An offset may appear twice, as
// for `#`, which merely repeats a failed attempt.
std::vector<std::size_t> escapePositions(std::u16string_view content)
{
    const std::size_t firstLineEnd = std::find_if(content.begin(), content.end(), isLineBreak) - content.begin();
    const std::u16string_view first = content.substr(0, firstLineEnd);
    std::vector<std::size_t> positions;
    if (first.empty())
        return positions;
    positions.push_back(0);
    std::size_t digits = 0;
    while (digits < first.size() && first[digits] >= u'0' && first[digits] <= u'9')
        ++digits;
    if (digits >= 1 && digits < first.size())
        positions.push_back(digits);
    const std::size_t label = content.find(u"]:");
    if (label != std::u16string_view::npos && label + 1 < first.size())
        positions.push_back(label + 1);
    // An ATX heading drops a closing run of `#`, even with spaces after it. `Use C #` gives offset
    // 6, where a backslash makes the run literal.
    std::size_t end = first.size();
    while (end > 0 && isSpaceOrTab(first[end - 1]))
        --end;
    if (end > 0 && first[end - 1] == u'#') {
        std::size_t run = end;
        while (run > 0 && first[run - 1] == u'#')
            --run;
        positions.push_back(run);
    }
    return positions;
}

} // namespace

void TMBLoftraSession::setBlockStyle(const TMBSelectionSet& selection, int level)
{
    // The cast turns a negative level into a huge value, so one comparison refuses both ends of
    // the range.
    if (static_cast<unsigned>(level) > static_cast<unsigned>(largestHeadingLevel))
        throw std::invalid_argument("Block Style level must be Paragraph or Heading 1–6");
    const TMBSelectionSet before = selectionBefore(*this, selection);
    const std::vector<TMBSlice> spans = selection.spans.empty()
                                            ? std::vector<TMBSlice>{{selection.active.caret, selection.active.caret}}
                                            : selection.spans;
    std::optional<WritingLeaf> leaf;
    // A caret outside a leaf may still stand in an empty slot, handled below. Selected spans must
    // each lie in a leaf, and all in the same one.
    for (const TMBSlice span : spans) {
        const std::optional<WritingLeaf> found = writingLeaf(*this, span);
        if (!found && !selection.spans.empty())
            throw std::invalid_argument("Block Style requires one writing block");
        if (found && leaf && found->block != leaf->block)
            throw std::invalid_argument("Block Style requires one writing block");
        if (found)
            leaf = found;
    }
    const std::u16string_view source = sourceOf(*this);
    StyleTarget target;
    if (!leaf) {
        const TMBSlice caret{selection.active.caret, selection.active.caret};
        const std::optional<WritingSlot> slot = emptyWritingSlot(*this, caret);
        if (!slot && !(source.empty() && caret.begin == 0))
            throw std::invalid_argument("Block Style requires an owned writing surface");
        if (level == 0)
            return;
        // The replaced range is empty, so the marker is inserted. With no content, level 2 writes
        // just `## `.
        target.visual = caret;
        target.replaced = slot ? TMBSlice{slot->position, slot->position} : TMBSlice{};
        target.owner = slot ? slot->owner : nullptr;
        target.prefix = target.owner ? writingPrefix(*this, target.owner) : std::u16string();
    } else {
        const TMBBlock& block = *leaf->block;
        const int currentLevel = block.kind == TMBBlockKind::heading ? block.level : 0;
        if (currentLevel == level)
            return;
        target.multiLine = block.lines.size() > 1;
        if (target.multiLine && level > largestMultiLineLevel)
            throw std::invalid_argument("Heading 3–6 cannot retain a multi-line writing block");
        target.block = &block;
        target.visual = leaf->visual;
        target.replaced = block.source;
        target.content = std::u16string(
            source.substr(block.lines.front().begin, block.lines.back().end - block.lines.front().begin));
        target.prefix = writingPrefix(*this, &block);
        target.trailing = std::u16string(endingOf(source, block.source));
    }
    target.ending = lineEndingFrom(source, target.replaced.begin);
    if (tryRewrite(*this, target, target.content, level, selection, before))
        return;
    // Each try escapes one position of the unchanged content, not several together. A backslash
    // before anything but Markdown punctuation would itself be shown, so those positions are
    // passed over.
    for (const std::size_t position : escapePositions(target.content)) {
        const std::size_t offset = target.block ? target.block->lines.front().begin + position : 0;
        if (position >= target.content.size() || !TMBMarkdownPunctuation(target.content[position]) || !target.block ||
            !plainLiteralAt(source, *target.block, offset))
            continue;
        std::u16string escaped = target.content;
        escaped.insert(position, u"\\");
        if (tryRewrite(*this, target, escaped, level, selection, before))
            return;
    }
    throw std::invalid_argument("Block Style cannot preserve this block's glyphs, metadata or owners");
}

} // namespace TMB::Loftra
