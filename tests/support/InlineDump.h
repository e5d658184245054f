#pragma once
// A compact dump of inline trees for tests: one line per node, indented two spaces per level:
//   kind source content "text" [title "title"]
// with slices written as begin-end and the text as UTF-8 (LF written as \n).

#include "TMBCore/markdown/TMBMarkdown.h"

#include <span>
#include <string>
#include <vector>

namespace TMB::Testing {

std::string dumpInlines(std::span<const TMB::Loftra::TMBInline> nodes);

// Every node of the trees under `nodes`, each before its children.
std::vector<const TMB::Loftra::TMBInline*> allInlines(std::span<const TMB::Loftra::TMBInline> nodes);

// How many nodes of the trees under `nodes` read units borrowed from a source text.
std::size_t borrowedTextCount(std::span<const TMB::Loftra::TMBInline> nodes);

// Weaves the whole of `markdown` (UTF-8) and dumps the result.
std::string weaveAndDump(const std::string& markdown, TMB::Loftra::TMBDialect dialect,
                         const std::map<std::u16string, TMB::Loftra::TMBReference>& references = {});

} // namespace TMB::Testing
