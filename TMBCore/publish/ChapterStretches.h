#pragma once
// A long chapter cut into stretches of whole top-level blocks, so that its pages can be laid out and
// printed one stretch after another instead of laying the whole chapter out at once. A stretch ends only
// where a single blank line stands between two top-level blocks, neither of them a heading, so that each
// stretch read alone has the blocks it has inside the chapter, and the next one starts the standard block
// gap below it. Reference links must already be written inline: a stretch does not see the definitions of
// the others.

#include "TMBCore/session/TMBLoftraSession.h"

#include <cstdint>
#include <vector>

namespace TMB::Loftra {

// The stretches of the session's text in order, each at least `units` long where the blocks allow (the last
// one may be shorter), covering the text but for the blank line between two of them. One stretch for a
// text no longer than `units`.
std::vector<TMBSlice> TMBChapterStretches(const TMBLoftraSession& session, std::uint64_t units);

} // namespace TMB::Loftra
