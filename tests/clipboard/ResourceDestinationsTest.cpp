/*
 * Checks how a session rewrites the destination of a link or image to a local file address, and
 * how it copies and pastes a lone image. A resource is named by its slice in the source, which
 * firstResource finds in the parse result, and the rewritten Markdown comes back as a string.
 * Refusals are compared as values, message included, so changing the wording of an error breaks
 * these tests.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using TMB::Testing::Refusal;
using TMB::Testing::refusalOf;
using TMB::Testing::visible;

namespace {

// The outer slice of the first link or image of `markdown`.
TMBSlice firstResource(const TMBLoftraSession& session)
{
    // Looks only at inlines held directly by the root's own blocks; it does not descend into
    // nested blocks or inlines.
    for (const TMBBlock& block : session.parseResult()->root.children)
        for (const TMBInline& node : block.inlines)
            if (node.kind == TMBInlineKind::link || node.kind == TMBInlineKind::image)
                return node.source;
    return {};
}

// A default `refusal` means the rewrite must succeed. When one is expected, `result` is not
// compared.
struct RewriteCase {
    const char* name;
    std::u16string_view markdown;
    std::u16string_view address;
    std::u16string_view result;
    Refusal refusal;
};

// Must stay above the table: objects in one file are initialized in order, and the table copies
// this one.
const Refusal notAFile = Refusal::invalidArgument("Clipboard resource rewrite requires an absolute file URL");

const RewriteCase rewriteCases[] = {
    {"a link with a title",
     u"[a](b.md \"T\")",
     u"file:///d/b.md",
     u"[a](<file:///d/b.md> \"T\")",
     {}},
    {"an image", u"![i](p.png)", u"file:///d/p.png", u"![i](<file:///d/p.png>)", {}},
    {"a destination with balanced parentheses", u"[a](x(1).md)", u"file:///x", u"[a](<file:///x>)", {}},
    {"localhost is a local file", u"[a](b)", u"file://localhost/d/b", u"[a](<file:///d/b>)", {}},
    {"a path is made canonical", u"[a](b)", u"file:///d/./e//../b", u"[a](<file:///d/b>)", {}},
    {"upper and lower case escapes",
     u"[a](b)",
     u"file:///d/%C3%a9",
     u"[a](<file:///d/%C3%a9>)",
     {}},
    {"angle brackets in the address are escaped", u"[a](b)", u"file:///d/a<b>", u"[a](<file:///d/a\\<b\\>>)", {}},
    {"another host", u"[a](b)", u"file://server/share/b", u"", notAFile},
    {"above the root", u"[a](b)", u"file:///../etc/passwd", u"", notAFile},
    {"an encoded slash", u"[a](b)", u"file:///d/..%2Fetc", u"", notAFile},
    {"an encoded dot segment", u"[a](b)", u"file:///d/%2e%2e/etc", u"", notAFile},
    {"one slash after the scheme", u"[a](b)", u"file:/d/b", u"", notAFile},
    {"a relative path", u"[a](b)", u"d/b", u"", notAFile},
    {"a space", u"[a](b)", u"file:///d/a b", u"", notAFile},
    {"a short escape", u"[a](b)", u"file:///d/%4", u"",
     Refusal::invalidArgument("Clipboard resource rewrite has an invalid URL escape")},
    {"a reference image", u"![i][r]\n\n[r]: p.png", u"file:///p.png", u"",
     Refusal::invalidArgument("Clipboard resource references must first be captured as self-contained inline tokens")},
};

TEST(ResourceDestinations, RewritesOnlyTheDestination)
{
    for (const RewriteCase& test : rewriteCases) {
        SCOPED_TRACE(test.name);
        const TMBLoftraSession session{std::u16string(test.markdown)};
        std::u16string result;
        const Refusal refusal = refusalOf([&] {
            result = session.markdownWithResourceDestinations({{firstResource(session), std::u16string(test.address)}});
        });
        EXPECT_EQ(refusal, test.refusal);
        // After a refusal `result` was never assigned, so there is nothing to compare.
        if (test.refusal.kind == Refusal::Kind::none) {
            EXPECT_EQ(visible(result), visible(test.result));
        }
    }
}

// An empty list returns the source as it stands. The image variant refuses a link's slice, and a
// slice given twice is refused rather than letting one address win.
TEST(ResourceDestinations, ListsAndKinds)
{
    const TMBLoftraSession session(u"[a](b) ![i](p.png)");
    EXPECT_EQ(visible(session.markdownWithResourceDestinations({})), visible(u"[a](b) ![i](p.png)"));
    const TMBSlice link = firstResource(session);
    EXPECT_EQ(refusalOf([&] {
                  session.markdownWithImageDestinations({{link, u"file:///b"}});
              }),
              Refusal::invalidArgument("Clipboard resource rewrite requires an actual Link or projected Image"));
    EXPECT_EQ(refusalOf([&] {
                  session.markdownWithResourceDestinations({{link, u"file:///b"}, {link, u"file:///c"}});
              }),
              Refusal::invalidArgument("Clipboard resource rewrite requires unique scalar-safe resource ranges"));
}

TEST(ResourceDestinations, ImageFragments)
{
    TMBLoftraSession session(u"text ![i](p.png) more");
    TMBSelectionSet words;
    words.spans = {{0, 4}};
    words.active = {0, 4};
    EXPECT_FALSE(session.copyVisualImage(words));
    TMBSelectionSet image;
    // The image takes one unit of the writing text: "text " fills 0 to 4, so the image is [5, 6).
    image.spans = {{5, 6}};
    image.active = {5, 6};
    // value_or turns a missing copy into an ordinary mismatch instead of an exception.
    EXPECT_EQ(visible(session.copyVisualImage(image).value_or(u"")), visible(u"![i](p.png)"));
    TMBSelectionSet caret;
    caret.active = {0, 0};
    EXPECT_EQ(refusalOf([&] { session.pasteVisualImage(caret, u"just text"); }),
              Refusal::invalidArgument("Clipboard image fragment has no image asset"));
}

} // namespace
