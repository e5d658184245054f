// Preparing the assets of a frame: per capsule, the local picture or the rendered formula, or a framed
// placeholder in the capsule's own font and colour when neither can be shown, fitted to the width left at
// the owner's indentation and reserved in the backing with a run delegate. A document without assets costs
// one pass over the items and no copy of the backing.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBFlowAssets.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace TMB::Loftra {

namespace {

using namespace detail;

// The placeholder's padding around its label: 6 points left and right, 4 above and below.
constexpr double placeholderHorizontalPadding = 12;
constexpr double placeholderVerticalPadding = 8;
constexpr double placeholderRasterScale = 2;
constexpr double formulaRasterScale = 2;
// A picture whose header announces more pixels than the loader decodes: the reason and the placeholder's label.
constexpr const char* imageTooLarge = "Image too large to show";

// A placeholder as drawn: its label, font and colours decide every pixel.
struct PlaceholderLook {
    std::string label;
    Text::Font font;
    Graphics::Color foreground;
    Graphics::Color background;
    Graphics::Color frame;

    friend bool operator==(const PlaceholderLook&, const PlaceholderLook&) = default;
};

struct DrawnPlaceholder {
    PlaceholderLook look;
    Graphics::Image image;
    double width = 0;
    double height = 0;
};

// The placeholders drawn last, each kept for its look: every frame prepares every asset of the document,
// and a page shows the same few placeholders many times. A thread keeps its own, since a drawn image is
// read by the thread that draws the page.
constexpr std::size_t keptPlaceholders = 8;
std::vector<DrawnPlaceholder>& drawnPlaceholders()
{
    thread_local std::vector<DrawnPlaceholder> drawn;
    return drawn;
}

// The run delegate that reserves an asset's box in the text, its glyph drawn clear.
Text::Attributes reserved(Text::Attributes attributes, const TMBPreparedFlowAsset& asset)
{
    if (!finite(asset.width) || asset.width <= 0 || !finite(asset.ascent) || asset.ascent < 0 ||
        !finite(asset.descent) || asset.descent < 0 || asset.ascent + asset.descent <= 0) {
        throw std::invalid_argument("Asset native metrics invalid");
    }
    attributes.runDelegate =
        std::make_shared<const Text::RunDelegate>(Text::RunDelegate{asset.width, asset.ascent, asset.descent});
    attributes.foreground = Graphics::Color::clear();
    return attributes;
}

void reserve(Text::AttributedString& text, Text::TextRange range, const TMBPreparedFlowAsset& asset)
{
    text.updateAttributes(range, [&](Text::Attributes& attributes) { attributes = reserved(attributes, asset); });
}

// A prepared asset that takes a box in the text: its capsule and its place among the prepared assets.
struct Reservation {
    std::size_t capsule = 0;
    std::size_t asset = 0;
};

// Capsules further apart than this are reserved by separate walks: the runs between them are left as they
// are, where one walk would rewrite every run of a long document between its first asset and its last.
constexpr std::size_t farApartUnits = 1 << 16;

// Reserves the capsules of `reservations` (sorted, none far from the next) in one walk over the runs from
// the first to the last, where a reservation per capsule would walk them once per asset.
void reserveNear(Text::AttributedString& text, std::span<const Reservation> reservations,
                 const std::vector<TMBPreparedFlowAsset>& assets)
{
    const Text::TextRange touched{reservations.front().capsule, reservations.back().capsule + 1};
    const std::vector<Text::AttributedString::Run> before = text.runs().within(touched);
    std::vector<Text::AttributedString::Run> runs;
    runs.reserve(before.size() + 2 * reservations.size());
    auto next = reservations.begin();
    for (const Text::AttributedString::Run& run : before) {
        std::size_t cursor = run.range.begin;
        for (; next != reservations.end() && next->capsule < run.range.end; ++next) {
            if (cursor < next->capsule) {
                runs.push_back({{cursor, next->capsule}, run.attributes});
            }
            runs.push_back({{next->capsule, next->capsule + 1},
                            std::make_shared<const Text::Attributes>(reserved(*run.attributes, assets[next->asset]))});
            cursor = next->capsule + 1;
        }
        if (cursor < run.range.end) {
            runs.push_back({{cursor, run.range.end}, run.attributes});
        }
    }
    text.replaceAttributeRuns(touched, std::move(runs));
}

void reserveAll(Text::AttributedString& text, std::vector<Reservation> reservations,
                const std::vector<TMBPreparedFlowAsset>& assets)
{
    std::sort(reservations.begin(), reservations.end(),
              [](const Reservation& a, const Reservation& b) { return a.capsule < b.capsule; });
    for (std::size_t first = 0, end = 1; first < reservations.size(); first = end++) {
        while (end < reservations.size() &&
               reservations[end].capsule - reservations[end - 1].capsule <= farApartUnits) {
            ++end;
        }
        reserveNear(text, std::span(reservations).subspan(first, end - first), assets);
    }
}

bool hasRemoteScheme(std::u16string_view destination)
{
    const std::string reference = TMBToUTF8(destination);
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) {
        return false;
    }
    const std::size_t colon = reference.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = reference[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    std::string name = reference.substr(0, colon);
    for (auto& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name != "file";
}

class AssetPreparation {
public:
    AssetPreparation(const TMBFlowOwnerIndex& index, const Text::AttributedString& backing,
                     const std::optional<std::string>& documentURL, const TMBAssetEnvironment& environment)
        : index_(index), backing_(backing), documentURL_(documentURL), environment_(environment)
    {
    }

    TMBPreparedFlowAsset prepare(const TMBFlowOwner& owner, const TMBFlowAsset& asset, double available)
    {
        const TMBSharedText& writing = index_.basis->visual;
        if (asset.visual.end != asset.visual.begin + 1 || asset.visual.end > writing.size() ||
            writing[asset.visual.begin] != TMBObjectReplacement) {
            throw std::invalid_argument("asset must be genuine one-character capsule");
        }
        TMBPreparedFlowAsset prepared{.owner = owner, .asset = asset, .documentURL = documentURL_};
        const Text::TextRange capsule{asset.visual.begin, asset.visual.end};
        if (asset.image) {
            prepared.filePath = TMBResolveImageFile(asset.image->destination, documentURL_);
            const auto picture = prepared.filePath && environment_.images
                                     ? environment_.images->load(*prepared.filePath)
                                     : std::nullopt;
            if (picture && picture->overPixelLimit) {
                prepared.reason = imageTooLarge;
            } else if (!picture || !(picture->size.width > 0) || !(picture->size.height > 0)) {
                prepared.reason = "Local image unresolved or invalid intrinsic size";
            } else {
                // The raster may still be decoding; the box is reserved at the picture's own size meanwhile.
                prepared.image = picture->raster;
                prepared.width = picture->size.width;
                prepared.ascent = picture->size.height;
                prepared.descent = 0;
            }
        } else if (asset.formula) {
            const Text::Attributes& attributes = backing_.attributesAt(capsule.begin);
            if (!attributes.font) {
                throw std::invalid_argument("Formula native font operand absent");
            }
            if (!attributes.foreground) {
                throw std::invalid_argument("Formula native color operand absent");
            }
            // A display formula too wide for its page goes on below at a relation rather than shrink.
            const double wrapWidth =
                owner.kind == TMBBlockKind::mathBlock ? available : std::numeric_limits<double>::infinity();
            prepared.presentation = Formula::TMBFormulaPresentation::presentationWithBody(
                asset.formula->body, {asset.source.begin, asset.source.end - asset.source.begin}, index_.revision,
                *attributes.font, *attributes.foreground, nullptr, wrapWidth);
            if (prepared.presentation) {
                prepared.image = prepared.presentation->rasterPreview(formulaRasterScale);
                const Graphics::Size size = prepared.presentation->image().size();
                prepared.width = size.width;
                prepared.descent = prepared.presentation->baselineFromBottom();
                prepared.ascent = size.height - prepared.descent;
            } else {
                prepared.reason = "Own formula preview unavailable or over budget";
            }
        } else {
            throw std::invalid_argument("Asset capsule has neither image nor formula");
        }
        if (!prepared.reason.empty()) {
            placeholder(prepared, capsule);
        }
        if (prepared.reason.empty()) {
            prepared.intrinsicWidth = prepared.width;
            prepared.intrinsicAscent = prepared.ascent;
            prepared.intrinsicDescent = prepared.descent;
            fit(prepared, available);
        }
        return prepared;
    }

    // A formula a previous frame prepared, taken over at its picture's own size and fitted to `available`.
    // Its presentation keeps the source range and revision it was made for.
    static TMBPreparedFlowAsset carriedOver(const TMBPreparedFlowAsset& earlier, const TMBFlowOwner& owner,
                                            const TMBFlowAsset& asset, double available)
    {
        TMBPreparedFlowAsset prepared = earlier;
        prepared.owner = owner;
        prepared.asset = asset;
        prepared.width = earlier.intrinsicWidth;
        prepared.ascent = earlier.intrinsicAscent;
        prepared.descent = earlier.intrinsicDescent;
        fit(prepared, available);
        return prepared;
    }

private:
    // Shrinks an asset wider than the width left for it, keeping its proportions; a table cell's assets
    // are fitted to their cell later.
    static void fit(TMBPreparedFlowAsset& prepared, double available)
    {
        if (prepared.owner.kind == TMBBlockKind::tableCell) {
            return;
        }
        const double fitted = std::min(available, prepared.width);
        prepared.ascent *= fitted / prepared.width;
        prepared.descent *= fitted / prepared.width;
        prepared.width = fitted;
    }

    void placeholder(TMBPreparedFlowAsset& prepared, Text::TextRange capsule) const
    {
        const Text::Attributes& attributes = backing_.attributesAt(capsule.begin);
        if (!attributes.font || !attributes.foreground) {
            return;
        }
        const char* label = !prepared.asset.image                                    ? "Formula unavailable"
                            : hasRemoteScheme(prepared.asset.image->destination) ? "Remote image"
                            : prepared.reason == imageTooLarge                   ? imageTooLarge
                                                                                 : "Image unavailable";
        auto color = [&](Graphics::SystemColor which) {
            return environment_.colors.resolve ? environment_.colors.resolve(which)
                                               : Graphics::defaultSystemColor(which);
        };
        PlaceholderLook look{.label = label,
                             .font = *attributes.font,
                             .foreground = *attributes.foreground,
                             .background = color(Graphics::SystemColor::textBackground),
                             .frame = color(Graphics::SystemColor::secondaryLabel)};
        std::vector<DrawnPlaceholder>& drawn = drawnPlaceholders();
        auto found = std::find_if(drawn.begin(), drawn.end(),
                                  [&look](const DrawnPlaceholder& candidate) { return candidate.look == look; });
        if (found == drawn.end()) {
            std::optional<DrawnPlaceholder> made = draw(std::move(look));
            if (!made) {
                return;
            }
            if (drawn.size() == keptPlaceholders) {
                drawn.erase(drawn.begin());
            }
            drawn.push_back(std::move(*made));
            found = drawn.end() - 1;
        }
        prepared.image = found->image;
        prepared.placeholder = label;
        prepared.reason.clear();
        prepared.width = found->width;
        prepared.ascent = found->height;
        prepared.descent = 0;
    }

    // The placeholder's frame and label on its background; nothing when the label has no extent.
    static std::optional<DrawnPlaceholder> draw(PlaceholderLook look)
    {
        Text::Attributes labelAttributes;
        labelAttributes.font = look.font;
        labelAttributes.foreground = look.foreground;
        const Text::Line line = Text::makeLine(Text::AttributedString(TMBFromUTF8(look.label), labelAttributes));
        const double w = line.width();
        const double a = line.ascent();
        const double d = line.descent();
        if (!finite(w) || w <= 0 || !finite(a) || !finite(d) || a + d <= 0) {
            return std::nullopt;
        }
        const double width = w + placeholderHorizontalPadding;
        const double height = a + d + placeholderVerticalPadding;
        const Graphics::Image image =
            Graphics::Image::create(static_cast<int>(std::ceil(width * placeholderRasterScale)),
                                    static_cast<int>(std::ceil(height * placeholderRasterScale)));
        {
            auto context = image.drawingContext();
            cairo_t* cr = context.get();
            cairo_scale(cr, placeholderRasterScale, placeholderRasterScale);
            const Graphics::Color background = look.background;
            cairo_set_source_rgba(cr, background.red, background.green, background.blue, background.alpha);
            cairo_paint(cr);
            const Graphics::Color frame = look.frame;
            cairo_set_source_rgba(cr, frame.red, frame.green, frame.blue, frame.alpha);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
            cairo_stroke(cr);
            // The label's baseline stands 4 points plus its descent above the bottom edge.
            line.draw(cr, {placeholderHorizontalPadding / 2, height - (d + placeholderVerticalPadding / 2)});
        }
        return DrawnPlaceholder{.look = std::move(look), .image = image, .width = width, .height = height};
    }

    const TMBFlowOwnerIndex& index_;
    const Text::AttributedString& backing_;
    const std::optional<std::string>& documentURL_;
    const TMBAssetEnvironment& environment_;
};

// The one prepared asset of an owner and asset; nothing when there is none.
const TMBPreparedFlowAsset* findPrepared(const TMBFlowOwner& owner, const TMBFlowAsset& asset,
                                         const std::vector<TMBPreparedFlowAsset>& prepared, const char* ambiguous)
{
    const TMBPreparedFlowAsset* found = nullptr;
    const TMBOwnedAssets owned = TMBOwnedAssetsOf(owner, prepared);
    for (std::size_t k = owned.begin; k < owned.end; ++k) {
        const TMBPreparedFlowAsset& candidate = prepared[k];
        if (candidate.owner == owner && candidate.asset == asset) {
            if (found) {
                throw std::invalid_argument(ambiguous);
            }
            found = &candidate;
        }
    }
    return found;
}

} // namespace

void detail::prepareItemAssets(const TMBFlowOwnerIndex& index, std::size_t first, std::size_t end,
                               const Text::AttributedString& backing, std::vector<TMBPreparedFlowAsset>& assets,
                               double width, const std::optional<std::string>& documentURL, double indentStep,
                               const TMBAssetEnvironment& environment, const CarriedAsset& carried)
{
    const std::size_t earlier = assets.size();
    AssetPreparation preparation(index, backing, documentURL, environment);
    std::size_t i = first;
    const auto prepare = [&](const TMBFlowOwner& owner, const TMBFlowAsset& asset, double available) {
        const TMBPreparedFlowAsset* was = carried && asset.formula ? carried(i, asset, available) : nullptr;
        assets.push_back(was ? AssetPreparation::carriedOver(*was, owner, asset, available)
                             : preparation.prepare(owner, asset, available));
    };
    for (; i < end; ++i) {
        const TMBFlowItem& item = index.items[i];
        if (item.assets.empty() && item.rows.empty()) {
            continue;
        }
        const double indented = width - static_cast<double>(indentedDepth(item, width, indentStep)) * indentStep;
        const double available = indented > 0 ? indented : width;
        for (const auto& asset : item.assets) {
            prepare(item.owner, asset, available);
        }
        for (const auto& row : item.rows) {
            for (const auto& cell : row.cells) {
                for (const auto& asset : cell.assets) {
                    prepare(cell.owner, asset, available);
                }
            }
        }
    }
    // Items follow one another in the source, so the assets of later items go after those already there.
    std::stable_sort(assets.begin() + static_cast<std::ptrdiff_t>(earlier), assets.end(),
                     [](const auto& a, const auto& b) { return a.asset.source.begin < b.asset.source.begin; });
}

void detail::reserveItemAssets(Text::AttributedString& backing, const std::vector<TMBPreparedFlowAsset>& assets,
                               std::size_t first)
{
    std::vector<Reservation> reservations;
    for (std::size_t k = first; k < assets.size(); ++k) {
        if (assets[k].reason.empty()) {
            reservations.push_back({.capsule = assets[k].asset.visual.begin, .asset = k});
        }
    }
    reserveAll(backing, std::move(reservations), assets);
}

TMBAssetFlowBacking TMBPrepareAssetFlowBacking(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                               const Text::AttributedString& backing, double width,
                                               const std::optional<std::string>& documentURL, double indentStep,
                                               const TMBAssetEnvironment& environment, TMBBackingCheck check)
{
    if (!index.matches(session) || !finite(width) || width <= 0 || !finite(indentStep) || indentStep < 0) {
        throw std::invalid_argument("asset preparation operands stale/invalid");
    }
    if (check == TMBBackingCheck::compare && backing.string() != index.basis->visual) {
        throw std::invalid_argument("asset backing differs from actual projection");
    }
    TMBAssetFlowBacking result{.backing = backing};
    detail::prepareItemAssets(index, 0, index.items.size(), result.backing, result.assets, width, documentURL,
                              indentStep, environment);
    detail::reserveItemAssets(result.backing, result.assets, 0);
    if (!index.matches(session)) {
        throw std::invalid_argument("Asset source changed during preparation");
    }
    return result;
}

TMBOwnedAssets TMBOwnedAssetsOf(const TMBFlowOwner& owner, const std::vector<TMBPreparedFlowAsset>& prepared)
{
    const auto startsBefore = [](const TMBPreparedFlowAsset& asset, std::uint64_t offset) {
        return asset.asset.source.begin < offset;
    };
    const auto first = std::lower_bound(prepared.begin(), prepared.end(), owner.source.begin, startsBefore);
    const auto last = std::lower_bound(first, prepared.end(), owner.source.end, startsBefore);
    return {.begin = static_cast<std::size_t>(first - prepared.begin()),
            .end = static_cast<std::size_t>(last - prepared.begin())};
}

bool TMBFlowAssetsResolved(const TMBFlowOwner& owner, std::span<const TMBFlowAsset> assets,
                           const std::vector<TMBPreparedFlowAsset>& prepared)
{
    if (assets.empty()) {
        return true;
    }
    if (prepared.empty()) {
        return false;
    }
    for (const auto& asset : assets) {
        const TMBPreparedFlowAsset* found = findPrepared(owner, asset, prepared, "Asset native proof ambiguous");
        if (!found || !found->reason.empty()) {
            return false;
        }
    }
    return true;
}

Text::AttributedString TMBFitCellAssetBacking(const Text::AttributedString& cellBacking, TMBSlice cell,
                                              const TMBFlowOwner& cellOwner, std::span<const TMBFlowAsset> assets,
                                              std::vector<TMBPreparedFlowAsset>& prepared, double width)
{
    if (cell.end < cell.begin || cellBacking.length() != cell.end - cell.begin || !finite(width) || width <= 0) {
        throw std::invalid_argument("cell asset operands invalid");
    }
    Text::AttributedString fitted = cellBacking;
    for (const auto& asset : assets) {
        const TMBPreparedFlowAsset* found = findPrepared(cellOwner, asset, prepared, "cell asset occurrence ambiguous");
        if (!found || !found->reason.empty() || asset.visual.end != asset.visual.begin + 1 ||
            asset.visual.begin < cell.begin || asset.visual.end > cell.end) {
            throw std::invalid_argument("cell asset native proof absent");
        }
        auto& entry = prepared[static_cast<std::size_t>(found - prepared.data())];
        const double w = std::min(entry.intrinsicWidth, width);
        entry.width = w;
        entry.ascent = entry.intrinsicAscent * w / entry.intrinsicWidth;
        entry.descent = entry.intrinsicDescent * w / entry.intrinsicWidth;
        const std::size_t at = asset.visual.begin - cell.begin;
        reserve(fitted, {at, at + 1}, entry);
    }
    return fitted;
}

} // namespace TMB::Loftra
