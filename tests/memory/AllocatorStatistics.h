#pragma once
// What the memory tests read from the allocator the application ships with (jemalloc), which this test
// program links unless a sanitizer replaces it.

#include <cstddef>
#include <cstdint>

#include <dlfcn.h>

namespace TMB::Testing {

using AllocatorControl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's control function; null under another allocator.
inline AllocatorControl allocatorControl()
{
    return reinterpret_cast<AllocatorControl>(dlsym(RTLD_DEFAULT, "mallctl"));
}

// The bytes the program has allocated and not freed.
inline std::size_t liveHeapBytes()
{
    const AllocatorControl control = allocatorControl();
    control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    std::uint64_t epoch = 1;
    std::size_t size = sizeof epoch;
    control("epoch", &epoch, &size, &epoch, size); // refreshes the statistics
    std::size_t allocated = 0;
    size = sizeof allocated;
    control("stats.allocated", &allocated, &size, nullptr, 0);
    return allocated;
}

} // namespace TMB::Testing
