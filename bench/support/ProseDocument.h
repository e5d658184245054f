#pragma once
// A deterministic Markdown document of a given length that reads like prose: headings, paragraphs with
// inline markup, lists, quotes and code blocks, separated by blank lines.

#include <cstddef>
#include <string>

namespace TMB::Bench {

std::u16string proseDocument(std::size_t units);

} // namespace TMB::Bench
