/*
 * Finds fonts through fontconfig, opens them with FreeType, and prepares them for HarfBuzz to
 * measure and cairo to draw. A request goes from a family, weight and slant to a face, then with a
 * size and slant flags to a shared instance, which a Font wraps. One process-wide registry caches
 * each step behind a single mutex, along with the fallback faces found for code points a font
 * lacks. Loading another configuration empties those caches, while fonts already made keep their
 * old faces through shared pointers.
 */
#include "TMBCore/platform/text/Font.h"

#include "TMBCore/platform/text/TextInternal.h"

#include <cairo-ft.h>
#include <hb-ft.h>
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace TMB::Text {

using namespace detail;

namespace {

// Both names are generic aliases, which the fontconfig configuration turns into real families.
constexpr const char* systemFamily = "sans-serif";
constexpr const char* monospacedFamily = "monospace";
// The slant of a synthetic oblique: the horizontal shift per unit of height, as fontconfig synthesises it.
constexpr double syntheticObliqueShear = 0.2;

// Ties the FreeType library to the registry's lifetime. It cannot be copied, because two
// destructors would then release the same library.
struct FreeTypeLibrary {
    FT_Library library = nullptr;
    FreeTypeLibrary()
    {
        if (FT_Init_FreeType(&library) != 0) {
            throw std::runtime_error("FreeType could not be initialised");
        }
    }
    ~FreeTypeLibrary() { FT_Done_FreeType(library); }
    FreeTypeLibrary(const FreeTypeLibrary&) = delete;
    FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
};

// Maps to fontconfig's own scale, where regular is 80, demibold 180 and bold 200; bold() and
// traits() compare against the same scale.
int fontconfigWeight(FontWeight weight)
{
    switch (weight) {
    case FontWeight::regular:
        return FC_WEIGHT_REGULAR;
    case FontWeight::semibold:
        return FC_WEIGHT_DEMIBOLD;
    case FontWeight::bold:
        return FC_WEIGHT_BOLD;
    }
    return FC_WEIGHT_REGULAR;
}

std::string patternString(const FcPattern* pattern, const char* object)
{
    // The characters belong to the pattern, so they are copied into the returned string. A missing
    // property reads as an empty string.
    FcChar8* value = nullptr;
    return FcPatternGetString(pattern, object, 0, &value) == FcResultMatch ? reinterpret_cast<const char*>(value) : "";
}

int patternInteger(const FcPattern* pattern, const char* object, int fallback)
{
    // fontconfig writes the value only when it finds one, so the fallback survives a missing
    // property.
    int value = fallback;
    FcPatternGetInteger(pattern, object, 0, &value);
    return value;
}

// Fonts, faces and fallback lists, shared by the whole process and dropped when the configuration changes.
class FontRegistry {
public:
    // The registry is built on first use, and the language makes that happen once even when
    // several threads arrive together.
    static FontRegistry& shared()
    {
        static FontRegistry registry;
        return registry;
    }

    std::shared_ptr<const FontFace> match(const std::string& family, int weight, int slant)
    {
        // The mutex is not recursive: the private helpers called from here rely on it being held
        // and must not lock it again.
        std::lock_guard lock(mutex_);
        // The key is what was asked for, not what was found, so several requests can lead to one
        // face.
        const auto key = std::make_tuple(family, weight, slant);
        if (auto found = matches_.find(key); found != matches_.end()) {
            return found->second;
        }
        PatternHandle pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
        FcPatternAddInteger(pattern.get(), FC_SLANT, slant);
        // fontconfig expects both substitutions before a match: the first applies the
        // configuration's rules, such as aliases, and the second fills in the properties still
        // unset.
        FcConfigSubstitute(config(), pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        // This returns the nearest font, which may be of another family, weight or slant. Callers
        // that need a particular one compare the face they get, as bold() and italic() do.
        PatternHandle matched(FcFontMatch(config(), pattern.get(), &result));
        if (!matched) {
            throw std::runtime_error("fontconfig found no font for " + family);
        }
        auto face = faceFor(matched.get());
        matches_.emplace(key, face);
        return face;
    }

    std::shared_ptr<const FontInstance> instance(std::shared_ptr<const FontFace> face, double size, bool oblique,
                                                 bool system)
    {
        // Refusing NaN also protects the cache: it compares unordered with every number, and the
        // size is part of a map key that needs a strict order.
        if (!std::isfinite(size) || size < 0) {
            throw std::invalid_argument("font size must be finite and not negative");
        }
        std::lock_guard lock(mutex_);
        // The face's address can serve as a key because the cached instance holds the face, so the
        // address is not reused while the entry exists. It is taken before the face is moved away
        // below. At size 10 an oblique instance shifts a point 10 above the baseline 2 to the
        // right.
        const auto key = std::make_tuple(face.get(), size, oblique, system);
        if (auto found = instances_.find(key); found != instances_.end()) {
            return found->second;
        }
        auto made = std::make_shared<FontInstance>();
        made->face = std::move(face);
        made->size = size;
        made->syntheticOblique = oblique;
        made->systemFont = system;
        // cairo's font space has y downwards, so a slant to the right shifts x by −shear·y.
        cairo_matrix_init(&made->fontMatrix, size, 0, oblique ? -syntheticObliqueShear * size : 0, size, 0, 0);
        // An instance of size 0 keeps its scaled font unset, so code that uses the scaled font
        // must allow for that.
        if (size > 0) {
            cairo_matrix_t identity;
            cairo_matrix_init_identity(&identity);
            Graphics::CairoFontOptionsHandle options(fontOptions());
            made->scaledFont.reset(
                cairo_scaled_font_create(made->face->cairoFace.get(), &made->fontMatrix, &identity, options.get()));
            if (cairo_scaled_font_status(made->scaledFont.get()) != CAIRO_STATUS_SUCCESS) {
                throw std::runtime_error("cairo could not scale " + made->face->path);
            }
        }
        // Stored only after cairo has accepted the font, so a failure is not cached.
        instances_.emplace(key, made);
        return made;
    }

    // The first face after `primary` in fontconfig's order that covers the code point; with `colour`, the
    // first colour face that does.
    std::optional<std::shared_ptr<const FontFace>> fallback(const FontFace& primary, char32_t codePoint, bool colour)
    {
        std::lock_guard lock(mutex_);
        // The key uses the file and index, and colour is part of it because the two searches can
        // give different answers for one code point.
        const auto key = std::make_tuple(primary.path, primary.index, codePoint, colour);
        if (auto found = fallbacks_.find(key); found != fallbacks_.end()) {
            return found->second;
        }
        // The sorted list is built once per primary face and then serves every code point and both
        // kinds of search.
        auto [entry, inserted] = fallbackLists_.try_emplace(std::make_pair(primary.path, primary.index));
        if (inserted) {
            entry->second = sortedFaces(primary);
        }
        std::optional<std::shared_ptr<const FontFace>> face;
        for (const auto& candidate : entry->second) {
            FcBool hasColour = FcFalse;
            if (colour && (FcPatternGetBool(candidate.first, FC_COLOR, 0, &hasColour) != FcResultMatch || !hasColour)) {
                continue;
            }
            if (FcCharSetHasChar(candidate.second, codePoint)) {
                // Candidates are tested through their fontconfig patterns alone; only the one
                // chosen has its file opened.
                face = faceFor(candidate.first);
                break;
            }
        }
        // An empty answer is stored too, so a code point no font covers does not walk the whole
        // list again.
        fallbacks_.emplace(key, face);
        return face;
    }

    bool load(const std::string& path)
    {
        // The new configuration is built completely before the lock is taken. A failure returns
        // early, leaving the current configuration and caches in use, and other threads can go on
        // finding fonts meanwhile.
        FontConfigHandle loaded(FcConfigCreate());
        if (!loaded || !FcConfigParseAndLoad(loaded.get(), reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue) ||
            !FcConfigBuildFonts(loaded.get())) {
            return false;
        }
        std::lock_guard lock(mutex_);
        // All of these hold answers from the old configuration and must go in the same locked step
        // that replaces it, or later requests would mix the two.
        matches_.clear();
        instances_.clear();
        fallbackLists_.clear();
        fallbacks_.clear();
        faces_.clear();
        config_ = std::move(loaded);
        return true;
    }

    FT_Library freeType() { return freeType_.library; }

    // The caller owns the result and must destroy it. Scaled fonts and selectFont both take their
    // options from here, so glyphs are measured and drawn under the same settings; with hinting
    // off, metrics are not rounded to whole pixels.
    static cairo_font_options_t* fontOptions()
    {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        return options;
    }

private:
    // Until a configuration has been loaded, fontconfig's current one is used.
    FcConfig* config() { return config_ ? config_.get() : FcConfigGetCurrent(); }

    std::vector<std::pair<FcPattern*, FcCharSet*>> sortedFaces(const FontFace& primary)
    {
        PatternHandle pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(primary.family.c_str()));
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, primary.weight);
        FcPatternAddInteger(pattern.get(), FC_SLANT, primary.slant);
        FcConfigSubstitute(config(), pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        // Trimming is off, because it would drop fonts whose characters earlier ones already
        // cover, and a colour font can be among those. The set is stored because the returned
        // patterns and character sets point into it.
        sortedSets_.emplace_back(FcFontSort(config(), pattern.get(), FcFalse, nullptr, &result));
        std::vector<std::pair<FcPattern*, FcCharSet*>> faces;
        if (const FcFontSet* set = sortedSets_.back().get()) {
            for (int i = 0; i < set->nfont; ++i) {
                FcCharSet* charset = nullptr;
                // Fonts without a character set cannot be tested for coverage and are left out, as
                // is every face from the primary's own file.
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch &&
                    patternString(set->fonts[i], FC_FILE) != primary.path) {
                    faces.emplace_back(set->fonts[i], charset);
                }
            }
        }
        return faces;
    }

    std::shared_ptr<const FontFace> faceFor(const FcPattern* matched)
    {
        const std::string path = patternString(matched, FC_FILE);
        const int index = patternInteger(matched, FC_INDEX, 0);
        // Different requests often match the same file; this key makes them share one opened face.
        const auto key = std::make_pair(path, index);
        if (auto found = faces_.find(key); found != faces_.end()) {
            return found->second;
        }
        auto face = std::make_shared<FontFace>();
        face->path = path;
        face->index = index;
        face->family = patternString(matched, FC_FAMILY);
        face->style = patternString(matched, FC_STYLE);
        face->weight = patternInteger(matched, FC_WEIGHT, FC_WEIGHT_REGULAR);
        face->slant = patternInteger(matched, FC_SLANT, FC_SLANT_ROMAN);
        face->monospace = patternInteger(matched, FC_SPACING, FC_PROPORTIONAL) >= FC_MONO;
        FT_Face ftFace = nullptr;
        if (FT_New_Face(freeType(), path.c_str(), index, &ftFace) != 0) {
            throw std::runtime_error("FreeType could not open " + path);
        }
        // Handed over at once, so that a later exception releases the FreeType face.
        face->ftFace.reset(ftFace);
        // A face that reports no units per em, as bitmap fonts may, is treated as having 1000, so
        // later scaling does not divide by zero.
        face->unitsPerEm = ftFace->units_per_EM > 0 ? ftFace->units_per_EM : 1000;
        // HarfBuzz reads the tables through FreeType and positions with its own OpenType functions, at
        // 64 steps per font unit.
        hb_face_t* tables = hb_ft_face_create_referenced(ftFace);
        // The font keeps its own reference to the HarfBuzz face, so the local one is dropped next.
        face->hbFont.reset(hb_font_create(tables));
        hb_face_destroy(tables);
        // In a face of 1000 units the scale is 64000, so an advance of 500 units reads as 32000;
        // values from HarfBuzz are divided by 64 to return to font units.
        const int scale = static_cast<int>(face->unitsPerEm) * 64;
        hb_font_set_scale(face->hbFont.get(), scale, scale);
        face->ascender = ftFace->ascender;
        // FreeType gives the descender as negative below the baseline; here it is kept as a
        // positive distance.
        face->descender = -static_cast<double>(ftFace->descender);
        // The height runs from baseline to baseline. With ascender 800, descender 200 and height
        // 1100 the gap is 100; a height of 900 would give -100 and is raised to 0.
        face->lineGap = std::max(0.0, static_cast<double>(ftFace->height) - face->ascender - face->descender);
        face->underlinePosition = ftFace->underline_position;
        face->underlineThickness = ftFace->underline_thickness;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2));
        // The two heights exist in the OS/2 table only from its version 2 on. Otherwise they are
        // measured from the letters x and H, which needs the HarfBuzz font and its scale set
        // above.
        if (os2 && os2->version >= 2 && os2->sxHeight > 0) {
            face->xHeight = os2->sxHeight;
            face->capHeight = os2->sCapHeight;
        } else {
            face->xHeight = glyphTop(*face, 'x');
            face->capHeight = glyphTop(*face, 'H');
        }
        // Stays 0, the missing glyph, when the font has no space.
        hb_codepoint_t space = 0;
        hb_font_get_nominal_glyph(face->hbFont.get(), ' ', &space);
        face->spaceGlyph = space;
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(matched, FC_CHARSET, 0, &charset) == FcResultMatch) {
            // The set belongs to the pattern, so the face takes a reference of its own.
            face->charset.reset(FcCharSetCopy(charset));
        }
        face->cairoFace.reset(FT_HAS_COLOR(ftFace) ? colourCairoFace(path, index) : outlineCairoFace(path, index));
        faces_.emplace(key, face);
        return face;
    }

    static cairo_font_face_t* outlineCairoFace(const std::string& path, int index)
    {
        PatternHandle cairoPattern(FcPatternCreate());
        // The pattern names a file and an index, so cairo opens exactly this face and does not
        // match a family again.
        FcPatternAddString(cairoPattern.get(), FC_FILE, reinterpret_cast<const FcChar8*>(path.c_str()));
        FcPatternAddInteger(cairoPattern.get(), FC_INDEX, index);
        FcPatternAddBool(cairoPattern.get(), FC_HINTING, FcFalse);
        return cairo_ft_font_face_create_for_pattern(cairoPattern.get());
    }

    // cairo 1.16 loads the glyphs of a face made from a fontconfig pattern without FT_LOAD_COLOR, so the
    // colour bitmaps of an emoji font come out empty. A colour font therefore gets a FreeType face of its
    // own for cairo (cairo sizes it while drawing, so it cannot be the one HarfBuzz reads), loaded with
    // colour and released together with the cairo face.
    cairo_font_face_t* colourCairoFace(const std::string& path, int index)
    {
        FT_Face ftFace = nullptr;
        if (FT_New_Face(freeType(), path.c_str(), index, &ftFace) != 0) {
            throw std::runtime_error("FreeType could not open " + path);
        }
        cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(ftFace, FT_LOAD_COLOR | FT_LOAD_NO_HINTING);
        // cairo tells user data apart by the address of the key, so the key must be static.
        static const cairo_user_data_key_t ownedFace{};
        if (cairo_font_face_set_user_data(cairoFace, &ownedFace, ftFace,
                                          [](void* owned) { FT_Done_Face(static_cast<FT_Face>(owned)); }) !=
            CAIRO_STATUS_SUCCESS) {
            // The cairo face goes first because it still refers to the FreeType face.
            cairo_font_face_destroy(cairoFace);
            FT_Done_Face(ftFace);
            throw std::runtime_error("cairo could not keep the colour face of " + path);
        }
        return cairoFace;
    }

    // The top of a glyph's outline in font units, for fonts whose tables give no x-height or cap height.
    static double glyphTop(const FontFace& face, char32_t codePoint)
    {
        hb_codepoint_t glyph = 0;
        hb_glyph_extents_t extents{};
        if (!hb_font_get_nominal_glyph(face.hbFont.get(), codePoint, &glyph) ||
            !hb_font_get_glyph_extents(face.hbFont.get(), glyph, &extents)) {
            // A missing glyph or missing extents give 0, which then stands as the face's height.
            return 0;
        }
        return extents.y_bearing / 64.0;
    }

    std::mutex mutex_;
    // Declared before the maps so that it is destroyed after them: faces released by the maps
    // still need the library.
    FreeTypeLibrary freeType_;
    FontConfigHandle config_;
    std::map<std::pair<std::string, int>, std::shared_ptr<const FontFace>> faces_;
    std::map<std::tuple<std::string, int, int>, std::shared_ptr<const FontFace>> matches_;
    std::map<std::tuple<const FontFace*, double, bool, bool>, std::shared_ptr<const FontInstance>> instances_;
    std::map<std::pair<std::string, int>, std::vector<std::pair<FcPattern*, FcCharSet*>>> fallbackLists_;
    // Owns the patterns and character sets that the fallback lists refer to by plain pointer.
    std::vector<FontSetHandle> sortedSets_;
    // The answer for each face and code point once found, since fallback lists can be long.
    std::map<std::tuple<std::string, int, char32_t, bool>, std::optional<std::shared_ptr<const FontFace>>> fallbacks_;
};

