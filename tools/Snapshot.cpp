// tmb-snapshot: a picture of the writing page of a Markdown file, for reviewers and the pixel tests (not
// installed). Lays the file out through the real writing presentation and draws it with the same cairo
// drawing the writing page uses.
//
//   tmb-snapshot [--width 680] [--mode writing|cards|focus] [--dark] [--caret N | --select A:B]
//                [--gap 12] [--scale 1] [--fonts fonts.conf] file.md out.png

#include "TMBCore/layout/TMBLayout.h"
#include "TMBCore/layout/TMBPresentationDrawing.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBSession.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using namespace TMB;
using namespace TMB::Loftra;

// Room beside the flow for list numbers that overhang, footnote labels and proposal tags.
constexpr double marginX = 64;
// Space above and below the flow. It is used three times in run: as the layout origin, as the
// starting value of the bottom edge, and once more below the lowest item.
constexpr double marginY = 32;

// Filled by parse and only read by run. The initial values are the defaults for options left out.
// An empty selection leaves the session's own selection alone, and an empty fonts path skips
// loading a font configuration.
struct Options {
    double width = 680;
    double gap = 12;
    double scale = 1;
    TMBWritingMode mode = TMBWritingMode::writing;
    bool dark = false;
    std::optional<TMBSelection> selection;
    std::string fonts;
    std::string input;
    std::string output;
};

// Exits with status 2, apart from the 1 that run and main give for failures while working. Callers
// rely on it not returning: number has no return statement after its call.
[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "tmb-snapshot: " << problem << "\n"
              << "usage: tmb-snapshot [--width 680] [--mode writing|cards|focus] [--dark] [--caret N | --select A:B]"
                 " [--gap 12] [--scale 1] [--fonts fonts.conf] file.md out.png\n";
    std::exit(2);
}

double number(const std::string& text, const char* option)
{
    // The whole text must be a number. For "12px" stod stops after 2 of 4 characters, so it is
    // refused. "inf" and "nan" parse but fail isfinite. Text without a number, or one out of
    // range, throws and ends up at the same usage message.
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value)) {
            return value;
        }
    } catch (const std::exception&) {
    }
    usage(std::string("bad value for ") + option);
}

std::uint64_t offset(const std::string& text, const char* option)
{
    const double value = number(text, option);
    // Reading through number means "1e3" is accepted as 1000, while "2.5" and "-1" are refused
    // here.
    if (value < 0 || value != std::floor(value)) {
        usage(std::string("bad offset for ") + option);
    }
    return static_cast<std::uint64_t>(value);
}

Options parse(int argc, char** argv)
{
    Options options;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        // Captures k by reference, so taking a value also moves the loop past it. With "--width
        // 500 a.md", k goes from 1 to 2 here and the loop continues at 3. The next argument is
        // taken whatever it looks like: "--gap -4" reads -4, which the range check after the loop
        // refuses.
        auto value = [&](const char* option) {
            if (k + 1 >= argc) {
                usage(std::string("missing value for ") + option);
            }
            return std::string(argv[++k]);
        };
        if (argument == "--width") {
            options.width = number(value("--width"), "--width");
        } else if (argument == "--gap") {
            options.gap = number(value("--gap"), "--gap");
        } else if (argument == "--scale") {
            options.scale = number(value("--scale"), "--scale");
        } else if (argument == "--mode") {
            const std::string mode = value("--mode");
            if (mode == "writing") {
                options.mode = TMBWritingMode::writing;
            } else if (mode == "cards") {
                options.mode = TMBWritingMode::cards;
            } else if (mode == "focus") {
                options.mode = TMBWritingMode::focus;
            } else {
                usage("unknown mode " + mode);
            }
        } else if (argument == "--dark") {
            options.dark = true;
        } else if (argument == "--caret") {
            const std::uint64_t caret = offset(value("--caret"), "--caret");
            // A caret is a selection whose two ends are equal. It shares its field with --select,
            // so the later of the two options wins.
            options.selection = TMBSelection{caret, caret};
        } else if (argument == "--select") {
            const std::string range = value("--select");
            // Splits at the first colon: "3:10" gives 3 and 10. An empty side, or a second colon
            // as in "3:4:5", fails in number.
            const std::size_t colon = range.find(':');
            if (colon == std::string::npos) {
                usage("--select takes A:B");
            }
            options.selection =
                TMBSelection{offset(range.substr(0, colon), "--select"), offset(range.substr(colon + 1), "--select")};
        } else if (argument == "--fonts") {
            options.fonts = value("--fonts");
        } else if (!argument.empty() && argument[0] == '-') {
            usage("unknown option " + argument);
        } else {
            files.push_back(argument);
        }
    }
    // Counted after the loop, so options may stand before, between or after the two files.
    if (files.size() != 2) {
        usage("give one Markdown file and one PNG file");
    }
    if (!(options.width > 0) || options.gap < 0 || !(options.scale > 0) || options.scale > 8) {
        usage("width and scale must be positive (scale at most 8), gap not negative");
    }
    options.input = files[0];
    options.output = files[1];
    return options;
}

