#pragma once
// A binary search over a block list's children by their sources, which lie in document order. Only the
// children it compares have their sources read, so a moved block is not made to be read.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <cstddef>

namespace TMB::Loftra {

// The index of the first child whose source fails `before` (which holds on a prefix of the children).
template <typename Predicate>
std::size_t TMBFirstChildNotBefore(const TMBBlockList& children, Predicate before)
{
    std::size_t first = 0;
    for (std::size_t count = children.size(); count > 0;) {
        const std::size_t half = count / 2;
        if (before(children.source(first + half))) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

} // namespace TMB::Loftra