// Fonts get their instance here, so two requests with the same face, size and flags share one
// while the cache holds it.
Font makeFont(std::shared_ptr<const FontFace> face, double size, bool oblique, bool system)
{
    return FontAccess::make(FontRegistry::shared().instance(std::move(face), size, oblique, system));
}

} // namespace

Font Font::system(double size, FontWeight weight)
{
    return makeFont(FontRegistry::shared().match(systemFamily, fontconfigWeight(weight), FC_SLANT_ROMAN), size, false,
                    true);
}

Font Font::monospacedSystem(double size, FontWeight weight)
{
    return makeFont(FontRegistry::shared().match(monospacedFamily, fontconfigWeight(weight), FC_SLANT_ROMAN), size,
                    false, true);
}

Font Font::named(const std::string& family, double size, FontWeight weight)
{
    // The system flag stays false even when the name given is a generic alias, so such a font
    // differs from the one system() returns.
    return makeFont(FontRegistry::shared().match(family, fontconfigWeight(weight), FC_SLANT_ROMAN), size, false, false);
}

Font Font::withSize(double newSize) const
{
    return makeFont(instance_->face, newSize, instance_->syntheticOblique, instance_->systemFont);
}

Font Font::bold() const
{
    const FontFace& face = *instance_->face;
    if (face.weight >= FC_WEIGHT_BOLD) {
        return *this;
    }
    auto boldFace = FontRegistry::shared().match(face.family, FC_WEIGHT_BOLD, face.slant);
    // The nearest match may come from another family or be no heavier, and then the font is
    // returned unchanged; no bold is synthesised. A regular face of 80 whose family goes up only
    // to 180 still gets the 180 face.
    if (boldFace->family != face.family || boldFace->weight <= face.weight) {
        return *this;
    }
    return makeFont(boldFace, instance_->size, instance_->syntheticOblique, instance_->systemFont);
}

