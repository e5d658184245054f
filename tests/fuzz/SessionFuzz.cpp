// libFuzzer target: an editing session driven by the fuzz bytes through edits, undo, redo and writing
// selections, with a full parse as the oracle: after every change of the text the live parse and
// projection must equal those of a fresh session of the same text, whichever path (one paragraph or
// the whole text) the live session took.
//
// Input: the document's UTF-8 text up to the first byte 0xFF, then operations of four bytes each.

#include "TMBCore/session/TMBSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace TMB::Loftra;

namespace {

// The units edits insert: Markdown's markup, blanks, line breaks and a surrogate pair.
constexpr std::u16string_view insertable = u"a b*_`[]()!#>-+1.|\\$~=<\n\r\t\xD83D\xDE00";

[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "tmb_session_fuzz: %s\n", what);
    std::abort();
}

bool sameBlocks(const TMBBlock& a, const TMBBlock& b)
{
    // Block nesting is bounded by the scanner's container limit, so recursion is safe.
    if (a.kind != b.kind || a.source != b.source || a.lines != b.lines || a.indents != b.indents || a.text != b.text ||
        a.level != b.level || a.startNumber != b.startNumber || a.alignment != b.alignment || a.ordered != b.ordered ||
        a.tight != b.tight || a.task != b.task || a.checked != b.checked || a.generated != b.generated ||
        a.math != b.math || a.container != b.container || a.inlines != b.inlines ||
        a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!sameBlocks(a.children[i], b.children[i]))
            return false;
    return true;
}

bool sameMaps(const TMBVisualMap& a, const TMBVisualMap& b)
{
    if (*a.text != *b.text || a.runs.size() != b.runs.size() || a.blocks.size() != b.blocks.size() ||
        a.caretPoints != b.caretPoints || a.htmlSpans.size() != b.htmlSpans.size() || a.cellStarts != b.cellStarts)
        return false;
    for (std::size_t i = 0; i < a.runs.size(); ++i) {
        const TMBVisualRun& x = a.runs[i];
        const TMBVisualRun& y = b.runs[i];
        if (x.visual != y.visual || x.source != y.source || x.faces != y.faces || x.level != y.level ||
            !(x.link() == y.link()) || x.literal != y.literal || x.wiki != y.wiki || !x.image() != !y.image() ||
            !x.formula() != !y.formula())
            return false;
    }
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        const TMBVisualBlock& x = a.blocks[i];
        const TMBVisualBlock& y = b.blocks[i];
        if (x.kind != y.kind || x.source != y.source || x.visual != y.visual || x.level != y.level ||
            x.generated != y.generated || x.owner != y.owner)
            return false;
    }
    for (std::size_t i = 0; i < a.htmlSpans.size(); ++i) {
        const TMBNativeHtmlSpan& x = a.htmlSpans[i];
        const TMBNativeHtmlSpan& y = b.htmlSpans[i];
        if (x.opening != y.opening || x.content != y.content || x.closing != y.closing || x.visual != y.visual ||
            x.faces != y.faces)
            return false;
    }
    return true;
}

void expectLikeFreshSession(const TMBLoftraSession& live)
{
    const TMBLoftraSession fresh(std::u16string(live.buffer.text->view()));
    if (!sameBlocks(live.parseResult()->root, fresh.parseResult()->root))
        finding("the live parse differs from a fresh parse of the same text");
    if (!sameMaps(*live.visualMap(), *fresh.visualMap()))
        finding("the live projection differs from a fresh projection of the same text");
}

struct Operation {
    std::uint8_t code;
    std::uint8_t first;
    std::uint8_t second;
    std::uint8_t third;
};

// Offsets from the fuzz bytes, spread over the whole text.
std::uint64_t offsetIn(std::uint64_t length, std::uint8_t byte)
{
    return length == 0 ? 0 : byte * (length + 1) / 256;
}

void run(const Operation& operation, TMBLoftraSession& live)
{
    const std::uint64_t length = live.buffer.text->size();
    switch (operation.code % 5) {
    case 0:
    case 1: {
        // Replace a range through a candidate, as every edit of the application does.
        std::uint64_t begin = offsetIn(length, operation.first);
        std::uint64_t end = offsetIn(length, operation.second);
        if (begin > end)
            std::swap(begin, end);
        std::u16string inserted;
        for (std::uint8_t count = operation.third % 4, unit = operation.third; count > 0; --count, unit /= 3)
            inserted += insertable[unit % insertable.size()];
        TMBLoftraSession candidate = live;
        const TMBSelectionSet before = live.buffer.selection;
        candidate.buffer.replace({begin, end}, std::move(inserted),
                                 TMBSelection{begin, begin}); // refused edits throw before changing anything
        candidate.parse();
        expectLikeFreshSession(candidate);
        live.commitSelectionCandidate(candidate, before, candidate.buffer.selection);
        break;
    }
    case 2:
        live.undo();
        break;
    case 3:
        live.redo();
        break;
    default: {
        // A writing selection mapped to the source and back.
        const std::uint64_t writingLength = live.visualMap()->text->size();
        const std::uint64_t anchor = offsetIn(writingLength, operation.first);
        const std::uint64_t caret = offsetIn(writingLength, operation.second);
        live.selectVisualSet(TMBPlainSelectionSet({anchor, caret}));
        live.visualSelectionSet();
        return;
    }
    }
    expectLikeFreshSession(live);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\xFF'), input.size());
    try {
        TMBLoftraSession live(TMBFromUTF8(input.substr(0, split)));
        for (std::size_t at = split + 1; at + 4 <= size; at += 4) {
            const Operation operation{data[at], data[at + 1], data[at + 2], data[at + 3]};
            try {
                run(operation, live);
            } catch (const std::invalid_argument&) {
                // A refused edit or selection leaves the session as it was; the oracle still holds.
            } catch (const std::out_of_range&) {
            }
        }
        expectLikeFreshSession(live);
    } catch (const std::bad_alloc&) {
        finding("out of memory on this input");
    }
    return 0;
}
