#include "TMBCore/platform/memory/TMBLargeDocumentMemory.h"
#include "memory/AllocatorStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using TMB::Memory::TMBLargeDocumentMemory;
using TMB::Testing::allocatorControl;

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

// The resident kibibytes of the mappings that hold `objects`: in all, and in huge pages.
struct Residence {
    long kibibytes = 0;
    long inHugePages = 0;
};
Residence residenceOf(const std::vector<std::unique_ptr<char[]>>& objects)
{
    struct Mapping {
        std::uintptr_t begin = 0, end = 0;
        long resident = 0, huge = 0;
    };
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        const auto value = [&line](const char* field) { return std::stol(line.substr(std::strlen(field))); };
        if (line.rfind("Rss:", 0) == 0)
            mappings.back().resident = value("Rss:");
        else if (line.rfind("AnonHugePages:", 0) == 0)
            mappings.back().huge = value("AnonHugePages:");
        else if (const std::size_t dash = line.find('-'); dash != std::string::npos && line.find(' ') > dash)
            mappings.push_back({.begin = std::stoul(line.substr(0, dash), nullptr, 16),
                                .end = std::stoul(line.substr(dash + 1), nullptr, 16)});
    }
    std::set<const Mapping*> holding;
    for (const auto& object : objects) {
        const auto address = reinterpret_cast<std::uintptr_t>(object.get());
        // The mappings are listed in the order of their addresses.
        const auto after =
            std::upper_bound(mappings.begin(), mappings.end(), address,
                             [](std::uintptr_t place, const Mapping& mapping) { return place < mapping.begin; });
        if (after != mappings.begin() && address < std::prev(after)->end)
            holding.insert(&*std::prev(after));
    }
    Residence residence;
    for (const Mapping* mapping : holding) {
        residence.kibibytes += mapping->resident;
        residence.inHugePages += mapping->huge;
    }
    return residence;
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
    // A document's text arrives in one large block; its parse and map in many small objects, in regions
    // the allocator asks for one after the other.
    struct Filling {
        const char* name;
        std::size_t objectBytes;
    };
    constexpr std::size_t bytes = std::size_t{16} << 20;
    std::vector<std::vector<std::unique_ptr<char[]>>> kept; // nothing freed is filled again
    for (const Filling& filling : {Filling{"small objects", 48}, Filling{"one block", bytes}}) {
        SCOPED_TRACE(filling.name);
        const auto fill = [objectBytes = filling.objectBytes] {
            std::vector<std::unique_ptr<char[]>> objects(bytes / objectBytes);
            for (auto& object : objects) {
                object = std::make_unique<char[]>(objectBytes);
                std::memset(object.get(), 1, objectBytes);
            }
            return objects;
        };
        {
            const TMBLargeDocumentMemory memory(bytes);
            kept.push_back(fill());
        }
        const Residence document = residenceOf(kept.back());
        EXPECT_GE(document.kibibytes, static_cast<long>(bytes / 1024));
        // Regions the allocator asked for one by one adjoin: no 4 KiB pages at their seams.
        EXPECT_LE(document.kibibytes - document.inHugePages, 1024);

        // What is filled after the scope keeps the allocator's usual pages.
        if (mode == "madvise") {
            kept.push_back(fill());
            EXPECT_EQ(residenceOf(kept.back()).inHugePages, 0);
        }
    }
}

} // namespace
