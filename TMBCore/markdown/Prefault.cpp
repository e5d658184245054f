#include "TMBCore/markdown/TMBPrefault.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace TMB::Loftra {

namespace {

// Below this a few faults cost less than the call.
constexpr std::size_t smallestPrefaulted = std::size_t{1} << 16;

} // namespace

void TMBPrefaultForWriting(void* data, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    if (bytes < smallestPrefaulted)
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Every page the buffer touches is mapped, as the buffer is; a neighbour's share of the end pages
    // only comes early.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = start / page * page;
    const std::uintptr_t last = (start + bytes + page - 1) / page * page;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void TMBReleaseUnwritten(void* data, std::size_t bytes)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only pages wholly inside the range: the buffer's written start shares the first one.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

} // namespace TMB::Loftra