Font Font::italic() const
{
    const FontFace& face = *instance_->face;
    if (face.slant != FC_SLANT_ROMAN || instance_->syntheticOblique) {
        return *this;
    }
    auto italicFace = FontRegistry::shared().match(face.family, face.weight, FC_SLANT_ITALIC);
    // A real oblique face is accepted as well as an italic one, and then needs no synthetic slant.
    // Without either, the same face is slanted through its font matrix.
    if (italicFace->family == face.family && italicFace->slant != FC_SLANT_ROMAN) {
        return makeFont(italicFace, instance_->size, false, instance_->systemFont);
    }
    return makeFont(instance_->face, instance_->size, true, instance_->systemFont);
}

double Font::size() const
{
    return instance_->size;
}

std::uint32_t Font::traits() const
{
    const FontFace& face = *instance_->face;
    std::uint32_t traits = 0;
    // A synthetic slant counts as italic, and semibold already counts as bold, so the traits
    // describe the look and not the exact face.
    if (face.slant != FC_SLANT_ROMAN || instance_->syntheticOblique) {
        traits |= italicTrait;
    }
    if (face.weight >= FC_WEIGHT_DEMIBOLD) {
        traits |= boldTrait;
    }
    if (face.monospace) {
        traits |= monospaceTrait;
    }
    return traits;
}

