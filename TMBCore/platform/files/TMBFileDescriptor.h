#pragma once
// An open file descriptor, closed when it goes out of scope or is replaced, and writing through one.

#include <unistd.h>

#include <string_view>
#include <utility>

namespace TMB {

class TMBFileDescriptor {
public:
    explicit TMBFileDescriptor(int descriptor = -1) : descriptor_(descriptor) {}
    TMBFileDescriptor(const TMBFileDescriptor&) = delete;
    TMBFileDescriptor& operator=(const TMBFileDescriptor&) = delete;
    TMBFileDescriptor(TMBFileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    TMBFileDescriptor& operator=(TMBFileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    ~TMBFileDescriptor() { reset(); }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    void reset()
    {
        if (descriptor_ >= 0)
            ::close(std::exchange(descriptor_, -1));
    }

private:
    int descriptor_;
};

// Writes every byte, in pieces, retrying writes a signal interrupted; false with errno set on failure.
bool TMBWriteAll(int descriptor, std::string_view bytes);

} // namespace TMB
