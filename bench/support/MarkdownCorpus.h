#pragma once
// A deterministic corpus of mixed Markdown for throughput benchmarks: front matter, headings, paragraphs with
// inline markup, nested and task lists, quotes, fenced and indented code, tables, HTML blocks, reference and
// footnote definitions, math blocks and rules, with some non-ASCII text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace TMB::Bench {

// At least `minimumBytes` bytes of UTF-8 Markdown; the same seed always gives the same text.
std::string markdownCorpus(std::size_t minimumBytes, std::uint32_t seed = 1);

// The shared 10 MiB corpus of the throughput benchmarks, made once per process.
const std::string& tenMegabyteCorpus();

} // namespace TMB::Bench
