/*
 * Repeats the text of a chosen file up to the wanted size, or generates a corpus instead.
 */
#include "support/BenchDocument.h"

#include "support/MarkdownCorpus.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace TMB::Bench {

std::string benchDocument(std::size_t bytes, std::uint32_t corpusSeed)
{
    const char* path = std::getenv("TMB_BENCH_DOCUMENT");
    if (!path || !*path)
        return markdownCorpus(bytes, corpusSeed);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    // The added newlines separate the copies and let the loop below end even for an empty file.
    const std::string real = std::string(std::istreambuf_iterator<char>(file), {}) + "\n\n";
    std::string document;
    document.reserve(bytes + real.size());
    while (document.size() < bytes)
        document += real;
    // The match may start at bytes itself, so up to two bytes more are kept; with no blank line
    // past the halfway point the text stays uncut.
    if (const std::size_t cut = document.rfind("\n\n", bytes); cut != std::string::npos && cut > bytes / 2)
        document.resize(cut + 2);
    return document;
}

} // namespace TMB::Bench