Graphics::Color darkColor(Graphics::SystemColor color)
{
    switch (color) {
    case Graphics::SystemColor::label:
        return {1, 1, 1, 0.85};
    case Graphics::SystemColor::secondaryLabel:
        return {1, 1, 1, 0.55};
    case Graphics::SystemColor::tertiaryLabel:
        return {1, 1, 1, 0.25};
    case Graphics::SystemColor::controlAccent:
        return {0.04, 0.52, 1, 1};
    case Graphics::SystemColor::systemYellow:
        return {1, 0.84, 0.04, 1};
    case Graphics::SystemColor::textBackground:
        return {0.12, 0.12, 0.12, 1};
    }
    // Reached only by a color without a case above.
    return {1, 1, 1, 1};
}

int run(const Options& options)
{
    // Comes before the session and the layout, so a configuration that fails to load ends the run
    // before the input is opened.
    if (!options.fonts.empty() && !Text::loadFontConfiguration(options.fonts)) {
        std::cerr << "tmb-snapshot: cannot load the font configuration " << options.fonts << "\n";
        return 1;
    }
    std::ifstream file(options.input, std::ios::binary);
    if (!file) {
        std::cerr << "tmb-snapshot: cannot read " << options.input << "\n";
        return 1;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    TMBLoftraSession session(TMBDecodeMarkdownFile(bytes.str()).text);
    session.mode = options.mode;
    if (options.selection) {
        session.selectVisualSet(TMBPlainSelectionSet(*options.selection));
    }
    const Graphics::SystemColors colors =
        options.dark ? Graphics::SystemColors{darkColor, true} : Graphics::defaultSystemColors();
    const std::string url = "file://" + std::filesystem::absolute(options.input).lexically_normal().string();
    const TMBWritingTypography typography = TMBSharedWritingTypography(session, url, nullptr, colors);
    const auto presentation = TMBPrepareWritingPresentation(
        session, typography,
        {.width = options.width,
         .origin = {marginX, marginY},
         .gap = options.gap,
         .environment = {.colors = colors, .images = std::make_shared<TMBLocalImageLoader>()}});
    // Starts at the top margin, so a document without placed items still gets an image 64 high.
    double bottom = marginY;
    for (const auto& placed : presentation->frame.items) {
        if (placed.origin && placed.height) {
            // The largest edge counts, whatever the order of the items. Origins already include
            // the margin: an item at y 32, 20 high with 8 trailing, ends at 60, and the image is
            // 92 high.
            bottom = std::max(bottom, placed.origin->y + *placed.height + placed.trailingSpace +
                                          (placed.codeInset ? TMBCodeInset::below : 0));
        }
    }
    if (presentation->frame.contentHeight) {
        // The content height is counted from the flow's origin, so the margin is added: 100 ends
        // at 132.
        bottom = std::max(bottom, marginY + *presentation->frame.contentHeight);
    }
    for (const auto& placed : presentation->frame.items) {
        if (!placed.reason.empty()) {
            // Only a notice: the image is still written and the status stays 0.
            std::cerr << "tmb-snapshot: item at " << placed.item->projected.begin
                      << " shown as plain text: " << placed.reason << "\n";
        }
    }
    // The size is given unscaled, with the scale passed separately. The default width of 680 gives
    // 808 with both side margins.
    const Graphics::Image image = TMBPresentationImage(*presentation, TMBDefaultPresentationStyle(colors),
                                                       options.width + 2 * marginX, bottom + marginY, options.scale);
    if (!image.writePNG(options.output)) {
        std::cerr << "tmb-snapshot: cannot write " << options.output << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& failure) {
        std::cerr << "tmb-snapshot: " << failure.what() << "\n";
        return 1;
    }
}
