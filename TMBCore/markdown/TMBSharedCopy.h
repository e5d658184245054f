// A container that copies of one parse share: the reference definitions and diagnostics of a parse stay
// the same while a keystroke changes one paragraph, so a copy costs one pointer, not one copy of every
// definition, and the copy that is changed first gets a container of its own.

#pragma once

#include <memory>

namespace TMB::Loftra {

// Reads as the const container it holds (an empty one when it holds none).
template <typename Container>
class TMBSharedCopy {
public:
    using value_type = typename Container::value_type;
    using size_type = typename Container::size_type;
    using const_iterator = typename Container::const_iterator;
    using iterator = const_iterator;

    TMBSharedCopy() = default;

    const Container& get() const
    {
        static const Container none;
        return held ? *held : none;
    }
    operator const Container&() const { return get(); }
    bool empty() const { return get().empty(); }
    size_type size() const { return get().size(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    template <typename Key>
    const_iterator find(const Key& key) const
    {
        return get().find(key);
    }

    // The container as this holder's own, to be changed in place; no copy sees the change.
    Container& edited()
    {
        if (!held)
            held = std::make_shared<Container>();
        else if (held.use_count() != 1)
            held = std::make_shared<Container>(*held);
        // Every container is made as a non-const Container; this holder is its only holder now.
        return const_cast<Container&>(*held);
    }

    friend bool operator==(const TMBSharedCopy& a, const TMBSharedCopy& b) { return a.get() == b.get(); }
    friend bool operator==(const TMBSharedCopy& a, const Container& b) { return a.get() == b; }

private:
    std::shared_ptr<const Container> held;
};

} // namespace TMB::Loftra
