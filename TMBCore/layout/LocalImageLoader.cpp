// Guarded reading of local pictures. A destination in a document is outside input: it may name a device
// (`/dev/zero` never ends), a FIFO (opening it blocks until a writer comes), a directory or a huge file.
// The file is opened without blocking, checked to be a regular file of bounded size, read whole, and its
// header's pixel count is checked before anything is decoded. A large picture is decoded once at a
// bounded raster size, in the background when the application gives a runner, and kept.

#include "TMBCore/layout/TMBFlowAssets.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace TMB::Loftra {

namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Each byte is widened to 32 unsigned bits before its shift, since a plain byte would be promoted
// to a signed int that a shift by 24 can overflow. The bytes 0, 0, 1, 44 give 256 + 44 = 300.
std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// Reads the announced size without decoding any pixels. The 24 bytes needed are 8 of signature, 4
// of chunk length, 4 of chunk type, then the width at 16 and the height at 20.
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

std::optional<Graphics::Image> scaledTo(const Graphics::Image& image, Graphics::Size size)
{
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    if (image.width() == width && image.height() == height) {
        return image;
    }
    const Graphics::Image scaled = Graphics::Image::create(width, height);
    auto context = scaled.drawingContext();
    // The scale must be set before the source, because cairo fixes a source's placement by the
    // transform in force when it is set. An image 400 wide drawn into 100 gets a factor of 0.25.
    cairo_scale(context.get(), size.width / image.width(), size.height / image.height());
    cairo_set_source_surface(context.get(), image.surface(), 0, 0);
    // The filter belongs to the source pattern, so it has to follow the call that installs that
    // pattern.
    cairo_pattern_set_filter(cairo_get_source(context.get()), CAIRO_FILTER_GOOD);
    cairo_paint(context.get());
    cairo_surface_flush(scaled.surface());
    return scaled;
}

std::optional<Graphics::Image> decodePNG(std::span<const unsigned char> bytes, Graphics::Size rasterSize)
{
    struct Reader {
        std::span<const unsigned char> bytes;
        std::size_t at = 0;
    } reader{bytes};
    auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
        auto& state = *static_cast<Reader*>(closure);
        // `at` never passes the end, so the subtraction cannot wrap; a stream that ends early
        // fails the decode instead of reading past the buffer.
        if (state.bytes.size() - state.at < length) {
            return CAIRO_STATUS_READ_ERROR;
        }
        std::memcpy(data, state.bytes.data() + state.at, length);
        state.at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
    // On failure cairo returns an error surface rather than null, so the status tells the outcome.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    const auto image = Graphics::Image::adopt(surface);
    return image ? scaledTo(*image, rasterSize) : std::nullopt;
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

TMBLocalImageLoader::TMBLocalImageLoader(Probe probe, Decode decode, Background background)
    : probe_(std::move(probe)), decode_(std::move(decode)), background_(std::move(background))
{
}

// The factor is capped at 1, so small pictures are never enlarged. A picture whose longer side is
// four times the limit shrinks to a quarter, and a 1 pixel short side, rounded from 0.25 to 0, is
// held at 1. Both sides must be positive.
Graphics::Size TMBPictureRasterSize(Graphics::Size size)
{
    const double scale = std::min(1.0, TMBLocalImageLoader::maxRasterSide / std::max(size.width, size.height));
    return {std::max(1.0, std::round(size.width * scale)), std::max(1.0, std::round(size.height * scale))};
}

// Newest entries stand at the front of `recent_`, and `cache_` maps each key to its list node. A
// known key has its entry replaced without changing its place, which is how a decoded raster
// succeeds its pending entry.
void TMBLocalImageLoader::remember(const Key& key, Entry entry)
{
    if (const auto found = cache_.find(key); found != cache_.end()) {
        found->second->second = std::move(entry);
        return;
    }
    recent_.emplace_front(key, std::move(entry));
    cache_.emplace(key, recent_.begin());
    if (recent_.size() > cachedPictures) {
        // The map entry goes first, since its key is read from the list node that the next line
        // destroys.
        cache_.erase(recent_.back().first);
        recent_.pop_back();
    }
}

std::optional<TMBLoadedPicture> TMBLocalImageLoader::load(const std::string& path)
{
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    // The checks ask the open descriptor, not the path, so they hold for the very file read below
    // even if the path is replaced meanwhile.
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > maxFileBytes) {
        return std::nullopt;
    }
    // Size and modification time are part of the key, so a file changed in either is read anew.
    const Key key{path, static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    if (const auto found = cache_.find(key); found != cache_.end()) {
        // Splicing moves the node without invalidating the iterator kept in the map. A hit may
        // also be a remembered decode failure or a picture still pending, so neither starts
        // another decode.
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
    // A file announced as 100 bytes has a buffer of 101: growth fills the extra byte and shrinking
    // leaves fewer than 100, and both are refused.
    if (filled != static_cast<std::size_t>(status.st_size)) {
        return std::nullopt;
    }
    bytes.resize(filled);
    const auto announced = probe_ ? probe_(bytes) : std::nullopt;
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!announced || !(announced->width > 0) || !(announced->height > 0)) {
        return std::nullopt;
    }
    if (announced->width * announced->height > maxPixels) {
        return TMBLoadedPicture{.size = *announced, .overPixelLimit = true};
    }
    const Graphics::Size rasterSize = TMBPictureRasterSize(*announced);
    // A decoder that disagrees with the header about the raster's size read something else.
    const auto decode = [decoder = decode_, rasterSize, announced = *announced](
                            const std::vector<unsigned char>& data) -> Entry {
        auto raster = decoder ? decoder(data, rasterSize) : std::nullopt;
        if (!raster || raster->width() != rasterSize.width || raster->height() != rasterSize.height) {
            return std::nullopt;
        }
        return TMBLoadedPicture{.size = announced, .raster = std::move(raster)};
    };
    if (!background_) {
        Entry entry = decode(bytes);
        remember(key, entry);
        return entry;
    }
    const TMBLoadedPicture pending{.size = *announced};
    // Remembered before the job is handed over: a runner that finished at once would otherwise
    // have its raster overwritten by the pending entry.
    remember(key, pending);
    // The job decodes from its own copies and touches no loader state; the function it returns
    // updates the cache, which takes no lock, so that function must not run concurrently with
    // `load`. The weak pointer lets the loader go away first, and the result is then dropped.
    background_([decode, key, data = std::move(bytes), loader = weak_from_this()]() -> std::function<void()> {
        return [key, loader, entry = decode(data)] {
            if (const auto self = loader.lock()) {
                // The entry is stored before the observer is told, so a `load` made from the
                // observer finds it. A failed decode is announced too.
                self->remember(key, entry);
                if (self->rasterObserver_) {
                    self->rasterObserver_();
                }
            }
        };
    });
    return pending;
}

} // namespace TMB::Loftra
