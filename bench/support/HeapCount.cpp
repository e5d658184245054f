// Counting replacements of the global operator new and delete for the benchmark programs that measure
// memory (see HeapCount.h).

#include "support/HeapCount.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so allocations made by static constructors in other files are counted too.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
std::atomic<std::size_t> allocatedBytes{0};

void* counted(std::size_t size)
{
    // malloc(0) may return null, which would be taken for a failure here, while operator new must
    // return a real pointer.
    void* const block = std::malloc(size == 0 ? 1 : size);
    if (!block) {
        throw std::bad_alloc();
    }
    // The usable size can be asked for again on release, so the same amount is subtracted without
    // storing it beside the block.
    const std::size_t usable = malloc_usable_size(block);
    allocatedBytes += usable;
    const std::size_t live = liveBytes += usable;
    std::size_t peak = peakBytes.load();
    // A failed exchange loads the current peak, so the loop ends once this thread's value is
    // stored or another thread has stored one at least as high.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {}
    return block;
}

void released(void* block)
{
    if (block) {
        liveBytes -= malloc_usable_size(block);
        std::free(block);
    }
}

} // namespace

namespace TMB::Bench {

std::size_t liveHeapBytes()
{
    return liveBytes.load();
}
std::size_t allocatedHeapBytes()
{
    return allocatedBytes.load();
}
std::size_t peakHeapBytes()
{
    return peakBytes.load();
}
void resetHeapPeak()
{
    peakBytes = liveBytes.load();
}

} // namespace TMB::Bench

void* operator new(std::size_t size)
{
    return counted(size);
}
void* operator new[](std::size_t size)
{
    return counted(size);
}
void operator delete(void* block) noexcept
{
    released(block);
}
void operator delete[](void* block) noexcept
{
    released(block);
}
// The sized forms ignore the size they are given, since the count is kept in usable bytes.
void operator delete(void* block, std::size_t) noexcept
{
    released(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    released(block);
}
