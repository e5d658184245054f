#pragma once
// An immutable value whose copies share one storage, held through one pointer with the count beside the
// value. A map holds tens of thousands of runs and copies them on every keystroke; a std::shared_ptr
// would take two pointers in each of them where one does.

#include <atomic>
#include <cstddef>
#include <utility>

namespace TMB::Loftra {

template <typename T>
class TMBSharedValue {
public:
    TMBSharedValue() = default;
    explicit TMBSharedValue(T value) : held(new Counted{.value = std::move(value)}) {}
    TMBSharedValue(const TMBSharedValue& other) noexcept : held(other.held)
    {
        if (held)
            held->count.fetch_add(1, std::memory_order_relaxed);
    }
    TMBSharedValue(TMBSharedValue&& other) noexcept : held(std::exchange(other.held, nullptr)) {}
    TMBSharedValue& operator=(TMBSharedValue other) noexcept
    {
        std::swap(held, other.held);
        return *this;
    }
    ~TMBSharedValue()
    {
        // The last owner sees every other owner's writes before it frees the value.
        if (held && held->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete held;
    }

    explicit operator bool() const { return held != nullptr; }
    const T& operator*() const { return held->value; }
    const T* operator->() const { return &held->value; }

private:
    struct Counted {
        std::atomic<std::size_t> count{1};
        const T value;
    };
    Counted* held = nullptr;
};

} // namespace TMB::Loftra
