// A value made the first time any thread reads it: the first reader makes it and publishes it through an
// atomic state, readers meanwhile wait for it, and a make that throws leaves it absent for the next reader.

#pragma once

#include <atomic>
#include <cstdint>

namespace TMB::Loftra {

// The states of a value made on first read, held in a std::atomic<std::uint8_t>.
enum TMBMadeOnceState : std::uint8_t { TMBMadeOnceAbsent, TMBMadeOnceMaking, TMBMadeOnceMade };

// Runs `make` unless the value `state` tells of is made, so that it runs once across threads.
template <typename Make>
void TMBMakeOnce(std::atomic<std::uint8_t>& state, const Make& make)
{
    std::uint8_t seen = state.load(std::memory_order_acquire);
    while (seen != TMBMadeOnceMade) {
        if (seen == TMBMadeOnceAbsent) {
            // On failure `seen` holds the state another reader set.
            if (!state.compare_exchange_strong(seen, TMBMadeOnceMaking, std::memory_order_acquire))
                continue;
            try {
                make();
            } catch (...) {
                state.store(TMBMadeOnceAbsent, std::memory_order_release);
                state.notify_all();
                throw;
            }
            state.store(TMBMadeOnceMade, std::memory_order_release);
            state.notify_all();
            return;
        }
        state.wait(TMBMadeOnceMaking, std::memory_order_acquire);
        seen = state.load(std::memory_order_acquire);
    }
}

} // namespace TMB::Loftra
