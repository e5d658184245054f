// Paste into a heading or a quoted or listed paragraph. The leaf's text is lifted into a session of its
// own where it is an ordinary root paragraph, the paste happens there, and the result goes back framed
// with the container prefix and the heading's markers; the whole document is then proven. A heading
// that gains line breaks becomes a setext heading, and pasted paragraphs after its first one become
// paragraphs of the same container.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// Carries out a paste in three sessions: the live document, an isolated one holding just the
// leaf's text, and a candidate holding the whole document with the result put back.
// pasteIntoContextualLeaf drives the steps in a fixed order: isolate the leaf and check that it
// still shows the same pieces, shift the selection into leaf offsets, edit, reframe, prove,
// commit. Each helper serves one of these steps, and PastePlan carries the offsets and expected
// text between them. Failures detected here throw std::invalid_argument ahead of commitPaste, so
// the live document is committed only once the candidate has passed.
constexpr std::uint32_t blockContextFlags = TMBFace::heading | TMBFace::quote;

// Rebuilds the leaf without its container prefixes by joining its line slices with plain line
// feeds, whatever line ending the document uses. A recorded indent is written back as spaces, so
// indent 2 and slice "x" give "  x"; lines beyond the end of `indents` get none.
std::u16string leafText(const TMBLoftraSession& session, const TMBBlock& leaf)
{
    std::u16string text;
    for (std::size_t line = 0; line < leaf.lines.size(); ++line) {
        if (line > 0)
            text += u"\n";
        if (line < leaf.indents.size())
            text.append(leaf.indents[line], u' ');
        text += sourceOf(session).substr(leaf.lines[line].begin, leaf.lines[line].end - leaf.lines[line].begin);
    }
    return text;
}

// Tells whether the leaf can be parsed without the document's definitions. After its content, an
// inline link "[a](b)" continues with "](", while "[a][r]" continues with "][" and "[a]" has a
// single character left, which the min keeps inside the node.
bool inlineLinksOnly(const TMBLoftraSession& session, const TMBBlock& leaf)
{
    bool inlineOnly = true;
    const std::u16string_view source = sourceOf(session);
    walkInlines(leaf.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
        if ((node.kind == TMBInlineKind::link || node.kind == TMBInlineKind::image) &&
            source.substr(node.content.end, std::min<std::uint64_t>(2, node.source.end - node.content.end)) != u"](")
            inlineOnly = false;
        return 0;
    });
    return inlineOnly;
}

// The document's definitions, appended to the isolated leaf so its reference links keep resolving.
std::u16string temporaryDefinitions(const TMBLoftraSession& session)
{
    // Maps each normalised label to the label as written. emplace keeps the first definition of a
    // duplicate label, the one Markdown resolves to.
    std::map<std::u16string, std::u16string> written;
    walkBlocks(rootOf(session), [&written](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind == TMBBlockKind::referenceDefinition)
            written.emplace(TMBReferenceLabel(block.text), block.text);
        return WalkStep::descend;
    });
    // The blank line is needed because a reference definition cannot interrupt a paragraph;
    // without it the definitions would be read as more leaf text.
    std::u16string definitions = u"\n\n";
    for (const auto& [label, reference] : session.parseResult()->references) {
        const auto original = written.find(label);
        if (original == written.end())
            throw std::invalid_argument("Reference definition has no original label for clipboard isolation");
        // Reuses the inline link writer for its escaping: "](<a>)" loses its first two characters
        // and its closing parenthesis, leaving "<a>" as the definition's target.
        std::u16string target = writingLinkSuffix(reference.destination, reference.title).substr(2);
        if (target.size() > 2)
            target.pop_back();
        definitions += u"[" + original->second + u"]: " + target + u"\n";
    }
    return definitions;
}

// Compares the entire writing text of the isolated session, so extra visible text counts as a
// mismatch just as lost or restyled text does.
bool showsLeaf(const std::vector<WritingPiece>& pieces, const TMBLoftraSession& isolated)
{
    return writingMatches(pieces, isolated, wholeWriting(isolated), false);
}

