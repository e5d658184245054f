// The settings dictionary: presets, merging, colours, logo, chapter order, the persisted form and
// the controls of the publish window.

#include "TMBCore/publish/TMBPublish.h"

#include "support/PublishFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace TMB::Loftra;
using Color = TMB::Graphics::Color;

// The tests pass settings through TMBPublishController in both directions without building a
// publication. setSettings merges a dictionary into the held values, syncControls turns them into
// the texts of the window, readControls parses edited texts back, and notifySettingsChanged hands
// the persisted form to the registered callback. controllerOf titles chapters A, B, C by position,
// whatever their uuid, so titles can show the order even for a chapter that has none.
TMBPublishController controllerOf(const std::vector<std::optional<std::string>>& uuids)
{
    std::vector<TMBPublishChapterInput> inputs;
    char title = 'A';
    for (const auto& uuid : uuids) {
        inputs.push_back(
            {.data = "# " + std::string(1, title) + "\n", .title = std::string(1, title), .url = {}, .uuid = uuid});
        ++title;
    }
    return TMBPublishController(inputs);
}

std::vector<std::string> titles(const TMBPublishController& controller)
{
    std::vector<std::string> result;
    for (const auto& chapter : controller.chapters())
        result.push_back(chapter.title);
    return result;
}

