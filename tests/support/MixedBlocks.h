#pragma once
// Random Markdown documents of every block kind (headings, quotes, lists, task items, tables, code,
// formulas, HTML, footnotes) holding every inline kind (faces, links, empty links, pictures, formulas,
// breaks, tags, references), for properties that compare a fast reading of a document with a slow one.

#include <random>
#include <string>
#include <string_view>

namespace TMB::Testing {

class MixedBlocks {
public:
    explicit MixedBlocks(std::mt19937& generator) : random_(generator) {}

    // One to six blocks, sometimes with a link reference definition "[r]" after them.
    std::u16string document();

private:
    int pick(int low, int high);
    std::u16string block();
    std::u16string item();
    std::u16string line();
    // Lines joined by soft or hard breaks, each continued line after `indent`.
    std::u16string paragraph(std::u16string_view indent);

    std::mt19937& random_;
};

} // namespace TMB::Testing