bool Font::isSystemFont() const
{
    return instance_->systemFont;
}

bool Font::isSyntheticOblique() const
{
    return instance_->syntheticOblique;
}

std::string Font::familyName() const
{
    return instance_->face->family;
}

std::string Font::styleName() const
{
    return instance_->face->style;
}

std::string Font::filePath() const
{
    return instance_->face->path;
}

double Font::ascent() const
{
    // Faces keep their metrics in font units and are shared by all sizes; this and the metrics
    // below are scaled when read.
    return instance_->face->ascender * instance_->unitScale();
}

double Font::descent() const
{
    return instance_->face->descender * instance_->unitScale();
}

double Font::leading() const
{
    return instance_->face->lineGap * instance_->unitScale();
}

double Font::underlinePosition() const
{
    // The sign stays as FreeType gives it, negative below the baseline, unlike descent().
    return instance_->face->underlinePosition * instance_->unitScale();
}

double Font::underlineThickness() const
{
    return instance_->face->underlineThickness * instance_->unitScale();
}

double Font::xHeight() const
{
    return instance_->face->xHeight * instance_->unitScale();
}

double Font::capHeight() const
{
    return instance_->face->capHeight * instance_->unitScale();
}

bool Font::covers(char32_t codePoint) const
{
    // Answers from fontconfig's character set; a face without one covers nothing.
    return instance_->face->charset && FcCharSetHasChar(instance_->face->charset.get(), codePoint);
}

