// Text with line breaks typed or pasted into the writing view: each line becomes a paragraph, the first
// continuing the block where the range starts and the last followed by what remains of the block where
// it ends. The lines are written in the form asked for; the guarded forms write every line escaped, with
// ends that cannot join the surviving Markdown. The result is proved on a fresh session before the one
// revision is made.

#include "TMBCore/writing/TMBWriting.h"
#include "TMBCore/writing/WritingInternal.h"

#include <stdexcept>

namespace TMB::Loftra::detail {

void pasteLines(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text, LiteralForm form)
{
    const std::u16string pasted = normalizedLineBreaks(text);
    const TMBParagraphSurvivors survivors = TMBExtractParagraphSurvivors(session, visual);

    // New paragraphs are separated with the document's own line ending, so a CR LF file stays one.
    const std::u16string_view source = sourceOf(session);
    const std::u16string_view lineEnding =
        survivors.lineEnding.empty() ? firstLineEnding(source) : std::u16string_view(survivors.lineEnding);
    const std::u16string blankLine = std::u16string(lineEnding) + std::u16string(lineEnding);

    std::u16string markdown = survivors.before;
    for (std::size_t lineStart = 0;;) {
        const std::size_t lineEnd = std::min(pasted.find(u'\n', lineStart), pasted.size());
        const bool first = lineStart == 0;
        const bool last = lineEnd == pasted.size();
        const std::u16string_view line = std::u16string_view(pasted).substr(lineStart, lineEnd - lineStart);
        markdown += form < LiteralForm::fullyEscaped
                        ? typedLiteral(line, form)
                        : escapedLiteral(line, {.lead = first && !survivors.before.empty(),
                                                .trail = last && !survivors.after.empty()});
        if (last)
            break;
        markdown += blankLine;
        lineStart = lineEnd + 1;
    }
    const std::uint64_t caret = survivors.range.begin + markdown.size();
    markdown += survivors.after;
    // The line ending that closed the last block closes the pasted Markdown too, also at the end of
    // the document: a paste never takes the file's final line ending away.
    markdown += survivors.lineEnding;

    std::u16string candidateText(source.substr(0, survivors.range.begin));
    candidateText += markdown;
    candidateText += source.substr(survivors.range.end);
    const TMBLoftraSession candidate(std::move(candidateText));

    const std::u16string_view oldWriting = mapOf(session).text->view();
    std::u16string expected(oldWriting.substr(0, visual.begin));
    expected += pasted;
    expected += oldWriting.substr(visual.end);
    if (*mapOf(candidate).text != expected || mapOf(candidate).visualOffset(caret) != visual.begin + pasted.size())
        throw std::invalid_argument("Multiline paste would change surviving visible text or caret");

    session.buffer.replace(survivors.range, std::move(markdown), TMBSelection{caret, caret});
    session.parse();
}

} // namespace TMB::Loftra::detail
