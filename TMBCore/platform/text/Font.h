#pragma once
// Fonts found through fontconfig: the system font ("sans-serif") and the monospaced system font
// ("monospace") at a size and weight, their bold and italic variants, traits and metrics.

#include <cstdint>
#include <memory>
#include <string>

namespace TMB::Text {

namespace detail {
struct FontInstance;
struct FontAccess;
} // namespace detail

enum class FontWeight {
    regular,
    semibold,
    bold,
};

// Symbolic trait bits, as the layout code tests them.
inline constexpr std::uint32_t italicTrait = 1;
inline constexpr std::uint32_t boldTrait = 2;
inline constexpr std::uint32_t monospaceTrait = 0x400;

// One face of one font file at one size in points. Copies share the face; fonts compare equal when they
// draw the same face at the same size with the same slant.
class Font {
public:
    static Font system(double size, FontWeight weight = FontWeight::regular);
    static Font monospacedSystem(double size, FontWeight weight = FontWeight::regular);
    // The best match fontconfig finds for a family name.
    static Font named(const std::string& family, double size, FontWeight weight = FontWeight::regular);

    // The same face at another size.
    Font withSize(double size) const;
    // The bold face of the family, or this font when the family has none.
    Font bold() const;
    // The italic or oblique face of the family, or this face slanted when the family has none.
    Font italic() const;

    double size() const;
    std::uint32_t traits() const;
    bool isSystemFont() const;
    bool isSyntheticOblique() const;
    std::string familyName() const;
    std::string styleName() const;
    std::string filePath() const;

    // Metrics in points; descent is positive below the baseline, the underline position negative below it.
    double ascent() const;
    double descent() const;
    double leading() const;
    double underlinePosition() const;
    double underlineThickness() const;
    double xHeight() const;
    double capHeight() const;
    bool covers(char32_t codePoint) const;

    const detail::FontInstance& instance() const { return *instance_; }

    friend bool operator==(const Font& a, const Font& b);

private:
    explicit Font(std::shared_ptr<const detail::FontInstance> instance) : instance_(std::move(instance)) {}
    friend struct detail::FontAccess;
    std::shared_ptr<const detail::FontInstance> instance_;
};

// Makes fontconfig read its configuration from this file from now on (the tests pin their fonts this way);
// false when the file cannot be loaded, and then nothing changes.
bool loadFontConfiguration(const std::string& path);

} // namespace TMB::Text
