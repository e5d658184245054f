#pragma once
// A compact, readable dump of a block tree for tests: one line per block, indented two spaces per depth.
//
//   <kind> [begin,end) <fields that differ from the defaults> <lines>
//
// Each content line is written as its begin offset and its text, `4:"foo"`; a line with pending spaces in
// front of it as `4:+2"foo"`. Fields: level=N, start=N, align=N, text="...", ordered, loose, task, checked,
// generated, math=[open)[close)@closingBodyBegin. Quotes, backslashes and control characters in texts are
// written as \" \\ \n \r \t.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <span>
#include <string>
#include <string_view>

namespace TMB::Testing {

std::string dumpBlocks(const TMB::Loftra::TMBBlock& block, std::u16string_view text);

// The dump of the tree that the scanner makes of `text`, followed by one line per entry of the reference map,
// `reference "key" -> "destination" "title"`, and one line per diagnostic, `! <sentence>`.
std::string dumpScan(std::u16string_view text, TMB::Loftra::TMBDialect dialect);

// Empty when every block's source lies inside the text and inside its parent's, after its previous
// sibling's, and holds the block's own lines; otherwise what is wrong first.
std::string blockTreeFault(const TMB::Loftra::TMBBlock& root, std::size_t textSize);

// One row of a table-driven scanner test: the input and the dump it must give.
struct BlockCase {
    const char* name;
    TMB::Loftra::TMBDialect dialect;
    std::u16string input;
    std::string expected;
};

// Checks every case with EXPECT_EQ under SCOPED_TRACE of its name.
void expectBlockDumps(std::span<const BlockCase> cases);

} // namespace TMB::Testing
