// Heading slugs: the slug of one text, and the unique anchors of a document's headings.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace TMB::Loftra;

namespace {

// Checks how a heading's text becomes a slug and how slugs are kept unique within a document.
// slugsOf scans the Markdown and passes text and parse on to TMBHeadingSlugs in the same dialect,
// keeping just the slugs in document order. Fixed tables cover the folding of single texts and the
// counter suffixes, and random headings check uniqueness where collisions are frequent. The
// remaining tests cover the source ranges of the anchors and the ids in the HTML.
std::vector<std::u16string> slugsOf(std::u16string_view markdown, TMBDialect dialect = TMBDialect::writing)
{
    const TMBParseResult parse = TMBBlockAtlas().scan(markdown, dialect);
    std::vector<std::u16string> slugs;
    for (const TMBHeadingAnchor& anchor : TMBHeadingSlugs(markdown, parse, dialect)) {
        slugs.push_back(anchor.slug);
    }
    return slugs;
}

} // namespace

TEST(HeadingSlugsTest, SlugKeepsLettersAndDigitsOfEveryScript)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string slug;
    };
    // Dropped characters leave no hyphen behind, while each space gives one: " a  b " becomes
    // "-a--b-", and an emoji after a space leaves "done-". A text with nothing left falls back to
    // "section". Folding works on whole code points, so the surrogate pair D801 DC00 turns into
    // D801 DC28.
    const Case cases[] = {
        {"empty", u"", u"section"},
        {"ASCII punctuation only", u"?!.,", u"section"},
        {"upper case folds", u"Hello World", u"hello-world"},
        {"hyphen and underscore stay", u"a-b_c", u"a-b_c"},
        {"each space counts", u" a  b ", u"-a--b-"},
        {"tab, line feed and carriage return vanish", u"a\tb\nc\rd", u"abcd"},
        {"diacritic", u"Caf\u00C9", u"caf\u00E9"},
        {"Greek", u"\u03A3\u03BF\u03C6\u03AF\u03B1", u"\u03C3\u03BF\u03C6\u03AF\u03B1"},
        {"sharp s folds to ss", u"Stra\u00DFe", u"strasse"},
        {"Latin-1 signs dropped except ordinals and micro", u"\u00A9\u00AA\u00B5\u00BA\u00BF", u"\u00AA\u03BC\u00BA"},
        {"times and division", u"a\u00D7b\u00F7c", u"abc"},
        {"general punctuation and arrows", u"a\u2014b\u2192c", u"abc"},
        {"ideographic punctuation, iteration marks stay", u"\u3001\u3005\u3006\u3007\u3002", u"\u3005\u3006\u3007"},
        {"fullwidth letters fold, digits stay, punctuation goes", u"\uFF21\uFF11\uFF01", u"\uFF41\uFF11"},
        {"trailing emoji after a space", u"Done \xD83D\xDE00", u"done-"},
        {"private use and unpaired surrogate", std::u16string{u'a', char16_t(0xE000), char16_t(0xD800), u'b'}, u"ab"},
        {"supplementary letter stays", u"\xD801\xDC00", u"\xD801\xDC28"},
        {"variation selector", u"a\uFE0Fb", u"ab"},
        {"tag characters", u"a\xDB40\xDC41", u"a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBHeadingSlug(c.text), c.slug);
    }
}

