// Guarded reading of local pictures. A destination in a document is outside input: it may name a device
// (`/dev/zero` never ends), a FIFO (opening it blocks until a writer comes), a directory or a huge file.
// The file is opened without blocking, checked to be a regular file of bounded size, read whole, and its
// header's pixel count is checked before anything is decoded.

#include "TMBCore/layout/TMBFlowAssets.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace TMB::Loftra {

namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::optional<Graphics::Size> probePNG(std::span<const unsigned char> bytes)
{
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    return Graphics::Size{static_cast<double>(bigEndian32(bytes.data() + 16)),
                          static_cast<double>(bigEndian32(bytes.data() + 20))};
}

std::optional<Graphics::Image> decodePNG(std::span<const unsigned char> bytes)
{
    struct Reader {
        std::span<const unsigned char> bytes;
        std::size_t at = 0;
    } reader{bytes};
    auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
        auto& state = *static_cast<Reader*>(closure);
        if (state.bytes.size() - state.at < length) {
            return CAIRO_STATUS_READ_ERROR;
        }
        std::memcpy(data, state.bytes.data() + state.at, length);
        state.at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    return Graphics::Image::adopt(surface);
}

// Closes a descriptor on every path.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

std::size_t TMBLocalImageLoader::KeyHash::operator()(const Key& key) const
{
    std::size_t hash = std::hash<std::string>()(key.path);
    hash ^= std::hash<std::uint64_t>()(key.size) + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
    hash ^= std::hash<std::int64_t>()(key.modifiedSeconds * 1000000000 + key.modifiedNanoseconds) + (hash << 6);
    return hash;
}

TMBLocalImageLoader::TMBLocalImageLoader() : TMBLocalImageLoader(probePNG, decodePNG) {}

TMBLocalImageLoader::TMBLocalImageLoader(Probe probe, Decode decode)
    : probe_(std::move(probe)), decode_(std::move(decode))
{
}

std::optional<Graphics::Image> TMBLocalImageLoader::load(const std::string& path)
{
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > maxFileBytes) {
        return std::nullopt;
    }
    const Key key{path, static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    if (const auto found = cache_.find(key); found != cache_.end()) {
        recent_.splice(recent_.begin(), recent_, found->second);
        return found->second->second;
    }
    // One byte more than announced shows a file that grew while it was read.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    if (filled != static_cast<std::size_t>(status.st_size)) {
        return std::nullopt;
    }
    bytes.resize(filled);
    const auto announced = probe_ ? probe_(bytes) : std::nullopt;
    if (!announced || !(announced->width > 0) || !(announced->height > 0) ||
        announced->width * announced->height > maxPixels) {
        return std::nullopt;
    }
    auto image = decode_ ? decode_(bytes) : std::nullopt;
    if (!image || image->width() != announced->width || image->height() != announced->height) {
        return std::nullopt;
    }
    recent_.emplace_front(key, *image);
    cache_.emplace(key, recent_.begin());
    if (recent_.size() > cachedPictures) {
        cache_.erase(recent_.back().first);
        recent_.pop_back();
    }
    return image;
}

} // namespace TMB::Loftra
