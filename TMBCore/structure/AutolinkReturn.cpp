// Return inside the text of an autolink ("<https://example.org/a>"). As a word processor splits a link,
// both halves stay links to the same address: on a candidate the autolink is first written as an inline
// link whose text is the autolink's text, the plain split runs there, and the candidate must show every
// glyph outside the Return with its faces and address before it becomes one revision.

#include "TMBCore/structure/ReturnKey.h"

#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// The autolink whose text holds `offset` strictly inside it.
const TMBVisualRun* autolinkAround(const TMBLoftraSession& session, std::uint64_t offset)
{
    const TMBVisualMap& map = mapOf(session);
    for (const TMBVisualRun& run : map.runs)
        if (run.visual.begin < offset && offset < run.visual.end &&
            autolinkRun(run, sourceOf(session), map.text->view()))
            return &run;
    return nullptr;
}

// The session's source with the autolink written as an inline link, in the plainest form that shows
// the same glyphs with the same faces and address.
std::u16string asInlineLink(const TMBLoftraSession& session, const TMBVisualRun& run)
{
    const std::u16string_view source = sourceOf(session);
    const std::u16string_view writing = mapOf(session).text->view();
    const std::u16string text(writing.substr(run.visual.begin, run.visual.end - run.visual.begin));
    const std::u16string address(run.link().view());
    const TMBSlice bracketed{run.source.begin - 1, run.source.end + 1};
    // An address written as link text reads as a bare autolink that swallows the brackets; a backslash
    // before its first colon keeps it text.
    std::u16string colonEscaped = text;
    if (const std::size_t colon = text.find(u':'); colon != std::u16string::npos)
        colonEscaped.insert(colon, u"\\");
    for (const std::u16string& label : {text, colonEscaped, TMBMarkdownTextLiteral(text)})
        for (const std::u16string& destination : {address, u"<" + address + u">"}) {
            std::u16string markdown(source);
            markdown.replace(bracketed.begin, bracketed.end - bracketed.begin,
                             u"[" + label + u"](" + destination + u")");
            const TMBLoftraSession candidate(markdown);
            if (*mapOf(candidate).text == writing && selectionGlyphsPreserved(session, candidate, {},
                                                                              {.insertAt = 0,
                                                                               .insertedLength = 0,
                                                                               .faceMask = 0,
                                                                               .set = true,
                                                                               .headingLoss = std::nullopt,
                                                                               .blockFree = std::nullopt}))
                return markdown;
        }
    throw std::invalid_argument("Paragraph split would change surviving visible text");
}

} // namespace

bool autolinkReturn(TMBLoftraSession& session, TMBSlice range)
{
    if (!autolinkAround(session, range.begin) && !autolinkAround(session, range.end))
        return false;
    const std::optional<WritingLeaf> leaf = writingLeaf(session, range);
    if (!leaf)
        return false;
    TMBLoftraSession candidate = session;
    for (const std::uint64_t end : {range.end, range.begin})
        if (const TMBVisualRun* run = autolinkAround(candidate, end))
            candidate = TMBLoftraSession(asInlineLink(candidate, *run));
    insertParagraphImpl(candidate, range, ReturnRoute::plain);

    std::u16string expected(mapOf(session).text->view());
    expected.replace(range.begin, range.end - range.begin, u"\n");
    // The glyphs after the Return leave a heading.
    const bool leavesHeading = leaf->block->kind == TMBBlockKind::heading && range.begin > leaf->visual.begin;
    const GlyphExpectation glyphs{
        .insertAt = range.begin,
        .insertedLength = 1,
        .faceMask = 0,
        .set = true,
        .headingLoss = leavesHeading ? std::optional<TMBSlice>(TMBSlice{range.end, leaf->visual.end}) : std::nullopt,
        .blockFree = std::nullopt};
    if (*mapOf(candidate).text != expected || !selectionGlyphsPreserved(session, candidate, {range}, glyphs))
        throw std::invalid_argument("Paragraph split would change surviving visible text");
    const TMBSelectionSet before = session.buffer.selection;
    session.commitSelectionCandidate(
        candidate, before, candidate.mappedSourceSet(TMBPlainSelectionSet({range.begin + 1, range.begin + 1})));
    return true;
}

} // namespace TMB::Loftra::detail
