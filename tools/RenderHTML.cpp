// tmb-render: renders Markdown from standard input as HTML on standard output. A test and
// measuring aid; shipped nowhere.
//
//   tmb-render [--dialect 0|1|2] [--xhtml] [--first-footnote N] < in.md > out.html

#include "TMBCore/markdown/TMBMarkdown.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Standard input read as a document's file is (invalid bytes and U+0000 become U+FFFD, a leading
// byte-order mark is skipped).
std::u16string readMarkdown()
{
    struct stat status {};
    const off_t offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && offset >= 0 && status.st_size > offset) {
        // A file is decoded straight from its mapping: reading it into a buffer first would fill
        // as much fresh memory as the file is long, only to be dropped after decoding.
        const auto size = static_cast<std::size_t>(status.st_size);
        void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, STDIN_FILENO, 0);
        if (mapped != MAP_FAILED) {
            const std::string_view bytes(static_cast<const char*>(mapped), size);
            std::u16string text = TMBDecodeMarkdownFile(bytes.substr(static_cast<std::size_t>(offset))).text;
            munmap(mapped, size);
            return text;
        }
    }
    std::string bytes;
    char chunk[1 << 16];
    while (const std::size_t read = std::fread(chunk, 1, sizeof chunk, stdin)) {
        bytes.append(chunk, read);
    }
    return TMBDecodeMarkdownFile(bytes).text;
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
        TMBRenderHTML(readMarkdown(), dialect, options,
                      [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    } catch (const std::bad_alloc&) {
        std::cerr << "tmb-render: out of memory\n";
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
