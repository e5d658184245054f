#pragma once
// Image decoding for publishing: whether bytes are an image the system can read, the decoded
// pixels for drawing into the PDF, and the conversion to PNG for the book and the site.

#include "TMBCore/platform/graphics/Image.h"

#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

// Pictures larger than this are refused before their pixels are allocated, so that a small file
// that claims a huge size cannot exhaust memory.
inline constexpr int TMBMaximumImageSide = 20000;
inline constexpr long long TMBMaximumImagePixels = 64LL * 1024 * 1024;

// The decoded picture, or nothing when the bytes are not an image of a format the system reads or
// exceed the pixel limits.
std::optional<Graphics::Image> TMBDecodeImage(std::string_view bytes);
// The picture as PNG bytes (the same pixels always give the same bytes); nothing when it does not decode.
std::optional<std::string> TMBImageAsPNG(std::string_view bytes);
// Decoded pixels as PNG bytes.
std::optional<std::string> TMBRasterAsPNG(const Graphics::Image& image);
bool TMBIsPNGData(std::string_view bytes);
bool TMBIsJPEGData(std::string_view bytes);

} // namespace TMB::Loftra
