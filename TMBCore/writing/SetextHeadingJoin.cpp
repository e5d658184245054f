// Delete at the end of an underlined (setext) heading, or Backspace at the start of the paragraph after
// it: the paragraph's text joins the heading's last line, as it would join an ATX heading. The heading's
// underline cannot stay where it is, between the two texts; it moves below the joined text as written,
// and the blank lines that separated the blocks go. Everything else of the file stays as it was.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {

bool joinIntoSetextHeading(TMBLoftraSession& session, TMBSlice visual, const TMBSelectionSet& before)
{
    // One unit decides most deletions: the writing text is joined only for a line feed after a heading.
    const TMBPieceText& shown = *mapOf(session).text;
    if (visual.end != visual.begin + 1 || shown[visual.begin] != u'\n')
        return false;
    const std::optional<WritingLeaf> heading = writingLeaf(session, {visual.begin, visual.begin});
    const std::optional<WritingLeaf> next = writingLeaf(session, {visual.end, visual.end});
    if (!heading || !next || heading->block->kind != TMBBlockKind::heading || heading->block->level > 2 ||
        next->block->kind != TMBBlockKind::paragraph || heading->visual.end != visual.begin ||
        next->visual.begin != visual.end || next->block->lines.empty())
        return false;
    const TMBBlock& title = *heading->block;
    const TMBBlock& paragraph = *next->block;
    const std::u16string_view source = sourceOf(session);
    // The underline with the line break before it, without the line ending that closes it.
    std::u16string_view underline = source.substr(title.lines.back().end, title.source.end - title.lines.back().end);
    underline.remove_suffix(trailingLineEnding(underline).size());
    // Only blank lines (with their container prefixes) may stand between the blocks: nothing the page
    // does not show may go with them.
    const std::u16string_view between =
        source.substr(title.source.end, paragraph.lines.front().begin - title.source.end);
    if (!holdsLineBreak(underline) || between.find_first_not_of(u" \t\r\n>") != std::u16string_view::npos)
        return false;

    std::u16string markdown(source.substr(0, title.lines.back().end));
    markdown += source.substr(paragraph.lines.front().begin,
                              paragraph.lines.back().end - paragraph.lines.front().begin);
    markdown += underline;
    markdown += source.substr(paragraph.lines.back().end);
    const TMBLoftraSession candidate(std::move(markdown));

    const std::u16string_view writing = shown.view();
    std::u16string expected(writing.substr(0, visual.begin));
    expected += writing.substr(visual.end);
    const bool proven = *mapOf(candidate).text == expected &&
                        selectionGlyphsPreserved(session, candidate, {visual},
                                                 {.insertAt = visual.begin,
                                                  .insertedLength = 0,
                                                  .faceMask = 0,
                                                  .set = true,
                                                  .headingLoss = std::nullopt,
                                                  .blockFree = TMBSlice{visual.end, next->visual.end}});
    if (!proven)
        return false;
    session.commitSelectionCandidate(candidate, before, caretAfterWritingEdit(candidate, visual.begin));
    return true;
}

} // namespace TMB::Loftra::detail
