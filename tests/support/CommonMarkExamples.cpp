/*
 * Reads a specification text line by line and collects its examples with a small state machine:
 * outside an example, in its markdown, or in its HTML. Section headings are remembered as they
 * pass and copied into each example that follows.
 */
#include "CommonMarkExamples.h"

#include <fstream>
#include <stdexcept>
#include <string_view>

namespace TMB::Testing {
namespace {

constexpr std::string_view exampleOpening = "```````````````````````````````` example";
constexpr std::string_view exampleClosing = "````````````````````````````````";
constexpr std::string_view tabArrow = "\u2192";

std::string withTabs(std::string_view line)
{
    std::string out;
    std::size_t from = 0;
    // Searching resumes after the whole arrow, which takes several bytes in UTF-8, so its
    // remaining bytes never reach the output.
    for (std::size_t p = line.find(tabArrow); p != std::string_view::npos; p = line.find(tabArrow, from)) {
        out.append(line.substr(from, p - from));
        out += '\t';
        from = p + tabArrow.size();
    }
    out.append(line.substr(from));
    return out;
}

} // namespace

std::vector<CommonMarkExample> loadCommonMarkExamples(const std::string& path)
{
    // Binary mode keeps carriage returns, and the markers are compared with whole lines, so the
    // file needs plain line feeds.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    enum class Part { outside, markdown, html };
    std::vector<CommonMarkExample> examples;
    std::string section;
    Part part = Part::outside;
    std::string line;
    while (std::getline(file, line)) {
        if (part == Part::outside) {
            if (line == exampleOpening) {
                examples.push_back({static_cast<int>(examples.size()) + 1, section, {}, {}});
                part = Part::markdown;
            } else if (line.starts_with('#')) {
                // For "## Tabs" the index is 2, giving the section Tabs. Seven or more signs, or
                // none followed by a space, leave the section alone.
                const std::size_t text = line.find_first_not_of('#');
                if (text != std::string::npos && text <= 6 && line[text] == ' ')
                    section = line.substr(text + 1);
            }
        } else if (line == exampleClosing) {
            part = Part::outside;
        } else if (part == Part::markdown && line == ".") {
            part = Part::html;
        } else {
            std::string& target = part == Part::markdown ? examples.back().markdown : examples.back().html;
            // Each line gets its line feed back, while an empty part stays an empty string.
            target += withTabs(line) + "\n";
        }
    }
    return examples;
}

} // namespace TMB::Testing
