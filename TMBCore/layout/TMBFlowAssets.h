#pragma once
// Images and formulas before layout: each capsule of the writing text is resolved to a local picture or
// rendered formula, sized to the width available at its indentation, and its box reserved in the full
// backing with a run delegate, so that line breaking leaves exactly the room the asset is drawn in. An
// asset that cannot be shown becomes a framed text placeholder in the capsule's own font and colour.

#include "TMBCore/formula/TMBFormulaPresentation.h"
#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/platform/graphics/Color.h"
#include "TMBCore/platform/graphics/Image.h"
#include "TMBCore/platform/text/AttributedString.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace TMB::Loftra {

// What reading a picture file gave: the size its header announces (the picture's own size, which the
// layout reserves) and the raster to draw. A picture larger than `maxRasterSide` on a side is kept
// scaled down once, so that painting never scales the full picture; with a background runner the
// raster arrives later, and until then only the size is known.
struct TMBLoadedPicture {
    Graphics::Size size{};
    std::optional<Graphics::Image> raster{};
    bool overPixelLimit = false; // refused before decoding: the header announces more than `maxPixels`
};

// Reads local pictures for the layout, guarded: only regular files (never devices or FIFOs, which could
// block or never end), at most `maxFileBytes`, and only pictures whose header announces at most
// `maxPixels`. Decoded pictures are kept by path, size and modification time, so frames do not reload
// them. The application injects decoders for every format its toolkit reads and a runner that decodes
// off the main thread; the default reads PNG in place.
class TMBLocalImageLoader : public std::enable_shared_from_this<TMBLocalImageLoader> {
public:
    // The pixel size a file's header announces, without decoding; nothing for an unknown format.
    using Probe = std::function<std::optional<Graphics::Size>(std::span<const unsigned char> bytes)>;
    // The picture decoded at `rasterSize` (its own size, or smaller when it is kept scaled down).
    using Decode =
        std::function<std::optional<Graphics::Image>(std::span<const unsigned char> bytes, Graphics::Size rasterSize)>;
    // Runs `work` on another thread, then what it returns on the loader's own thread.
    using Background = std::function<void(std::function<std::function<void()>()> work)>;

    static constexpr std::uint64_t maxFileBytes = 64ull << 20;
    static constexpr double maxPixels = 50e6;
    // Twice the widest page, so a picture stays sharp on a double-density screen and in print.
    static constexpr double maxRasterSide = 2048;
    static constexpr std::size_t cachedPictures = 64;

    TMBLocalImageLoader();
    TMBLocalImageLoader(Probe probe, Decode decode, Background background = nullptr);

    // Nothing for a file that is not a readable picture.
    std::optional<TMBLoadedPicture> load(const std::string& path);
    // Called on the loader's thread each time a raster decoded in the background is ready.
    void setRasterObserver(std::function<void()> observer) { rasterObserver_ = std::move(observer); }

private:
    struct Key {
        std::string path{};
        std::uint64_t size{};
        std::int64_t modifiedSeconds{};
        std::int64_t modifiedNanoseconds{};
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    // A decode that failed is kept as nothing, so a broken file is not decoded on every frame.
    using Entry = std::optional<TMBLoadedPicture>;
    void remember(const Key& key, Entry entry);

    Probe probe_{};
    Decode decode_{};
    Background background_{};
    std::function<void()> rasterObserver_{};
    std::list<std::pair<Key, Entry>> recent_{}; // most recently used first
    std::unordered_map<Key, std::list<std::pair<Key, Entry>>::iterator, KeyHash> cache_{};
};

// The raster size a picture of `size` is kept at: its own, or scaled down to `maxRasterSide` on its
// longer side.
Graphics::Size TMBPictureRasterSize(Graphics::Size size);

// What asset preparation needs of the application: its colours and its picture loader.
struct TMBAssetEnvironment {
    Graphics::SystemColors colors{};
    std::shared_ptr<TMBLocalImageLoader> images{};
};

struct TMBPreparedFlowAsset {
    TMBFlowOwner owner{}; // the item's owner, or the table cell's for an asset in a table
    TMBFlowAsset asset{};
    std::optional<std::string> documentURL{};
    std::optional<std::string> filePath{}; // the resolved local picture; absent for formulas
    // The raster to draw: the picture, the formula's preview or the placeholder.
    std::optional<Graphics::Image> image{};
    std::shared_ptr<const Formula::TMBFormulaPresentation> presentation{};
    double width = 0;
    double ascent = 0;
    double descent = 0;
    double intrinsicWidth = 0;
    double intrinsicAscent = 0;
    double intrinsicDescent = 0;
    std::string placeholder{}; // the placeholder's label when one is shown
    std::string reason{};      // why the asset could not be prepared; empty when it was (also as placeholder)
};

struct TMBAssetFlowBacking {
    Text::AttributedString backing{};
    std::vector<TMBPreparedFlowAsset> assets{}; // in source order
};

// The prepared assets of one owner, those whose source starts inside the owner's, as an index range into
// assets kept in source order: an owner finds its own without looking at every asset of the document.
struct TMBOwnedAssets {
    std::size_t begin = 0;
    std::size_t end = 0;
};
TMBOwnedAssets TMBOwnedAssetsOf(const TMBFlowOwner& owner, const std::vector<TMBPreparedFlowAsset>& prepared);

// Throws std::invalid_argument.
TMBAssetFlowBacking TMBPrepareAssetFlowBacking(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                               const Text::AttributedString& backing, double width,
                                               const std::optional<std::string>& documentURL, double indentStep,
                                               const TMBAssetEnvironment& environment,
                                               TMBBackingCheck check = TMBBackingCheck::compare);

// Whether every asset of an owner was prepared without a reason; throws "Asset native proof ambiguous".
bool TMBFlowAssetsResolved(const TMBFlowOwner& owner, std::span<const TMBFlowAsset> assets,
                           const std::vector<TMBPreparedFlowAsset>& prepared);

// The cell's text with each of its assets fitted to `width` and reserved; updates `prepared` in place.
Text::AttributedString TMBFitCellAssetBacking(const Text::AttributedString& cellBacking, TMBSlice cell,
                                              const TMBFlowOwner& cellOwner, std::span<const TMBFlowAsset> assets,
                                              std::vector<TMBPreparedFlowAsset>& prepared, double width);

// The local file an image destination names (percent decoding undone), resolved against the document's
// file URL for a relative destination; nothing for remote or unresolvable destinations.
std::optional<std::string> TMBResolveImageFile(std::u16string_view destination,
                                               const std::optional<std::string>& documentURL);

} // namespace TMB::Loftra
