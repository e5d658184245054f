#include "TMBCore/platform/memory/TMBLargeDocumentMemory.h"

// Only for the extent hooks' types: the allocator's functions are looked up at run time, so that a
// process on another allocator needs no jemalloc.
#include <jemalloc/jemalloc.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <dlfcn.h>
#include <sys/mman.h>

namespace TMB::Memory {

namespace {

using Control = int (*)(const char* name, void* old, std::size_t* oldSize, void* value, std::size_t valueSize);

constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

// The allocator's control function when the process allocates with jemalloc.
Control allocatorControl()
{
    static const auto control = reinterpret_cast<Control>(dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

// The arena's fresh memory, cut one region after the other from reservations of address space marked
// for huge pages. The allocator asks for regions of 2 MiB, 2.5 MiB, 3 MiB and so on: mapped apart, each
// would end in a part too short for a huge page; cut from one reservation, they adjoin, and the huge
// pages run on across their seams. Only what is touched is backed by memory.
class HugePageSpace {
public:
    void* take(void* address, std::size_t size, std::size_t alignment)
    {
        const std::lock_guard lock(mutex_);
        std::uintptr_t begin = alignedUp(next_, alignment);
        // A region asked for at a given place extends the last one in place, or cannot be had.
        if (address && (reinterpret_cast<std::uintptr_t>(address) != begin || begin + size > end_))
            return nullptr;
        if (next_ == 0 || begin + size > end_) {
            if (!reserve(size + alignment))
                return nullptr;
            begin = alignedUp(next_, alignment);
        }
        next_ = begin + size;
        return reinterpret_cast<void*>(begin);
    }

private:
    static constexpr std::size_t reservationBytes = std::size_t{64} << 20;

    static std::uintptr_t alignedUp(std::uintptr_t value, std::size_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

    // A new reservation of at least `bytes`, aligned to huge pages; what is left of the last one stays
    // untouched address space.
    bool reserve(std::size_t bytes)
    {
        const std::size_t reserved = alignedUp(std::max(bytes, reservationBytes), hugePageBytes);
        void* const mapped =
            mmap(nullptr, reserved + hugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        const auto mappedBegin = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t begin = alignedUp(mappedBegin, hugePageBytes);
        // The unaligned ends go back.
        if (begin > mappedBegin)
            munmap(mapped, begin - mappedBegin);
        if (const std::size_t after = hugePageBytes - (begin - mappedBegin))
            munmap(reinterpret_cast<void*>(begin + reserved), after);
        madvise(reinterpret_cast<void*>(begin), reserved, MADV_HUGEPAGE);
        next_ = begin;
        end_ = begin + reserved;
        return true;
    }

    std::mutex mutex_;
    std::uintptr_t next_ = 0;
    std::uintptr_t end_ = 0;
};

void* allocateHugePages(extent_hooks_t*, void* address, std::size_t size, std::size_t alignment, bool* zero,
                        bool* commit, unsigned)
{
    static HugePageSpace space;
    void* const memory = space.take(address, size, alignment);
    if (memory) {
        // Never handed out before: fresh pages, zero and (as Linux commits on touch) committed.
        *zero = true;
        *commit = true;
    }
    return memory;
}

// The arena, made on first use; none when the process's allocator is not jemalloc or refuses.
std::optional<unsigned> hugePageArena()
{
    static const std::optional<unsigned> arena = []() -> std::optional<unsigned> {
        const Control control = allocatorControl();
        if (!control)
            return std::nullopt;
        // The allocator's own hooks, but for where fresh memory comes from.
        extent_hooks_t* defaultHooks = nullptr;
        std::size_t size = sizeof defaultHooks;
        if (control("arena.0.extent_hooks", &defaultHooks, &size, nullptr, 0) != 0 || !defaultHooks)
            return std::nullopt;
        static extent_hooks_t hooks = *defaultHooks;
        hooks.alloc = allocateHugePages;
        extent_hooks_t* hooksAddress = &hooks;
        unsigned created = 0;
        size = sizeof created;
        if (control("arenas.create", &created, &size, &hooksAddress, sizeof hooksAddress) != 0)
            return std::nullopt;
        return created;
    }();
    return arena;
}

// Makes `arena` the calling thread's and returns the one it had. The thread's cache of freed memory
// goes back to its arena first, so that each arena's memory serves only its own allocations.
std::optional<unsigned> switchThreadArena(unsigned arena)
{
    const Control control = allocatorControl();
    control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    unsigned previous = 0;
    std::size_t size = sizeof previous;
    if (control("thread.arena", &previous, &size, &arena, sizeof arena) != 0)
        return std::nullopt;
    return previous;
}

} // namespace

TMBLargeDocumentMemory::TMBLargeDocumentMemory(std::size_t documentBytes)
{
    if (documentBytes < largeDocumentBytes)
        return;
    if (const std::optional<unsigned> arena = hugePageArena())
        previousArena_ = switchThreadArena(*arena);
}

TMBLargeDocumentMemory::~TMBLargeDocumentMemory()
{
    if (previousArena_)
        switchThreadArena(*previousArena_);
}

} // namespace TMB::Memory
