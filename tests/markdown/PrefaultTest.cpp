#include "TMBCore/markdown/TMBPrefault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

using namespace TMB::Loftra;

// A buffer prefaulted for more than was written into it gives back the end it did not write: every byte
// written stays, the page holding the written end included, and the whole pages after it read as zeros.
TEST(PrefaultTest, ReleasingTheUnwrittenEndKeepsEveryByteWritten)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 8;
    struct Case {
        const char* name;
        std::size_t start; // of the buffer in its pages
        std::size_t written;
    };
    const Case cases[] = {
        {"written to a page's end", 0, 3 * page},
        {"written into a page", 0, 3 * page + 17},
        {"one byte short of a page", 0, 2 * page - 1},
        {"a buffer starting inside a page", 5, 2 * page + 3},
        {"written into the last page", 0, pages * page - 1},
        {"nothing written", 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* pagesStart = static_cast<unsigned char*>(std::aligned_alloc(page, pages * page));
        ASSERT_NE(pagesStart, nullptr);
        unsigned char* buffer = pagesStart + c.start;
        const std::size_t size = pages * page - c.start;
        TMBPrefaultForWriting(buffer, size);
        std::memset(buffer, 0xAB, size);

        TMBReleaseUnwritten(buffer + c.written, size - c.written);
        EXPECT_EQ(std::size_t(std::count(buffer, buffer + c.written, 0xAB)), c.written);
        const std::size_t released = (c.start + c.written + page - 1) / page * page - c.start;
        EXPECT_EQ(std::size_t(std::count(buffer + c.written, buffer + released, 0xAB)), released - c.written)
            << "the page holding the written end keeps its bytes";
        EXPECT_EQ(std::size_t(std::count(buffer + released, buffer + size, 0)), size - released);
        std::free(pagesStart);
    }
}
