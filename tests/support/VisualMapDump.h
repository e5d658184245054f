#pragma once
// A compact dump of a writing-text projection, one line per record, for table tests.

#include <string>
#include <string_view>
#include <vector>

#include "TMBCore/session/TMBVisualMap.h"

namespace TMB::Testing {

// UTF-16 text as UTF-8 with line feeds, tabs and U+FFFC written visibly ("\n", "\t", "@").
std::string visibleText(std::u16string_view text);

// The writing text on the first line, then one line per run ("run"), block record ("block" or "slot"),
// caret point ("caret"), inline-HTML span ("span") and cell start ("cell").
std::string dumpVisualMap(const Loftra::TMBVisualMap& map);

// The checks every finished projection of `source` passes: runs tile the writing text, literal runs
// show their source unit for unit, every run's writing slice maps to its source slice, and records
// and mapped offsets stay inside the texts.
void expectWellFormedMap(const Loftra::TMBVisualMap& map, std::u16string_view source);

// A caret at every writing offset that does not split an indivisible piece maps to a source offset
// that maps back to it.
void expectMappingsAgree(const Loftra::TMBVisualMap& map);

struct ProjectionCase {
    const char* name;
    std::u16string source;
    std::string expected; // a line feed, then dumpVisualMap of the session's projection
};

// Projects each source through a fresh session, compares its dump, checks it is well formed and that
// its mappings agree.
void expectProjections(const std::vector<ProjectionCase>& cases);

} // namespace TMB::Testing
