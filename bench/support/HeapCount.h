#pragma once
// The heap use of a benchmark program, counted by its own operator new (HeapCount.cpp, linked into a
// program that calls any of these): the bytes live now, the peak of live bytes since the last reset,
// and all bytes ever allocated. Sizes are the allocator's usable sizes.

#include <cstddef>

namespace TMB::Bench {

std::size_t liveHeapBytes();
std::size_t allocatedHeapBytes();
std::size_t peakHeapBytes();
// Starts a new peak at the bytes live now.
void resetHeapPeak();

} // namespace TMB::Bench
