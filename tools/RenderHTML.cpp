// tmb-render: renders Markdown from standard input as HTML on standard output. A test and
// measuring aid; shipped nowhere.
//
//   tmb-render [--dialect 0|1|2] [--xhtml] [--first-footnote N] < in.md > out.html

#include "TMBCore/markdown/TMBMarkdown.h"
#include "tools/StandardInputMarkdown.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

// jemalloc's settings, read when it starts. A large document fills tens of megabytes of fresh memory
// (its UTF-16 text, the block tree, the markup), and on a virtual machine every first touch of a
// 4 KiB page costs a trap; huge pages take those faults 512 pages at a time.
extern "C" const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:always";

namespace {

using namespace TMB::Loftra;

std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int usage()
{
    std::cerr << "usage: tmb-render [--dialect 0|1|2] [--xhtml] [--first-footnote N] < markdown > html\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    TMBDialect dialect = TMBDialect::commonMark;
    TMBHTMLOptions options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--xhtml") {
            options.xhtml = true;
        } else if ((argument == "--dialect" || argument == "--first-footnote") && index + 1 < argc) {
            const std::optional<std::uint64_t> value = number(argv[++index]);
            if (!value) {
                return usage();
            }
            if (argument == "--first-footnote") {
                options.firstFootnote = *value;
            } else if (*value <= 2) {
                dialect = static_cast<TMBDialect>(*value);
            } else {
                return usage();
            }
        } else {
            return usage();
        }
    }
    try {
        // Written as it is made: the markup of a large document is never held whole.
        TMBRenderHTML(TMB::Tools::readStandardInputMarkdown(), dialect, options,
                      [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    } catch (const std::bad_alloc&) {
        std::cerr << "tmb-render: out of memory\n";
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
