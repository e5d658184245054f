// A shared immutable value as one holder holds it, with a move of its offsets that is applied only when
// something reads it. Many holders share one value, so a copy costs one pointer; a move only adds to a
// number; the shifted value is made once, by the first reader, also when several threads read it.

#pragma once

#include "TMBCore/markdown/TMBMadeOnce.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace TMB::Loftra {

// `Holder` derives from this and says how to make the shifted value: `std::shared_ptr<const Value>
// madeShifted() const` returns `held` with every offset shifted by `shift`, or for a hold without a value
// (`held` empty) the value it stands for. A `Move` is a number of units, or several that add up alike
// (`+=`, and `Move{}` for no move).
template <typename Value, typename Holder, typename Move = std::int64_t>
class TMBMovedHold {
public:
    std::shared_ptr<const Value> held;
    Move shift{}; // added to every offset of `held` when it is read

    explicit TMBMovedHold(std::shared_ptr<const Value> value = nullptr, Move by = {})
        : held(std::move(value)), shift(by)
    {
    }
    // A copy takes the shifted value where one was made, so it is never made twice.
    TMBMovedHold(const TMBMovedHold& other)
    {
        if (other.madeOnRead())
            held = other.shifted;
        else {
            held = other.held;
            shift = other.shift;
        }
    }
    TMBMovedHold(TMBMovedHold&& other) noexcept
        : held(std::move(other.held)),
          shift(other.shift),
          shifted(std::move(other.shifted)),
          state(other.state.load(std::memory_order_relaxed))
    {
        other.forget();
    }
    TMBMovedHold& operator=(const TMBMovedHold& other)
    {
        if (this != &other)
            *this = TMBMovedHold(other);
        return *this;
    }
    TMBMovedHold& operator=(TMBMovedHold&& other) noexcept
    {
        held = std::move(other.held);
        shift = other.shift;
        shifted = std::move(other.shifted);
        state.store(other.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.forget();
        return *this;
    }

    // Whether reading makes a value: a shifted one, or one the hold stands for without holding it.
    bool pending() const { return !held || !(shift == Move{}); }

    const Value& read() const
    {
        if (!pending())
            return *held;
        TMBMakeOnce(state, [this] { shifted = static_cast<const Holder&>(*this).madeShifted(); });
        return *shifted;
    }

    // The value, shifted, as this hold's own, to be changed in place; no other holder sees the change.
    Value& edit()
    {
        if (pending()) {
            held = madeOnRead() ? std::move(shifted) : static_cast<const Holder&>(*this).madeShifted();
            forget();
        }
        if (held.use_count() != 1)
            held = std::make_shared<Value>(*held);
        // Every value is made as a non-const Value; this hold is its only holder now.
        return const_cast<Value&>(*held);
    }

    // Records a move by `delta`, keeping a shifted value already made as the value held.
    void move(const Move& delta)
    {
        if (madeOnRead()) {
            held = std::move(shifted);
            forget();
        }
        shift += delta;
    }

    // Whether `value` is the value this hold reads, without making it.
    bool holds(const Value& value) const { return held.get() == &value || (madeOnRead() && shifted.get() == &value); }
    // The value a reader made, or none.
    const Value* madeValue() const { return madeOnRead() ? shifted.get() : nullptr; }

private:
    bool madeOnRead() const { return pending() && state.load(std::memory_order_acquire) == TMBMadeOnceMade; }
    void forget()
    {
        shift = {};
        shifted.reset();
        state.store(TMBMadeOnceAbsent, std::memory_order_relaxed);
    }

    // `held` shifted by `shift` (or the value a hold without one stands for), made by the first reader and
    // published through `state`.
    mutable std::shared_ptr<const Value> shifted;
    mutable std::atomic<std::uint8_t> state = TMBMadeOnceAbsent;
};

} // namespace TMB::Loftra
