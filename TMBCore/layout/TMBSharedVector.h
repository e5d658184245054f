#pragma once
// A vector whose copies share one storage until one of them is changed. A frame's placed items and a
// presentation's marks and decorations are read far more often than made, and a presentation that only
// moves the caret is a copy of the previous one with a new selection: sharing makes that copy cost the
// same at ten items as at ten thousand. Reading looks like reading a `std::vector`; every change first
// takes a private copy when the storage is shared.

#include <cstddef>
#include <memory>
#include <vector>

namespace TMB::Loftra {

template <class T>
class TMBSharedVector {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    TMBSharedVector() = default;
    TMBSharedVector(std::vector<T> values) // NOLINT(google-explicit-constructor): a vector is one
        : storage_(std::make_shared<std::vector<T>>(std::move(values)))
    {
    }
    TMBSharedVector(std::initializer_list<T> values) : TMBSharedVector(std::vector<T>(values)) {}

    const std::vector<T>& vector() const { return storage_ ? *storage_ : none(); }
    operator const std::vector<T>&() const { return vector(); } // NOLINT(google-explicit-constructor)

    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    std::size_t size() const { return storage_ ? storage_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t index) const { return (*storage_)[index]; }
    const T& at(std::size_t index) const { return vector().at(index); }
    const T& front() const { return storage_->front(); }
    const T& back() const { return storage_->back(); }
    const T* data() const { return vector().data(); }

    // The storage to change, copied first when another vector shares it.
    std::vector<T>& edit()
    {
        if (!storage_) {
            storage_ = std::make_shared<std::vector<T>>();
        } else if (storage_.use_count() > 1) {
            storage_ = std::make_shared<std::vector<T>>(*storage_);
        }
        return *storage_;
    }
    void push_back(T value) { edit().push_back(std::move(value)); }
    void clear() { storage_.reset(); }
    // Whether two vectors share one storage (then they are equal without comparing elements).
    bool sameStorage(const TMBSharedVector& other) const { return storage_ == other.storage_; }

    friend bool operator==(const TMBSharedVector& a, const TMBSharedVector& b)
    {
        return a.sameStorage(b) || a.vector() == b.vector();
    }

private:
    static const std::vector<T>& none()
    {
        static const std::vector<T> nothing;
        return nothing;
    }

    std::shared_ptr<std::vector<T>> storage_;
};

} // namespace TMB::Loftra
