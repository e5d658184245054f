#pragma once

#include <cstddef>
#include <optional>

namespace TMB::Memory {

// Opening a large document fills megabytes of fresh memory within milliseconds, and each fresh 4 KiB
// page costs a fault: on a virtual machine that shadows the page tables, two, at about 7 µs each. While
// one of these lives, the calling thread allocates from an arena of the allocator whose fresh memory
// is mapped in 2 MiB huge pages, which a large document's session fills densely; the session's memory
// stays there when the scope ends and is released as usual when the document closes. Small documents,
// and processes whose allocator is not jemalloc (sanitizer builds), allocate as before.
class TMBLargeDocumentMemory {
public:
    // Documents from this many bytes on are large: a session holds about ten bytes per byte of Markdown,
    // so theirs fills a huge page or more. (The arena's first huge pages, about 3 MiB more than a
    // process held before, are taken once and serve every large document after.)
    static constexpr std::size_t largeDocumentBytes = (std::size_t{2} << 20) / 10;

    explicit TMBLargeDocumentMemory(std::size_t documentBytes);
    ~TMBLargeDocumentMemory();
    TMBLargeDocumentMemory(const TMBLargeDocumentMemory&) = delete;
    TMBLargeDocumentMemory& operator=(const TMBLargeDocumentMemory&) = delete;

    // Whether this thread now allocates from the huge-page arena.
    bool active() const { return previousArena_.has_value(); }

private:
    std::optional<unsigned> previousArena_;
};

} // namespace TMB::Memory
