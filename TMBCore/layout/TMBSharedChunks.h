#pragma once
// How far two chunked vectors hold the very same chunks. A vector made from another by taking its chunks
// over (a frame laying out more of a document, the list marks of its presentation) shares them: those
// elements are equal without comparing them.

#include "TMBCore/layout/TMBChunkedVector.h"

#include <algorithm>
#include <cstddef>

namespace TMB::Loftra {

// The leading elements of `a` and `b` that lie in chunks both hold. Two chunks are one when their first
// elements are one: no two chunks share storage.
template <class T>
std::size_t TMBSharedChunkPrefix(const TMBChunkedVector<T>& a, const TMBChunkedVector<T>& b)
{
    constexpr std::size_t chunk = TMBChunkedVector<T>::chunkSize;
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t shared = 0;
    while (shared < shorter && &a[shared] == &b[shared]) {
        shared += chunk;
    }
    return std::min(shared, shorter);
}

} // namespace TMB::Loftra
