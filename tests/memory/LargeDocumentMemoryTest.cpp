#include "TMBCore/platform/memory/TMBLargeDocumentMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using TMB::Memory::TMBLargeDocumentMemory;
using Control = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's control function; this program allocates with it unless a sanitizer replaces it.
Control allocatorControl()
{
    return reinterpret_cast<Control>(dlsym(RTLD_DEFAULT, "mallctl"));
}

unsigned threadArena()
{
    unsigned arena = 0;
    std::size_t size = sizeof arena;
    allocatorControl()("thread.arena", &arena, &size, nullptr, 0);
    return arena;
}

// The kernel's mode of transparent huge pages: "always", "madvise" (on request) or "never".
std::string hugePageMode()
{
    std::ifstream modes("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(modes, line);
    const std::size_t open = line.find('['), close = line.find(']');
    return open == std::string::npos || close == std::string::npos ? "never" : line.substr(open + 1, close - open - 1);
}

// The kibibytes of huge pages in the mapping that holds `address`.
long hugePageKibibytesAround(const void* address)
{
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= target && target < end;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0)
            return std::stol(line.substr(std::strlen("AnonHugePages:")));
    }
    return 0;
}

TEST(LargeDocumentMemoryTest, SmallDocumentsAllocateAsBefore)
{
    const TMBLargeDocumentMemory memory(TMBLargeDocumentMemory::largeDocumentBytes - 1);
    EXPECT_FALSE(memory.active());
}

TEST(LargeDocumentMemoryTest, LargeDocumentsAllocateFromTheirArenaUntilTheScopeEnds)
{
    if (!allocatorControl())
        GTEST_SKIP() << "the allocator is not jemalloc";
    const unsigned before = threadArena();
    {
        const TMBLargeDocumentMemory memory(TMBLargeDocumentMemory::largeDocumentBytes);
        ASSERT_TRUE(memory.active());
        EXPECT_NE(threadArena(), before);
    }
    EXPECT_EQ(threadArena(), before);
    // A second large document reuses the arena of the first.
    const TMBLargeDocumentMemory first(TMBLargeDocumentMemory::largeDocumentBytes);
    const unsigned arena = threadArena();
    const TMBLargeDocumentMemory second(TMBLargeDocumentMemory::largeDocumentBytes);
    EXPECT_EQ(threadArena(), arena);
}

TEST(LargeDocumentMemoryTest, WhatALargeDocumentFillsLiesInHugePages)
{
    if (!allocatorControl())
        GTEST_SKIP() << "the allocator is not jemalloc";
    const std::string mode = hugePageMode();
    if (mode == "never")
        GTEST_SKIP() << "the kernel gives no huge pages";
    // A document's text arrives in one large block; its parse and map in many small objects.
    struct Filling {
        const char* name;
        std::size_t objectBytes;
    };
    constexpr std::size_t bytes = std::size_t{8} << 20;
    for (const Filling& filling : {Filling{"one block", bytes}, Filling{"small objects", 48}}) {
        SCOPED_TRACE(filling.name);
        const auto fill = [objectBytes = filling.objectBytes] {
            std::vector<std::unique_ptr<char[]>> objects(bytes / objectBytes);
            for (auto& object : objects) {
                object = std::make_unique<char[]>(objectBytes);
                std::memset(object.get(), 1, objectBytes);
            }
            return objects;
        };
        std::vector<std::unique_ptr<char[]>> document;
        {
            const TMBLargeDocumentMemory memory(bytes);
            document = fill();
        }
        EXPECT_GE(hugePageKibibytesAround(document[document.size() / 2].get()), 2048);

        // What is filled after the scope keeps the allocator's usual pages.
        if (mode == "madvise") {
            const std::vector<std::unique_ptr<char[]>> later = fill();
            EXPECT_EQ(hugePageKibibytesAround(later[later.size() / 2].get()), 0);
        }
    }
}

} // namespace
