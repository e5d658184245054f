#pragma once
// How far two chunked vectors hold the very same chunks. A vector made from another by taking its chunks
// over (a frame laying out more of a document, the list marks of its presentation) shares them: those
// elements are equal without comparing them.

#include "TMBCore/layout/TMBChunkedVector.h"

#include <algorithm>
#include <cstddef>

namespace TMB::Loftra {

// The leading elements of `a` and `b` that lie in chunks both hold alike.
template <class T, class Traits>
std::size_t TMBSharedChunkPrefix(const TMBChunkedVector<T, Traits>& a, const TMBChunkedVector<T, Traits>& b)
{
    const std::size_t chunks = std::min(a.chunkCount(), b.chunkCount());
    std::size_t shared = 0;
    for (std::size_t c = 0; c < chunks && a.sameChunk(c, b, c); ++c) {
        shared = a.chunk(c).end;
    }
    return shared;
}

} // namespace TMB::Loftra