bool operator==(const Font& a, const Font& b)
{
    if (a.instance_ == b.instance_) {
        return true;
    }
    // Faces are compared by address, so a font made before another configuration was loaded is not
    // equal to one made afterwards, even from the same file.
    return a.instance_->face == b.instance_->face && a.instance_->size == b.instance_->size &&
           a.instance_->syntheticOblique == b.instance_->syntheticOblique &&
           a.instance_->systemFont == b.instance_->systemFont;
}

bool loadFontConfiguration(const std::string& path)
{
    return FontRegistry::shared().load(path);
}

namespace detail {

std::optional<Font> fallbackFont(const Font& primary, char32_t codePoint)
{
    // An empty result has two meanings: the primary covers the code point itself, or no other font
    // does.
    if (primary.covers(codePoint)) {
        return std::nullopt;
    }
    const auto& instance = *FontAccess::instanceOf(primary);
    auto face = FontRegistry::shared().fallback(*instance.face, codePoint, false);
    if (!face) {
        return std::nullopt;
    }
    return makeFont(*face, instance.size, instance.syntheticOblique, instance.systemFont);
}

std::optional<Font> colourFont(const Font& primary, char32_t codePoint)
{
    const auto& instance = *FontAccess::instanceOf(primary);
    // The primary's own coverage is not asked, since it may have the character only as a plain
    // outline.
    auto face = FontRegistry::shared().fallback(*instance.face, codePoint, true);
    if (!face) {
        return std::nullopt;
    }
    // The synthetic slant is dropped, so colour glyphs stay upright beside slanted text.
    return makeFont(*face, instance.size, false, instance.systemFont);
}

void selectFont(cairo_t* context, const FontInstance& font)
{
    cairo_set_font_face(context, font.face->cairoFace.get());
    cairo_set_font_matrix(context, &font.fontMatrix);
    // cairo copies the options it is given, so this handle can release them on return.
    Graphics::CairoFontOptionsHandle options(FontRegistry::fontOptions());
    cairo_set_font_options(context, options.get());
}

} // namespace detail

} // namespace TMB::Text
