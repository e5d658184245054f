// Editing inside an autolink ("<https://example.org/a>"): its text is its address, so the address
// follows the edit. Typed or deleted text is written between the same angle brackets when the new text
// reads back as an autolink, else plainly, so that text that is no address any more shows without a link.
// A Return or a paste inside the autolink first cuts it in two at the caret, each half written the same
// way. Every candidate must show the expected text, every glyph around the autolink as it was, and the
// autolink's own glyphs with their faces, linking to nothing or to their own text. A caret at the
// autolink's start types before it.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <array>

namespace TMB::Loftra::detail {
namespace {

constexpr std::u16string_view mailto = u"mailto:";

// The address an autolink with this text points to, and whether `link` is it.
bool addressOf(std::u16string_view text, std::u16string_view link)
{
    return link == text || (link.size() == mailto.size() + text.size() && link.starts_with(mailto) &&
                            link.substr(mailto.size()) == text);
}

// The ways a stretch of an autolink's text is written, plainest reading first: as an autolink of its
// own, as plain text, escaped.
std::array<std::u16string, 3> writtenForms(std::u16string_view text)
{
    return {u"<" + std::u16string(text) + u">", std::u16string(text), TMBMarkdownTextLiteral(text)};
}

// Whether every glyph of `shown` keeps the faces `faces` (the link aside) and links to nothing or, as
// an autolink, to its own text.
bool addressFollowsText(const TMBVisualMap& map, TMBSlice shown, std::uint32_t faces)
{
    const std::u16string_view writing = map.text->view();
    return std::all_of(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& run) {
        if (run.visual.end <= shown.begin || shown.end <= run.visual.begin)
            return true;
        if ((run.faces & ~TMBFace::link) != (faces & ~TMBFace::link))
            return false;
        return run.link().empty() ||
               (shown.begin <= run.visual.begin && run.visual.end <= shown.end &&
                addressOf(writing.substr(run.visual.begin, run.visual.end - run.visual.begin), run.link().view()));
    });
}

// The autolink whose text holds `visual`; a caret at its start lies before it. `endInside` takes a
// caret at its end as inside.
// Whether each piece of the autolink's new text reads as what it is, on its own: no link reaches from
// one piece into the next.
bool halvesReadAlone(const TMBVisualMap& map, const TMBVisualRun& run, const std::vector<std::u16string>& pieces)
{
    std::uint64_t begin = run.visual.begin;
    for (const std::u16string& piece : pieces) {
        if (!addressFollowsText(map, {begin, begin + piece.size()}, run.faces))
            return false;
        begin += piece.size();
    }
    return true;
}

// Whether a run's source stands between angle brackets, read through the source's pieces: most link runs are
// not autolinks, and a key typed in one must not join a long document's texts to find that out.
bool inAngleBrackets(const TMBVisualRun& run, const TMBPieceText& source)
{
    const TMBSlice content = run.source;
    return content.begin > 0 && content.end < source.size() && source[content.begin - 1] == u'<' &&
           source[content.end] == u'>';
}

const TMBVisualRun* autolinkHolding(const TMBLoftraSession& session, TMBSlice visual, bool endInside)
{
    const TMBVisualMap& map = mapOf(session);
    const bool caret = visual.begin == visual.end;
    const auto holds = [&](const TMBVisualRun& candidate) {
        return candidate.visual.begin <= visual.begin && visual.end <= candidate.visual.end &&
               !(caret && visual.begin == candidate.visual.begin) &&
               !(caret && !endInside && visual.end == candidate.visual.end) && !candidate.link().empty();
    };
    // Runs follow each other in writing order: only those from the first that reaches the edit's end up
    // to the edit's start can hold it, and only a link run can be an autolink.
    for (std::size_t index = map.runs.partitionPoint([&](const TMBVisualRun& run) { return run.visual.end < visual.end; });
         index < map.runs.size() && map.runs[index].visual.begin <= visual.begin; ++index) {
        const TMBVisualRun& run = map.runs[index];
        if (holds(run) && inAngleBrackets(run, *session.buffer.text) &&
            autolinkRun(run, sourceOf(session), map.text->view()))
            return &run;
    }
    return nullptr;
}

// The session with the autolink `run` written as the consecutive `pieces` of its new text, the first
// combination of their written forms that proves.
std::optional<TMBLoftraSession> rewrittenAutolink(const TMBLoftraSession& session, const TMBVisualRun& run,
                                                  const std::vector<std::u16string>& pieces)
{
    const std::u16string_view writing = mapOf(session).text->view();
    std::u16string text;
    std::vector<std::array<std::u16string, 3>> forms;
    for (const std::u16string& piece : pieces) {
        text += piece;
        forms.push_back(writtenForms(piece));
    }
    std::u16string expected(writing);
    expected.replace(run.visual.begin, run.visual.end - run.visual.begin, text);
    const TMBSlice bracketed{run.source.begin - 1, run.source.end + 1};
    std::vector<std::size_t> choice(pieces.size(), 0);
    while (true) {
        std::u16string markdown;
        for (std::size_t piece = 0; piece < pieces.size(); ++piece)
            markdown += forms[piece][choice[piece]];
        markdown.insert(0, sourceOf(session).substr(0, bracketed.begin));
        markdown += sourceOf(session).substr(bracketed.end);
        TMBLoftraSession candidate(std::move(markdown));
        if (*mapOf(candidate).text == expected &&
            selectionGlyphsPreserved(session, candidate, {run.visual},
                                     {.insertAt = run.visual.begin,
                                      .insertedLength = text.size(),
                                      .faceMask = 0,
                                      .set = true,
                                      .headingLoss = std::nullopt,
                                      .blockFree = std::nullopt}) &&
            halvesReadAlone(mapOf(candidate), run, pieces)) {
            // The caret stands after the first piece, outside it.
            const std::uint64_t between = bracketed.begin + forms.front()[choice.front()].size();
            TMBSelectionSet caret;
            caret.active = {between, between};
            candidate.selectSourceSet(caret);
            return candidate;
        }
        std::size_t next = pieces.size();
        while (next > 0 && choice[next - 1] + 1 == forms[next - 1].size())
            choice[--next] = 0;
        if (next == 0)
            return std::nullopt;
        ++choice[next - 1];
    }
}

// Text typed right after an autolink, outside it: written after its closing bracket, plainly where it
// reads as itself there.
bool typeAfterAutolink(TMBLoftraSession& session, const TMBVisualRun& run, std::u16string_view text,
                       const TMBSelectionSet& before)
{
    std::u16string expected(mapOf(session).text->view());
    expected.insert(run.visual.end, text);
    for (const std::u16string& written : {std::u16string(text), TMBMarkdownTextLiteral(text)}) {
        std::u16string markdown(sourceOf(session));
        markdown.insert(run.source.end + 1, written);
        const TMBLoftraSession candidate(std::move(markdown));
        if (*mapOf(candidate).text == expected &&
            selectionGlyphsPreserved(session, candidate, {{run.visual.end, run.visual.end}},
                                     {.insertAt = run.visual.end,
                                      .insertedLength = text.size(),
                                      .faceMask = 0,
                                      .set = true,
                                      .headingLoss = std::nullopt,
                                      .blockFree = std::nullopt})) {
            session.commitSelectionCandidate(candidate, before,
                                             caretAfterWritingEdit(candidate, run.visual.end + text.size()));
            return true;
        }
    }
    return false;
}

} // namespace

