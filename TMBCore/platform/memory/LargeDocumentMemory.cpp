#include "TMBCore/platform/memory/TMBLargeDocumentMemory.h"

// Only for the extent hooks' types: the allocator's functions are looked up at run time, so that a
// process on another allocator needs no jemalloc.
#include <jemalloc/jemalloc.h>

#include <algorithm>
#include <cstdint>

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

extent_hooks_t* defaultHooks = nullptr;

// Maps the arena's fresh memory as the allocator would, aligned to huge pages and marked for them.
// The allocator grows an arena by at least 2 MiB at a time, so whole huge pages fit.
void* allocateHugePages(extent_hooks_t*, void* address, std::size_t size, std::size_t alignment, bool* zero,
                        bool* commit, unsigned arena)
{
    if (!address)
        alignment = std::max(alignment, hugePageBytes);
    void* const memory = defaultHooks->alloc(defaultHooks, address, size, alignment, zero, commit, arena);
    if (memory)
        madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

// The arena, made on first use; none when the process's allocator is not jemalloc or refuses.
std::optional<unsigned> hugePageArena()
{
    static const std::optional<unsigned> arena = []() -> std::optional<unsigned> {
        const Control control = allocatorControl();
        if (!control)
            return std::nullopt;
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

} // namespace

TMBLargeDocumentMemory::TMBLargeDocumentMemory(std::size_t documentBytes)
{
    if (documentBytes < largeDocumentBytes)
        return;
    std::optional<unsigned> arena = hugePageArena();
    if (!arena)
        return;
    unsigned previous = 0;
    std::size_t size = sizeof previous;
    if (allocatorControl()("thread.arena", &previous, &size, &*arena, sizeof *arena) == 0)
        previousArena_ = previous;
}

TMBLargeDocumentMemory::~TMBLargeDocumentMemory()
{
    if (previousArena_)
        allocatorControl()("thread.arena", nullptr, nullptr, &*previousArena_, sizeof *previousArena_);
}

} // namespace TMB::Memory