TEST(PublishSettings, PresetRows)
{
    struct Case {
        const char* name;
        const char* preset;
        const char* fontFamily;
        double bodySize, lineSpacing, headingScale, margin;
        Color accent;
    };
    // Sketch is not a known preset: the values come from Report's row, but the name that was asked
    // for is kept as the preset text.
    const Case cases[] = {
        {"proposal", "Proposal", "Serif", 14, 6, 2.4, 64, {0.40, 0.27, 0.18, 1}},
        {"report", "Report", "Sans", 11, 3, 2, 48, {0.16, 0.25, 0.39, 1}},
        {"manual", "Manual", "Sans", 11, 4, 1.8, 52, {0.16, 0.36, 0.33, 1}},
        {"unknown name gives Report's row", "Sketch", "Sans", 11, 3, 2, 48, {0.16, 0.25, 0.39, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBPublishSettings settings = TMBPublishPreset(test.preset);
        EXPECT_EQ(settings.values.size(), 8u); // with the accent colour held apart: nine keys
        EXPECT_EQ(settings.text("preset"), test.preset);
        EXPECT_EQ(settings.text("fontFamily"), test.fontFamily);
        EXPECT_EQ(settings.number("bodySize"), test.bodySize);
        EXPECT_EQ(settings.number("lineSpacing"), test.lineSpacing);
        EXPECT_EQ(settings.number("headingScale"), test.headingScale);
        EXPECT_EQ(settings.number("margin"), test.margin);
        EXPECT_EQ(settings.text("paper"), "A4");
        EXPECT_EQ(settings.text("brand"), "");
        // A preset's accent is compared unrounded: Proposal's green is 0.27 here, while a
        // controller holds 69/255, about 0.2706.
        EXPECT_EQ(settings.accent, test.accent);
    }
    // Whole numbers stay whole; only the heading scales 2.4 and 1.8 are fractions.
    EXPECT_TRUE(TMBPublishPreset("Proposal").values["bodySize"].is_number_integer());
    // number() returns 2 for an integer and for a float alike, so the stored JSON type has to be
    // checked separately.
    EXPECT_TRUE(TMBPublishPreset("Report").values["headingScale"].is_number_integer());
    EXPECT_TRUE(TMBPublishPreset("Manual").values["headingScale"].is_number_float());
}

TEST(PublishSettings, MergeKeepsProposalForMissingKeys)
{
    TMBPublishController controller = controllerOf({"A"});
    // Naming a preset in the dictionary does not load its row. Serif, 14 and 64 are Proposal's
    // values; Report's would be Sans, 11 and 48. Loading a row is the work of presetChanged.
    controller.setSettings({{"preset", "Report"}});
    EXPECT_EQ(controller.settings().text("preset"), "Report");
    EXPECT_EQ(controller.settings().text("fontFamily"), "Serif");
    EXPECT_EQ(controller.settings().number("bodySize"), 14);
    EXPECT_EQ(controller.settings().number("margin"), 64);
    EXPECT_EQ(controller.settings().accent, TMBQuantisedColor({0.40, 0.27, 0.18, 1}));
    EXPECT_EQ(controller.syncControls().preset, "Report");
}

TEST(PublishSettings, AccentColours)
{
    struct Case {
        const char* name;
        nlohmann::json value;
        Color expected;
    };
    // Pairs of hexadecimal digits become 255ths: 1a is 26, 2b is 43 and 3c is 60. In an array, 1.2
    // clamps to 1, -0.1 to 0, and 0.5 × 255 = 127.5 rounds up to 128. A malformed value gives
    // opaque black instead of keeping the earlier accent.
    const Case cases[] = {
        {"hash and six digits", "#1a2b3c", {26 / 255.0, 43 / 255.0, 60 / 255.0, 1}},
        {"digits without the hash", "1a2b3c", {0, 0, 0, 1}},
        {"hash and five digits", "#1a2b3", {0, 0, 0, 1}},
        {"hash without hexadecimal digits", "#zzzzzz", {0, 0, 0, 1}},
        {"two numbers", nlohmann::json::array({0.5, 0.5}), {0, 0, 0, 1}},
        {"components clamped and quantised", nlohmann::json::array({1.2, -0.1, 0.5}), {1, 0, 128 / 255.0, 1}},
        {"a number", 3, {0, 0, 0, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMBPublishController controller = controllerOf({"A"});
        controller.setSettings({{"accentColor", test.value}});
        // accent is optional, so the test must stop here before the lines below dereference it.
        ASSERT_TRUE(controller.settings().accent);
        EXPECT_NEAR(controller.settings().accent->red, test.expected.red, 1e-9);
        EXPECT_NEAR(controller.settings().accent->green, test.expected.green, 1e-9);
        EXPECT_NEAR(controller.settings().accent->blue, test.expected.blue, 1e-9);
    }
}

TEST(PublishSettings, LogoFromBase64)
{
    const std::string png = TMB::Testing::solidPNG(4, 3);
    TMBPublishController controller = controllerOf({"A"});
    controller.setSettings({{"logoBase64", TMBBase64Encode(png)}});
    ASSERT_TRUE(controller.logo());
    EXPECT_EQ(*controller.logo(), png);

    // A missing key and a bad value differ: without logoBase64 the logo stays, while text that
    // cannot be decoded removes it.
    controller.setSettings({{"brand", "no logo key keeps the logo"}});
    EXPECT_TRUE(controller.logo());
    controller.setSettings({{"logoBase64", "not base64!"}});
    EXPECT_FALSE(controller.logo());

    // The logo is put back first, so that the next call has something to remove.
    controller.setSettings({{"logoBase64", TMBBase64Encode(png)}});
    controller.setSettings({{"logoBase64", ""}});
    EXPECT_FALSE(controller.logo()) << "an empty string removes the logo";

    controller.setSettings({{"logoBase64", TMBBase64Encode(png)}});
    // 5 MiB is 5 × 1,048,576 = 5,242,880 bytes, so this payload is one byte over before encoding.
    controller.setSettings({{"logoBase64", TMBBase64Encode(std::string(5'242'881, 'x'))}});
    EXPECT_FALSE(controller.logo()) << "more than 5 MiB removes it";
}

TEST(PublishSettings, ChapterOrder)
{
    TMBPublishController controller = controllerOf({"A", "B", std::nullopt});
    // The second B is ignored, X matches no chapter, and C, which has no uuid to be listed by,
    // follows the listed ones.
    controller.setSettings({{"chapterOrder", {"B", "A", "B", "X"}}});
    EXPECT_EQ(titles(controller), (std::vector<std::string>{"B", "A", "C"}));
    // A value of the wrong type leaves the current order alone and does not restore the original
    // one.
    controller.setSettings({{"chapterOrder", "not an array"}});
    EXPECT_EQ(titles(controller), (std::vector<std::string>{"B", "A", "C"}));
}

TEST(PublishSettings, PersistedForm)
{
    TMBPublishController controller = controllerOf({"A", std::nullopt, "C"});
    // output is not among the persisted keys expected below, while identifier is, in last place.
    controller.setSettings({{"output", "Published"}, {"identifier", "urn:uuid:1"}});
    std::optional<nlohmann::ordered_json> received;
    controller.setSettingsDidChange([&](const nlohmann::ordered_json& persisted) { received = persisted; });
    controller.notifySettingsChanged();
    ASSERT_TRUE(received);
    std::vector<std::string> keys;
    // ordered_json keeps insertion order, so the comparison fixes the order of the keys as well as
    // their names.
    for (const auto& [key, value] : received->items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"preset", "fontFamily", "bodySize", "lineSpacing", "headingScale", "paper",
                                        "margin", "brand", "accentColor", "chapterOrder", "logoBase64", "identifier"}));
    // Without a logo the key is still written, with an empty string, which setSettings reads as no
    // logo.
    EXPECT_EQ((*received)["logoBase64"], "");
    // The middle chapter has no uuid and so cannot be named in the order.
    EXPECT_EQ((*received)["chapterOrder"], nlohmann::ordered_json({"A", "C"}));
    // Proposal's accent in 255ths: 0.40 gives 102, 0.27 gives 68.85 and so 69, 0.18 gives 45.9 and
    // so 46. Alpha is left out.
    EXPECT_EQ((*received)["accentColor"], nlohmann::ordered_json({102 / 255.0, 69 / 255.0, 46 / 255.0}));
}

TEST(PublishSettings, ChoosingAPresetKeepsBrandLogoOrderAndIdentifier)
{
    TMBPublishController controller = controllerOf({"A", "B"});
    controller.setSettings({{"logoBase64", TMBBase64Encode(TMB::Testing::solidPNG(2, 2))},
                            {"chapterOrder", {"B", "A"}},
                            {"identifier", "urn:uuid:0e6e0a6c-1111-4222-8333-444455556666"}});
    TMBPublishControls fields = controller.syncControls();
    // A margin typed by hand, which the preset's own 52 must overwrite.
    fields.margin = "90";
    controller.readControls(fields);
    int notifications = 0;
    // Registered after the set-up calls, so the count covers presetChanged alone.
    controller.setSettingsDidChange([&](const nlohmann::ordered_json&) { ++notifications; });
    // The brand comes from the second argument, the text in the field, and not from the preset's
    // empty brand.
    controller.presetChanged("Manual", "Field brand");
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(controller.settings().number("margin"), 52);
    EXPECT_EQ(controller.settings().text("brand"), "Field brand");
    EXPECT_TRUE(controller.logo());
    EXPECT_EQ(titles(controller), (std::vector<std::string>{"B", "A"}));
    // One book keeps one identity whichever preset it is published under.
    EXPECT_EQ(controller.settings().text("identifier"), "urn:uuid:0e6e0a6c-1111-4222-8333-444455556666");
}

TEST(PublishSettings, Controls)
{
    TMBPublishController controller = controllerOf({"A"});
    controller.setSettings({{"lineSpacing", 2.5}});
    // Whole numbers are shown without a decimal point, fractions with one.
    const TMBPublishControls shown = controller.syncControls();
    EXPECT_EQ(shown.bodySize, "14");
    EXPECT_EQ(shown.lineSpacing, "2.5");
    EXPECT_EQ(shown.margin, "64");
    EXPECT_EQ(shown.fontFamily, "Serif");

    TMBPublishControls edited = shown;
    // Only the leading number counts, so the unit is dropped and 12.5 is stored.
    edited.bodySize = "12.5pt";
    edited.margin = "wide";
    edited.fontFamily = "Sans";
    edited.accent = {1, 0.5, 0, 1};
    controller.readControls(edited);
    EXPECT_EQ(controller.settings().number("bodySize"), 12.5);
    // Reading the controls does not check ranges; a margin outside 44 to 120 is refused when a
    // publication is built.
    EXPECT_EQ(controller.settings().number("margin"), 0) << "a field without a leading number reads 0";
    // A number read from a field is stored as a float even when whole, unlike the integers of a
    // preset.
    EXPECT_TRUE(controller.settings().values["margin"].is_number_float());
    EXPECT_EQ(controller.settings().text("fontFamily"), "Sans");
    EXPECT_EQ(controller.settings().accent, (Color{1, 128 / 255.0, 0, 1}));
}

} // namespace