TEST(HeadingSlugsTest, RepeatedSlugsGetACounterSuffix)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        std::vector<std::u16string> slugs;
    };
    // In the second row the second "Intro" takes intro-1, so "Intro 1", whose own slug is intro-1,
    // becomes intro-1-1 and "Intro-1" becomes intro-1-2. The last heading goes on from intro and
    // gets intro-2. An image adds nothing to the slug, but the spaces around it stay, hence the
    // two hyphens in "em-link-code--end".
    const Case cases[] = {
        {"three intros", u"# Intro\n## Intro\n### Intro\n", {u"intro", u"intro-1", u"intro-2"}},
        {"a heading whose own text gives a taken slug moves on",
         u"# Intro\n# Intro\n# Intro 1\n# Intro-1\n# Intro\n",
         {u"intro", u"intro-1", u"intro-1-1", u"intro-1-2", u"intro-2"}},
        {"a suffixed slug skips one taken by an earlier heading's own text",
         u"# Intro 1\n# Intro\n# Intro\n",
         {u"intro-1", u"intro", u"intro-2"}},
        {"punctuation only", u"# ?\n# !\n", {u"section", u"section-1"}},
        {"empty ATX heading", u"#\n", {u"section"}},
        {"inside quotes and list items, in document order", u"> # A\n- # A\n\n# A\n", {u"a", u"a-1", u"a-2"}},
        {"setext heading with a line break", u"One\nTwo\n===\n", {u"one-two"}},
        {"visible text of inline content", u"# *Em* [link](/x) `code` ![img](/i.png) end\n", {u"em-link-code--end"}},
        {"footnote reference dropped", u"# Word ![i](/i) [^1]\n\n[^1]: note\n", {u"word--"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slugsOf(c.markdown), c.slugs);
    }
}

TEST(HeadingSlugsTest, SlugsOfRandomHeadingsAreUnique)
{
    // Headings made of few pieces collide often, as base slugs and with each other's suffixes.
    const std::u16string pieces[] = {u"a", u" ", u"1", u"-", u"2", u"!"};
    constexpr unsigned seed = 1214;
    std::mt19937 random(seed);
    // Both bounds are inclusive, hence the minus one. How the distribution maps the generator's
    // output is left to the library, so a seed may give other headings elsewhere; the failure
    // message therefore prints the Markdown too.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 50; ++round) {
        std::u16string markdown;
        for (int heading = 0; heading < 40; ++heading) {
            markdown += u"# ";
            for (int count = 0; count < 3; ++count) {
                markdown += pieces[pick(random)];
            }
            markdown += u"\n";
        }
        const std::vector<std::u16string> slugs = slugsOf(markdown);
        // Each heading must give a slug, even one made of spaces and exclamation marks alone.
        ASSERT_EQ(slugs.size(), 40u);
        // A set drops duplicates, so the sizes agree only if no slug occurs twice.
        EXPECT_EQ(std::set<std::u16string>(slugs.begin(), slugs.end()).size(), slugs.size())
            << "seed " << seed << ", round " << round << "\n"
            << TMBToUTF8(markdown);
    }
}

TEST(HeadingSlugsTest, AnchorsCarryTheHeadingBlockSlice)
{
    const std::u16string markdown = u"Title\n=====\n\n## Next\n";
    const TMBParseResult parse = TMBBlockAtlas().scan(markdown, TMBDialect::writing);
    const std::vector<TMBHeadingAnchor> anchors = TMBHeadingSlugs(markdown, parse, TMBDialect::writing);
    ASSERT_EQ(anchors.size(), 2u);
    // The end is exclusive and the slice includes the underline with its line break: 6 + 6 = 12
    // characters. The blank line takes position 12, so the next heading runs from 13 to 21.
    EXPECT_EQ(anchors[0].source, (TMBSlice{0, 12}));
    EXPECT_EQ(anchors[1].source, (TMBSlice{13, 21}));
    EXPECT_EQ(anchors[1].slug, u"next");
}

TEST(HeadingSlugsTest, WriterGivesHeadingIdsInDialectTwoOnly)
{
    const std::u16string markdown = u"# Hello \"World\"\n";
    // The quotation marks are escaped in the visible text but dropped from the id.
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::writing, {}),
              "<h1 id=\"hello-world\">Hello &quot;World&quot;</h1>\n");
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::extended, {}), "<h1>Hello &quot;World&quot;</h1>\n");
    EXPECT_EQ(TMBRenderHTML(markdown, TMBDialect::commonMark, {}), "<h1>Hello &quot;World&quot;</h1>\n");
}