// Shifts the selection from document to leaf offsets: with a leaf starting at 40, the span 45 to
// 48 becomes 5 to 8. The offsets are unsigned, so every span and the paste start must lie at or
// after `leafBegin`.
TMBSelectionSet translated(const PastePlan& plan, std::uint64_t leafBegin)
{
    TMBSelectionSet moved = plan.selection;
    for (TMBSlice& span : moved.spans)
        span = {span.begin - leafBegin, span.end - leafBegin};
    moved.projection.reset();
    if (moved.spans.empty()) {
        moved.active = {plan.start - leafBegin, plan.start - leafBegin};
    } else if (plan.selection.active.caret >= plan.selection.active.anchor) {
        // The active range is rebuilt to cover the outermost spans, keeping the direction of the
        // original selection: a caret before its anchor stays before it.
        moved.active = {moved.spans.front().begin, moved.spans.back().end};
    } else {
        moved.active = {moved.spans.back().end, moved.spans.front().begin};
    }
    return moved;
}

std::u16string_view withoutLineEnding(std::u16string_view text)
{
    return text.substr(0, text.size() - trailingLineEnding(text).size());
}

// How the edited leaf is written back. `multiLine` is set when the old leaf or the pasted text has
// several lines, and `notAtStart` is false only for typed text inserted at the leaf's very
// beginning.
struct LeafFrame {
    std::u16string prefix;
    std::u16string lineEnding;
    bool multiLine = false;
    bool notAtStart = true;
};

// The new Markdown of the leaf and the source it replaces.
std::pair<TMBSlice, std::u16string> reframedLeaf(const TMBLoftraSession& session, const TMBBlock& leaf,
                                                 const LeafFrame& frame, std::u16string_view pasted)
{
    const std::u16string_view source = sourceOf(session);
    // A result on one line replaces the content alone, so a heading's markers and the container
    // prefix around it stay untouched.
    const TMBSlice contentRange{leaf.lines.front().begin, leaf.lines.back().end};
    if (!frame.multiLine)
        return {contentRange, std::u16string(pasted)};
    if (leaf.kind != TMBBlockKind::heading)
        return {contentRange, writingFramedLines(pasted, frame.prefix, frame.lineEnding)};

    const std::u16string_view whole = source.substr(leaf.source.begin, leaf.source.end - leaf.source.begin);
    // A multi-line heading is replaced markers included, because its form may change. Its trailing
    // line ending is left out and so still separates it from the next block.
    const TMBSlice replaced{leaf.source.begin, leaf.source.begin + withoutLineEnding(whole).size()};
    // The first blank line ends the heading: "Title\n\nBody" splits at 5, giving the head "Title"
    // and the paragraph text "Body" from 7. Without a blank line the whole text is the head.
    const std::size_t split = pasted.find(u"\n\n");
    const std::u16string_view head = pasted.substr(0, split);
    const bool headBreaks = holdsLineBreak(head);
    // A heading holding line breaks must be written in setext form, which exists for levels 1 and
    // 2 only.
    if (headBreaks && frame.notAtStart && leaf.level >= 3)
        throw std::invalid_argument("ATX headings of level 3 or greater cannot retain inline line breaks");
    const std::u16string_view opening = source.substr(leaf.source.begin, leaf.lines.front().begin - leaf.source.begin);
    const bool atx = opening.find(u'#') != std::u16string_view::npos;
    // Typing line breaks at the start of a heading gives the heading up: everything is written as
    // framed paragraphs, which is also what provenInLeaf then demands.
    if (!frame.notAtStart)
        return {replaced, writingFramedLines(pasted, frame.prefix, frame.lineEnding)};
    std::u16string text;
    if (headBreaks || !atx) {
        text = writingFramedLines(head, frame.prefix, frame.lineEnding) + frame.lineEnding + frame.prefix;
        if (atx) {
            // Level 3 and above was refused earlier when the head has breaks, so anything other
            // than level 1 is level 2 here.
            text += leaf.level == 1 ? u"===" : u"---";
        } else {
            const std::u16string_view body = source.substr(replaced.begin, replaced.end - replaced.begin);
            const std::size_t lastBreak = body.find_last_of(u"\r\n");
            std::u16string_view underline = lastBreak == std::u16string_view::npos ? body : body.substr(lastBreak + 1);
            // Strips the container prefix from the old underline, since `frame.prefix` was already
            // added: "> ---" becomes "---". The min covers a line made of prefix characters alone,
            // where the search returns npos.
            underline.remove_prefix(std::min(underline.find_first_not_of(u" \t>"), underline.size()));
            text += underline;
        }
    } else {
        // A single-line ATX head keeps its opening markers and whatever followed its content, such
        // as a closing "##".
        text = std::u16string(opening) + std::u16string(head) +
               std::u16string(source.substr(leaf.lines.back().end, replaced.end - leaf.lines.back().end));
    }
    // With prefix "> " this adds a line holding only the prefix and then "> Body", so the text
    // becomes a separate paragraph while staying inside the quote.
    if (split != std::u16string_view::npos)
        text += frame.lineEnding + frame.prefix + frame.lineEnding + frame.prefix +
                writingFramedLines(pasted.substr(split + 2), frame.prefix, frame.lineEnding);
    return {replaced, text};
}

