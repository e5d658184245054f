// libFuzzer target: scans, weaves and renders arbitrary input in all three dialects, as HTML and
// XHTML, and renumbers its footnotes. The sanitizers and the fuzzer report any crash, leak,
// undefined behaviour or hang; findings become cases of the markdown tests.
//
// Input is read as a document's file is; input whose first byte is 0 gives the rest as raw
// little-endian UTF-16 units instead, unpaired surrogates and all.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

using namespace TMB::Loftra;

namespace {

std::u16string textOf(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (data[0] != 0) {
        return TMBDecodeMarkdownFile(input).text;
    }
    const std::string_view bytes = input.substr(1);
    std::u16string units;
    for (std::size_t index = 0; index + 1 < bytes.size(); index += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[index]) |
                                       static_cast<unsigned char>(bytes[index + 1]) << 8);
    }
    return units;
}

// Weaves every block with inline content, the way the editing session does.
void weaveInlineBlocks(std::u16string_view text, const TMBParseResult& parse, TMBDialect dialect)
{
    std::vector<const TMBBlock*> pending{&parse.root};
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        for (const TMBBlock& child : block->children) {
            pending.push_back(&child);
        }
        for (const TMBSlice line : block->lines) {
            TMBInlineWeaver().weave(text, line, parse.references, dialect);
        }
    }
}

void renderEveryWay(const std::u16string& text)
{
    for (const TMBDialect dialect : {TMBDialect::commonMark, TMBDialect::extended, TMBDialect::writing}) {
        const TMBParseResult parse = TMBBlockAtlas().scan(text, dialect);
        weaveInlineBlocks(text, parse, dialect);
        TMBHeadingSlugs(text, parse, dialect);
        TMBRenderHTML(text, dialect, {.firstFootnote = 1});
        TMBRenderHTML(text, dialect, {.firstFootnote = UINT64_MAX, .xhtml = true});
    }
    TMBNumberFootnotes(text, 1, TMBDialect::writing, TMBFootnoteGathering::atEnd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    try {
        renderEveryWay(textOf(data, size));
    } catch (const std::bad_alloc&) {
        // Memory grows with the input only by a small factor, so running out on an input this short is a
        // finding: say so plainly, then stop the way every finding stops.
        std::fputs("tmb_markdown_fuzz: out of memory on this input\n", stderr);
        std::abort();
    }
    return 0;
}
