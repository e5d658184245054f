#pragma once
// Freeing a presentation the page no longer holds away from the main thread. A replaced presentation can
// be the last holder of a document's worth of placed items and layouts, and freeing them one by one
// takes longer the longer the document; the page hands its last reference to one releasing thread, so a
// typed letter is painted without waiting for the previous state's memory to be returned.

#include "TMBCore/layout/TMBWritingPresentation.h"

#include <memory>

namespace TMB {

// Drops `presentation`: when it is the last reference, the releasing thread frees it; otherwise only the
// reference is dropped here. Freeing touches nothing but the presentation's own objects and the shared
// counts of what it shares, which are safe from any thread.
void TMBReleasePresentation(std::shared_ptr<const Loftra::TMBWritingPresentation>&& presentation);

// Keeps `presentation`, the one a page just replaced, until the event loop turns after the page's pending
// paint, then releases it as above. The key that replaced it may still hold it (to compare, to read the
// old places), and whichever holder lets go last frees it: kept here, that is never the key's own code.
// One is kept at a time: a presentation retired before the event loop turned is released at once.
// Main thread only.
void TMBRetirePresentation(std::shared_ptr<const Loftra::TMBWritingPresentation>&& presentation);

} // namespace TMB
