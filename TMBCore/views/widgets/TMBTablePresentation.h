#pragma once
// Pipe tables of a document laid out as tab-aligned columns in a Qt text document that holds the
// document's writing text, in which a row's cells are separated by tabs and rows are blocks. Every block
// gets the given line width; header cells turn bold; each column is as wide as its widest cell (at least
// 96 points) with 24 points between columns; each row gets tab stops at the column starts with its
// column's alignment. Answers the width the text needs. A table whose cells do not match the writing
// text is left as plain lines. Nothing in the application calls it yet: it is the formatted text view's
// table layout, kept ready for it.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/session/TMBVisualMap.h"

class QTextDocument;

namespace TMB {

double TMBApplyTablePresentation(QTextDocument& text, const Loftra::TMBParseResult& parse,
                                 const Loftra::TMBVisualMap& map, double width);

} // namespace TMB
