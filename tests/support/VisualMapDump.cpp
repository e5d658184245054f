/*
 * Turns a visual map into text that a table test can compare, and checks the map's rules by
 * walking its records and offsets. dumpVisualMap writes the runs, blocks, caret points, spans and
 * cell starts in that order, with runLine forming the run lines and visibleText keeping line
 * breaks from splitting a record. expectProjections drives the whole path: source, session, map,
 * dump comparison, then the two rule checks, which need no expected text.
 */
#include "support/VisualMapDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/TMBSession.h"

namespace TMB::Testing {

namespace {

std::string slice(Loftra::TMBSlice s)
{
    return "[" + std::to_string(s.begin) + "," + std::to_string(s.end) + ")";
}

// Optional parts are written when they are set, so a plain run stays short: a literal run at the
// start reads run [0,3) "abc" <- [0,3) lit.
void runLine(std::ostringstream& out, const Loftra::TMBVisualMap& map, const Loftra::TMBVisualRun& run)
{
    out << "run " << slice(run.visual) << " \""
        << visibleText(map.text->view().substr(run.visual.begin, run.visual.end - run.visual.begin)) << "\" <- "
        << slice(run.source);
    if (run.faces)
        out << " f" << run.faces;
    if (run.level)
        out << " L" << run.level;
    if (run.literal)
        out << " lit";
    if (!run.link().empty())
        out << (run.wiki ? " wiki=" : " link=") << Loftra::TMBToUTF8(run.link());
    if (run.image()) {
        out << " img{" << Loftra::TMBToUTF8(run.image()->destination) << "|" << Loftra::TMBToUTF8(run.image()->title)
            << "|" << visibleText(run.image()->alt) << "}";
    }
    if (run.formula()) {
        out << " formula{" << static_cast<int>(run.formula()->kind) << "|" << visibleText(run.formula()->body) << "}";
    }
    out << "\n";
}

} // namespace

std::string visibleText(std::u16string_view text)
{
    std::string out;
    for (const char16_t unit : text) {
        if (unit == u'\n') {
            out += "\\n";
        } else if (unit == u'\t') {
            out += "\\t";
        } else if (unit == Loftra::TMBObjectReplacement) {
            out += "@";
        } else {
            out += Loftra::TMBToUTF8(std::u16string_view(&unit, 1));
        }
    }
    return out;
}

std::string dumpVisualMap(const Loftra::TMBVisualMap& map)
{
    std::ostringstream out;
    out << "\"" << visibleText(map.text->view()) << "\"\n";
    for (const auto& run : map.runs)
        runLine(out, map, run);
    for (const auto& block : map.blocks) {
        // An owner makes the record a slot, and the owner's kind and source slice follow at the
        // end of the line to tell which block it belongs to.
        out << (block.owner ? "slot " : "block ") << static_cast<int>(block.kind) << " " << slice(block.source)
            << " -> " << slice(block.visual);
        if (block.level)
            out << " L" << block.level;
        if (block.generated)
            out << " generated";
        if (block.owner)
            out << " owner " << static_cast<int>(block.owner->kind) << slice(block.owner->source);
        out << "\n";
    }
    for (const auto& [writing, source] : map.caretPoints)
        out << "caret " << writing << " <- " << source << "\n";
    for (const auto& span : map.htmlSpans) {
        out << "span " << slice(span.opening) << slice(span.content) << slice(span.closing) << " -> "
            << slice(span.visual) << " f" << span.faces << "\n";
    }
    for (const auto start : map.cellStarts)
        out << "cell " << start << "\n";
    return out.str();
}

void expectWellFormedMap(const Loftra::TMBVisualMap& map, std::u16string_view source)
{
    EXPECT_EQ(map.sourceLength, source.size());
    EXPECT_EQ(map.runSourceEnds.size(), map.runs.size());
    EXPECT_TRUE(std::is_sorted(map.cellStarts.begin(), map.cellStarts.end()));
    // The end of the runs read so far. Runs [0,3) and [3,5) take it from 0 to 3 to 5; a gap or
    // overlap shows at the next run, and a missing tail shows in the comparison with the text size
    // after the loop.
    std::uint64_t tiled = 0;
    for (const auto& run : map.runs) {
        EXPECT_EQ(run.visual.begin, tiled) << "runs must tile the writing text";
        EXPECT_LT(run.visual.begin, run.visual.end);
        EXPECT_LE(run.source.begin, run.source.end);
        EXPECT_LE(run.source.end, source.size());
        tiled = run.visual.end;
        // A failed EXPECT lets the loop go on, so the source bound is tested again here before the
        // slice is cut.
        if (run.literal && run.source.end <= source.size()) {
            EXPECT_EQ(source.substr(run.source.begin, run.source.end - run.source.begin),
                      map.text->view().substr(run.visual.begin, run.visual.end - run.visual.begin));
        }
        EXPECT_EQ(map.sourceRange(run.visual), run.source) << "run at writing " << run.visual.begin;
    }
    EXPECT_EQ(tiled, map.text->size());
    for (const auto& block : map.blocks) {
        EXPECT_LE(block.source.end, source.size());
        EXPECT_LE(block.visual.end, map.text->size());
    }
    // Goes one past the source length: an offset outside the source must still give a place inside
    // the writing text.
    for (std::uint64_t s = 0; s <= source.size() + 1; ++s)
        EXPECT_LE(map.visualOffset(s), map.text->size());
    for (std::uint64_t w = 0; w <= map.text->size(); ++w) {
        // An empty writing range is a caret and must give an empty source range, also at the very
        // end of the text.
        const Loftra::TMBSlice caret = map.sourceRange({w, w});
        EXPECT_EQ(caret.begin, caret.end);
        EXPECT_LE(caret.end, source.size());
    }
}

void expectMappingsAgree(const Loftra::TMBVisualMap& map)
{
    for (std::uint64_t w = 0; w <= map.text->size(); ++w) {
        // Both comparisons are strict, so the edges of a piece are still checked: a non-literal
        // run over [2,5) skips carets 3 and 4 but not 2 and 5.
        const bool splitsPiece = std::any_of(map.runs.begin(), map.runs.end(), [&](const Loftra::TMBVisualRun& run) {
            return !run.literal && run.visual.begin < w && w < run.visual.end;
        });
        if (splitsPiece)
            continue;
        const std::uint64_t source = map.sourceRange({w, w}).begin;
        EXPECT_EQ(map.visualOffset(source), w) << "writing offset " << w << " maps to source " << source;
    }
}

void expectProjections(const std::vector<ProjectionCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loftra::TMBLoftraSession session(c.source);
        // This is an EXPECT, so a wrong dump does not stop the rule checks below or the cases
        // after it.
        EXPECT_EQ("\n" + dumpVisualMap(*session.visualMap()), c.expected);
        expectWellFormedMap(*session.visualMap(), c.source);
        expectMappingsAgree(*session.visualMap());
    }
}

} // namespace TMB::Testing
