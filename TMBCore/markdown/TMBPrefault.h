#pragma once
// Asking for a large buffer's memory at once, before it is filled.

#include <cstddef>

namespace TMB::Loftra {

// Maps the whole pages of the `bytes` at `data` for writing now, in one call to the kernel, instead of
// one page fault per page as a fill reaches it: for a buffer of hundreds of kilobytes or more that is
// about to be written from end to end (a decoded text, a projection's writing text). Where a fault is
// dear, as in a virtual machine, this halves the time its fresh pages cost. Buffers below a few pages,
// and kernels without the call, are left alone: then the pages come as they are written, as always.
void TMBPrefaultForWriting(void* data, std::size_t bytes);
// Gives the whole pages of the `bytes` at `data` back to the system: the end of a buffer prefaulted for
// more than was written into it. They stay the buffer's, and read as zeros when touched again.
void TMBReleaseUnwritten(void* data, std::size_t bytes);

} // namespace TMB::Loftra
