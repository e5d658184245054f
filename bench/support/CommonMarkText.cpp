/*
 * Reads the file anew on each call and returns whole copies of it in UTF-16, so the result can run
 * past the asked length.
 */
#include "CommonMarkText.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace TMB::Bench {

std::u16string commonMarkText(std::size_t units)
{
    std::ifstream file(TMB_BENCH_TESTDATA_DIR "/commonmark-0.31.2/spec.txt", std::ios::binary);
    const std::string spec{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that cannot be opened also reads as empty, and an empty text would keep the loop
    // below from ending.
    if (spec.empty())
        throw std::runtime_error("spec.txt not found");
    const std::u16string once = Loftra::TMBFromUTF8(spec);
    std::u16string text;
    text.reserve(units + once.size());
    while (text.size() < units)
        text += once;
    return text;
}

} // namespace TMB::Bench
