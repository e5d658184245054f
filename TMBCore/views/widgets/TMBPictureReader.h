#pragma once
// The page's picture loader: the layout's guarded loader (regular files, byte and pixel caps) with Qt's
// image readers behind it, so every format the installed image plugins read shows (PNG, JPEG, GIF, WebP,
// SVG, ...). Sizes come from a file's header; decoding and scaling run on Qt's thread pool.

#include "TMBCore/layout/TMBFlowAssets.h"

#include <memory>

namespace TMB {

enum class TMBPictureDecoding {
    inPlace,    // while the layout waits (printing, tests)
    background, // on the thread pool, the raster handed back on the main thread
};

// A loader whose owner must outlive nothing: a raster that arrives after the loader is gone is dropped.
std::shared_ptr<Loftra::TMBLocalImageLoader> TMBMakePictureLoader(TMBPictureDecoding decoding);

} // namespace TMB