// Checks the candidate by reparsed structure as well as by text, because inserted characters can
// form new Markdown blocks. The pasted area may hold only leaves with the original ancestors, and
// everything outside it must survive.
bool provenInLeaf(const TMBLoftraSession& session, const TMBLoftraSession& candidate, const PastePlan& plan,
                  const WritingLeaf& leaf, const std::vector<WritingAncestor>& ancestors, bool notAtStart)
{
    const TMBVisualMap& map = mapOf(candidate);
    const std::uint64_t rangesLength = [&plan] {
        std::uint64_t total = 0;
        for (const TMBSlice span : plan.selection.spans)
            total += span.end - span.begin;
        return total;
    }();
    // The old leaf's range resized by the edit: a leaf at 10 to 20 with 2 units selected and 6
    // pasted is tested from 10 to 24.
    const TMBSlice tested{leaf.visual.begin, leaf.visual.end + plan.length - rangesLength};
    const bool heading = leaf.block->kind == TMBBlockKind::heading;
    std::optional<TMBSlice> newHeading;
    std::vector<TMBSlice> accepted;
    for (const TMBVisualBlock& block : map.blocks) {
        if (!(isKind(block, TMBBlockKind::paragraph) || isKind(block, TMBBlockKind::heading)) ||
            block.visual.begin < tested.begin || block.visual.end > tested.end)
            continue;
        const bool slot =
            block.visual.begin == block.visual.end && block.source.begin == block.source.end && block.owner;
        // Typed line feeds may leave empty paragraphs that have no leaf of their own; these are
        // accepted when their caret points lie in the same containers.
        if (plan.literalInput && slot) {
            if (!writingEmptyBoundaries(candidate, block.visual, ancestors))
                return false;
            continue;
        }
        const std::optional<WritingLeaf> found = writingLeaf(candidate, block.visual);
        if (!found || writingAncestors(candidate, found->block) != ancestors)
            return false;
        // Only the first accepted leaf must keep the heading and its level; those after it have to
        // be paragraphs.
        const bool wantsHeading = accepted.empty() && heading && notAtStart;
        if (wantsHeading) {
            if (found->block->kind != TMBBlockKind::heading || found->block->level != leaf.block->level)
                return false;
            newHeading = found->visual;
        } else if (found->block->kind != TMBBlockKind::paragraph) {
            return false;
        }
        accepted.push_back(found->visual);
    }
    // Catches text that landed in another kind of block, such as a code block or table, which the
    // loop above passed over.
    for (std::uint64_t at = tested.begin; at < tested.end; ++at)
        if ((*map.text)[at] != u'\n' && std::none_of(accepted.begin(), accepted.end(), [at](TMBSlice slice) {
                return slice.begin <= at && at < slice.end;
            }))
            return false;
    const std::uint32_t quote =
        std::any_of(ancestors.begin(), ancestors.end(),
                    [](const WritingAncestor& ancestor) { return ancestor.kind == TMBBlockKind::blockQuote; })
            ? TMBFace::quote
            : 0;
    for (const TMBVisualRun& run : map.runs) {
        if (!(run.visual.begin < tested.end && run.visual.end > tested.begin))
            continue;
        if (run.visual.end - run.visual.begin == 1 && (*map.text)[run.visual.begin] == u'\n')
            continue;
        // Block styling must agree with the containers: the quote flag exactly when an ancestor is
        // a block quote, and the heading flag nowhere but inside the surviving heading.
        const std::uint32_t flags = run.faces & blockContextFlags;
        const bool inHeading = newHeading && run.visual.begin >= newHeading->begin && run.visual.end <= newHeading->end;
        if (flags != quote && !(inHeading && flags == (quote | TMBFace::heading)))
            return false;
    }
    // Input of line feeds alone can leave nothing but empty slots, the one case in which no
    // accepted leaf is required.
    const bool boundaries = plan.breaksOnly && writingEmptyBoundaries(candidate, tested, ancestors);
    if (*map.text != plan.expected || writingFrames(candidate) != writingFrames(session))
        return false;
    if (!boundaries && accepted.empty())
        return false;
    const bool paragraphBreak = std::any_of(plan.pieces.begin(), plan.pieces.end(), [](const WritingPiece& piece) {
        return piece.separator == PieceSeparator::paragraph;
    });
    // After a pasted paragraph break, the old heading text from the paste start onward moves into
    // a paragraph, so the survivor check is told which range may lose its heading style.
    std::optional<TMBSlice> headingTail;
    if (heading && paragraphBreak)
        headingTail = TMBSlice{plan.start, leaf.visual.end};
    return writingMatches(plan.pieces, candidate, plan.pasted(), true) &&
           structuredSurvivorsPreserved(session, candidate, plan.selection, plan.start, plan.length, headingTail,
                                        std::nullopt) &&
           writingZeroAtomsPreserved(session, candidate, plan.selection, plan.start, plan.payload, true);
}

} // namespace