bool autolinkRun(const TMBVisualRun& run, std::u16string_view source, std::u16string_view writing)
{
    const TMBSlice content = run.source;
    return !run.link().empty() && content.begin > 0 && content.end < source.size() &&
           source[content.begin - 1] == u'<' && source[content.end] == u'>' &&
           addressOf(writing.substr(run.visual.begin, run.visual.end - run.visual.begin), run.link().view());
}

bool editAutolinkText(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                      const TMBSelectionSet& before)
{
    const TMBVisualRun* run = autolinkHolding(session, visual, true);
    // An address holds no line break: such text is left to the general path.
    if (!run || text.find_first_of(u"\r\n") != std::u16string_view::npos)
        return false;
    // At the end of the autolink's text the caret stays inside, as at the end of any face, until it
    // steps past the closing bracket.
    if (visual.begin == run->visual.end && session.buffer.selection.active.caret > run->source.end)
        return typeAfterAutolink(session, *run, text, before);
    std::u16string address(mapOf(session).text->view().substr(run->visual.begin, run->visual.end - run->visual.begin));
    address.replace(visual.begin - run->visual.begin, visual.end - visual.begin, text);
    const std::optional<TMBLoftraSession> candidate = rewrittenAutolink(session, *run, {address});
    if (!candidate)
        return false;
    session.commitSelectionCandidate(*candidate, before,
                                     caretAfterWritingEdit(*candidate, visual.begin + text.size()));
    return true;
}

std::optional<TMBLoftraSession> autolinksCutAt(const TMBLoftraSession& session, TMBSlice range)
{
    std::optional<TMBLoftraSession> cut;
    for (const std::uint64_t offset : {range.end, range.begin}) {
        const TMBLoftraSession& current = cut ? *cut : session;
        const TMBVisualRun* run = autolinkHolding(current, {offset, offset}, false);
        if (!run)
            continue;
        const std::u16string_view text =
            mapOf(current).text->view().substr(run->visual.begin, run->visual.end - run->visual.begin);
        const std::size_t at = offset - run->visual.begin;
        std::optional<TMBLoftraSession> next =
            rewrittenAutolink(current, *run, {std::u16string(text.substr(0, at)), std::u16string(text.substr(at))});
        if (!next)
            return std::nullopt;
        cut = std::move(next);
    }
    return cut;
}

} // namespace TMB::Loftra::detail
