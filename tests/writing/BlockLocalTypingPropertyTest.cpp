// Typing at the edges of paragraphs, headings, list items, quotes and table cells, where a key takes the
// verified leaf edit: its candidates are written and compared within the blocks the edit touches. After
// every key the session must hold exactly what the same edit chooses when every check reads the whole
// document: candidates re-read from scratch (so no parse receipt narrows a check), the whole writing
// text compared, every glyph of the document proved kept, and the plainest form that reads exactly as
// the guarded one kept.

#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <stdexcept>

using namespace TMB::Loftra;
using TMB::Testing::visible;

namespace {

const std::u16string_view documents[] = {
    u"# A walk by the river\n\nThe morning was cold. We left early, before the *fog* lifted, and walked\n"
    u"along the bank.\n\nA second paragraph, with a [map](http://example.com/map) and `code`.\n\n"
    u"## What we saw\n\n- herons, two of them\n- a boat (empty)\n  - tied to a post\n\n"
    u"> Nothing moves as slowly as a heron.\n> Or as quietly.\n\n1. First point\n2. Second point\n\n"
    u"| Day | Miles |\n|-----|-------|\n| Mon | 4 |\n| Tue | 6 |\n\nThe end, **really**.\n",
    u"Notes\r\n=====\r\n\r\nTotals are rough[^1]. The `pace` was **steady** and _slow_.\r\n\r\n"
    u"[^1]: Measured by phone.\r\n\r\nA closing paragraph with \\* an escape &amp; a reference.\r\n",
};

const std::u16string_view typeable = u"abcxyz  ,.!?:;'\"()-%&<>#_*[]\\|`~1";

// The offsets where a writing block's text begins or ends: the edges of paragraphs, headings and cells.
std::vector<std::uint64_t> blockEdges(const TMBLoftraSession& session)
{
    std::vector<std::uint64_t> edges;
    for (const TMBVisualBlock& block : session.visualMap()->blocks)
        if (block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading ||
            block.kind == TMBBlockKind::tableCell) {
            edges.push_back(block.visual.begin);
            edges.push_back(block.visual.end);
        }
    return edges;
}

// A candidate as every check sees it when it reads the whole document: parsed afresh.
TMBLoftraSession reread(const TMBLoftraSession& candidate)
{
    return TMBLoftraSession{std::u16string(*candidate.buffer.text)};
}

// The source the verified leaf edit must leave when every proof reads the whole document, or nothing
// when it must refuse.
std::optional<std::u16string> wholeDocumentChoice(const TMBLoftraSession& session, TMBSlice visual,
                                                  const std::u16string& typed)
{
    std::u16string expected(*session.visualMap()->text);
    expected.replace(visual.begin, visual.end - visual.begin, typed);
    const detail::GlyphExpectation expectation{.insertAt = visual.begin,
                                               .insertedLength = typed.size(),
                                               .faceMask = 0,
                                               .set = true,
                                               .headingLoss = std::nullopt,
                                               .blockFree = std::nullopt};
    const auto candidate = [&](detail::LiteralForm form,
                               detail::WrittenEscapeUse use) -> std::optional<TMBLoftraSession> {
        TMBLoftraSession copy = session;
        try {
            detail::replaceWritingText(copy, visual, typed, form, use);
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
        return reread(copy);
    };
    const auto proved = [&](const std::optional<TMBLoftraSession>& fresh) {
        return fresh && *fresh->visualMap()->text == expected &&
               detail::selectionGlyphsPreserved(session, *fresh, {visual}, expectation);
    };
    std::optional<TMBLoftraSession> guarded = candidate(detail::LiteralForm::fullyEscaped, detail::WrittenEscapeUse::kept);
    if (!proved(guarded)) {
        guarded = candidate(detail::LiteralForm::referenceLed, detail::WrittenEscapeUse::kept);
        if (!proved(guarded))
            return std::nullopt;
    }
    const bool written = detail::writtenEscapesAround(session, visual);
    for (const detail::LiteralForm form :
         {detail::LiteralForm::plain, detail::LiteralForm::lineStartEscaped, detail::LiteralForm::syntaxEscaped})
        for (const detail::WrittenEscapeUse use :
             {detail::WrittenEscapeUse::relaxedAround, detail::WrittenEscapeUse::relaxedRow,
              detail::WrittenEscapeUse::relaxedNext, detail::WrittenEscapeUse::kept}) {
            if (use != detail::WrittenEscapeUse::kept && !written)
                continue;
            const std::optional<TMBLoftraSession> plainer = candidate(form, use);
            if (plainer && detail::sameReading(*plainer->visualMap(), *guarded->visualMap()))
                return std::u16string(*plainer->buffer.text);
        }
    return std::u16string(*guarded->buffer.text);
}

TEST(BlockLocalTypingPropertyTest, TypingAtBlockEdgesChoosesWhatTheWholeDocumentChecksChoose)
{
    constexpr unsigned seed = 4201;
    constexpr int keysPerDocument = 400;
    std::cout << "seed " << seed << '\n';
    std::mt19937 random(seed);
    std::size_t compared = 0;
    for (const std::u16string_view document : documents) {
        TMBLoftraSession session{std::u16string(document)};
        for (int key = 0; key < keysPerDocument; ++key) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", key " + std::to_string(key) + ", source " +
                         visible(*session.buffer.text));
            const std::vector<std::uint64_t> edges = blockEdges(session);
            const std::uint64_t caret = edges[std::uniform_int_distribution<std::size_t>(0, edges.size() - 1)(random)];
            const std::u16string typed(1, typeable[std::uniform_int_distribution<std::size_t>(0, typeable.size() - 1)(random)]);
            const TMBSlice range{caret, caret};
            const std::optional<std::u16string> choice = wholeDocumentChoice(session, range, typed);
            const std::u16string before(*session.buffer.text);
            try {
                session.replaceVisual(range, typed);
            } catch (const std::invalid_argument&) {
                EXPECT_EQ(visible(*session.buffer.text), visible(before)) << "a refusal changes nothing";
                continue;
            }
            // Another route (a quote's slot, an autolink, a table's own edit) may take the key first.
            if (!choice || *session.buffer.text == before)
                continue;
            ASSERT_EQ(visible(*session.buffer.text), visible(*choice)) << "typed " << visible(typed) << " at " << caret;
            ++compared;
        }
    }
    EXPECT_GT(compared, 400u) << "the keys reached the verified leaf edit";
}

} // namespace