void pasteIntoContextualLeaf(TMBLoftraSession& session, const PastePlan& plan, const WritingLeaf& leaf)
{
    const TMBBlock& block = *leaf.block;
    const LeafFrame frame{.prefix = writingPrefix(session, &block),
                          .lineEnding = std::u16string(firstLineEnding(sourceOf(session).substr(block.source.begin))),
                          .multiLine = block.lines.size() != 1 ||
                                       mapOf(plan.payload).text->view().find(u'\n') != std::u16string::npos,
                          .notAtStart = plan.start > leaf.visual.begin || !plan.literalInput};
    const std::vector<WritingAncestor> ancestors = writingAncestors(session, &block);
    const std::u16string text = leafText(session, block);
    const std::vector<WritingPiece> leafPieces = writingPieces(session, {leaf.visual}, {});

    // First of up to three attempts, starting with the leaf's own source. It can fail because
    // content changes meaning on its own: the heading "# - x" holds "- x", which alone is a list
    // item. An exception from validation just leads to the next attempt.
    TMBLoftraSession isolated(text);
    bool shown = false;
    try {
        validateWritingPayload(isolated);
        shown = showsLeaf(leafPieces, isolated);
    } catch (const std::invalid_argument&) {
    }
    std::u16string definitions;
    if (!shown) {
        if (!inlineLinksOnly(session, block)) {
            definitions = temporaryDefinitions(session);
            isolated.buffer.reset(text + definitions);
            isolated.parse();
            shown = showsLeaf(leafPieces, isolated);
        }
        if (!shown) {
            // Last attempt: Markdown written afresh from the pieces, with any definitions still
            // appended because a serialised link may refer to them.
            isolated.buffer.reset(writingSerialize(leafPieces, FaceMarkup::delimiters) + definitions);
            isolated.parse();
        }
    }
    if (!showsLeaf(leafPieces, isolated))
        throw std::invalid_argument("Contextual leaf cannot be isolated without changing its inline content");

    const TMBSelectionSet inner = translated(plan, leaf.visual.begin);
    if (plan.literalInput) {
        const TMBSlice first =
            inner.spans.empty() ? TMBSlice{inner.active.caret, inner.active.caret} : inner.spans.front();
        // Later spans are erased from last to first so earlier offsets stay valid. The first span
        // is left for the insertion: with 2 to 4 and 8 to 9 selected, 8 to 9 is erased and 2 to 4
        // is then replaced.
        for (std::size_t index = inner.spans.size(); index > 1; --index)
            isolated.replaceVisual(inner.spans[index - 1], u"");
        isolated.replaceVisual(first, std::u16string(mapOf(plan.payload).text->view()));
    } else {
        isolated.pasteVisualFragment(inner, plan.markdown);
    }
    std::u16string_view result = sourceOf(isolated);
    if (!definitions.empty()) {
        // The definitions must still be the exact tail before they are cut off; otherwise
        // temporary text would end up in the document or leaf text would be lost.
        if (!result.ends_with(definitions))
            throw std::invalid_argument("Contextual clipboard paste changed its temporary reference definitions");
        result.remove_suffix(definitions.size());
    }

    const auto [replaced, framed] = reframedLeaf(session, block, frame, result);
    // The proof runs on this complete reparse, after references are restored, so it judges the
    // same session that is committed.
    TMBLoftraSession candidate(replacedSource(session, replaced, framed));
    restoreWritingReferences(session, candidate, {&block}, plan.selection.spans, plan.start, plan.length);
    if (!provenInLeaf(session, candidate, plan, leaf, ancestors, frame.notAtStart))
        throw std::invalid_argument(
            "Contextual clipboard paste would change block framing or surviving inline content");
    commitPaste(session, candidate, plan);
}

} // namespace TMB::Loftra::detail
