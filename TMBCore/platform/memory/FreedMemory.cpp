#include "TMBCore/platform/memory/TMBFreedMemory.h"

// Only for MALLCTL_ARENAS_ALL: the allocator's control function is looked up at run time, so that a
// process on the system's allocator (sanitizer builds) trims with glibc instead.
#include <jemalloc/jemalloc.h>

#include <malloc.h>

#include <dlfcn.h>

#include <string>

namespace TMB::Memory {

void TMBReturnFreedMemory()
{
    using Control = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
    static const auto control = reinterpret_cast<Control>(dlsym(RTLD_DEFAULT, "mallctl"));
    if (!control) {
        malloc_trim(0);
        return;
    }
    control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    const std::string purgeAll = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
    control(purgeAll.c_str(), nullptr, nullptr, nullptr, 0);
}

} // namespace TMB::Memory
