#pragma once
// A paragraph far from the screen keeps its layout's summary, its attribute runs and its width, not its lines:
// a long document holds a layout for every paragraph, and nothing reads the lines of those out of sight. The
// lines are laid out again the first time something reads them.

#include "TMBCore/layout/TMBParagraphLayout.h"

namespace TMB::Loftra::detail {

// `laid`, a whole layout whose lines were proven as they were made and keep no glyphs, holding a source that
// lays the same lines out again at `width` when they are first read, from `backing` made again of its runs and
// the binding's writing slice. Any other layout comes back as it is.
TMBCTParagraphLayout keptFar(TMBCTParagraphLayout laid, const Text::AttributedString& backing, double width);

// Whether `lines` are those of a far paragraph that nothing has read since it was laid out: then it holds
// only its summary.
bool unread(const TMBParagraphLines& lines);

// The lines layoutParagraphWithoutGlyphs lays out for the paragraph `binding` holds (only its basis and
// writing slice are read), or null when it refuses.
std::shared_ptr<const TMBCTParagraphLocalStorage>
linesWithoutGlyphs(const TMBCTParagraphBinding& binding, const Text::AttributedString& backing, double width);

} // namespace TMB::Loftra::detail
