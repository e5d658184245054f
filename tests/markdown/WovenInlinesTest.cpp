// The weaver's compact node store: its chunked storage, and long paragraphs whose records fill many
// chunks, reuse the records of used-up delimiter runs and are written straight from the records.

#include "TMBCore/markdown/WovenInlines.h"
#include "TMBCore/markdown/TMBMarkdown.h"
#include "support/RepeatedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace TMB::Loftra;
using TMB::Testing::repeated;

namespace {

} // namespace

TEST(WovenInlinesTest, ChunkedStoreKeepsItsElementsInPlaceWhileGrowing)
{
    detail::ChunkedStore<std::uint32_t> store;
    constexpr std::uint32_t count = 10'000; // three chunks
    for (std::uint32_t value = 0; value < count / 2; ++value) {
        store.push_back(value);
    }
    const std::uint32_t* first = &store[0];
    const std::uint32_t* middle = &store[count / 2 - 1];
    for (std::uint32_t value = count / 2; value < count; ++value) {
        store.push_back(value);
    }
    EXPECT_EQ(first, &store[0]);
    EXPECT_EQ(middle, &store[count / 2 - 1]);
    ASSERT_EQ(store.size(), count);
    for (std::uint32_t value = 0; value < count; ++value) {
        ASSERT_EQ(store[value], value);
    }

    // Back across a chunk boundary and forward again.
    for (std::uint32_t removed = 0; removed < 2'000; ++removed) {
        store.pop_back();
    }
    EXPECT_EQ(store.back(), count - 2'001);
    store.push_back(7);
    EXPECT_EQ(store.size(), count - 1'999);
    EXPECT_EQ(store.back(), 7u);
    EXPECT_EQ(store[count - 2'001], count - 2'001);

    store.release();
    EXPECT_TRUE(store.empty());
    store.push_back(3);
    EXPECT_EQ(store[0], 3u);
}

TEST(WovenInlinesTest, LongParagraphsAreWrittenAsTheirMarkupSays)
{
    // Each paragraph makes far more records than one chunk holds.
    constexpr std::size_t count = 3'000;
    const struct {
        const char* name;
        std::string markdown;
        std::string html;
    } cases[] = {
        {"emphasis and spaces", repeated("*em* ", count),
         "<p>" + repeated("<em>em</em> ", count - 1) + "<em>em</em></p>\n"},
        {"alternating runs", repeated("*_", count + 2),
         "<p>" + repeated("<em>_</em><em>*</em>", (count + 2) / 3) + "<em>_</em>_</p>\n"},
        {"runs used in two steps", repeated("***a*** ", count),
         "<p>" + repeated("<em><strong>a</strong></em> ", count - 1) + "<em><strong>a</strong></em></p>\n"},
        {"runs left over", repeated("**a*b* c ", count),
         "<p>" + repeated("**a<em>b</em> c ", count - 1) + "**a<em>b</em> c</p>\n"},
        {"nested emphasis", repeated("*a **b** c* d ", count),
         "<p>" + repeated("<em>a <strong>b</strong> c</em> d ", count - 1) + "<em>a <strong>b</strong> c</em> d</p>\n"},
        {"every emphasis kind", repeated("**a** _b_ ~~c~~ ==d== e ", count),
         "<p>" + repeated("<strong>a</strong> <em>b</em> <del>c</del> <mark>d</mark> e ", count - 1) +
             "<strong>a</strong> <em>b</em> <del>c</del> <mark>d</mark> e</p>\n"},
        {"held nodes between", repeated("`x` [l](u) *e* <http://q.r> f ", count),
         "<p>" +
             repeated("<code>x</code> <a href=\"u\">l</a> <em>e</em> <a href=\"http://q.r\">http://q.r</a> f ",
                      count - 1) +
             "<code>x</code> <a href=\"u\">l</a> <em>e</em> <a href=\"http://q.r\">http://q.r</a> f</p>\n"},
        {"lines of a list item, joined", "- *a* b\n" + repeated("  *c* &amp; d\n", count),
         "<ul>\n<li><em>a</em> b\n" + repeated("<em>c</em> &amp; d\n", count - 1) + "<em>c</em> &amp; d</li>\n</ul>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = TMBRenderHTML(TMBFromUTF8(c.markdown), TMBDialect::writing, {});
        // Where the two first differ, not the whole pages.
        const std::size_t same = static_cast<std::size_t>(
            std::mismatch(html.begin(), html.end(), c.html.begin(), c.html.end()).first - html.begin());
        EXPECT_EQ(html.substr(same, 60), c.html.substr(same, 60)) << "at byte " << same;
    }
}

TEST(WovenInlinesTest, LongParagraphsGiveTheSameNodesAsShortOnes)
{
    // In a long paragraph of one piece repeated with spaces between, the last piece's nodes, shifted by
    // the piece's place, are the nodes of that piece alone.
    const struct {
        const char* name;
        std::string piece;
    } cases[] = {
        {"nested emphasis", "*a **b** c*"},
        {"runs used in two steps", "***a***"},
        {"held nodes between", "`x` [l](u) *e*"},
    };
    constexpr std::size_t count = 2'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string piece = TMBFromUTF8(c.piece);
        const std::u16string text = TMBFromUTF8(repeated(c.piece + " ", count - 1) + c.piece);
        const auto alone = TMBInlineWeaver().weave(piece, {0, piece.size()}, {}, TMBDialect::writing);
        const auto nodes = TMBInlineWeaver().weave(text, {0, text.size()}, {}, TMBDialect::writing);
        ASSERT_EQ(nodes.size(), count * (alone.size() + 1) - 1);
        const std::uint64_t shift = (count - 1) * (piece.size() + 1);
        const auto shifted = [shift](TMBSlice slice) { return TMBSlice{slice.begin - shift, slice.end - shift}; };
        for (std::size_t k = 0; k < alone.size(); ++k) {
            TMBInline node = nodes[(count - 1) * (alone.size() + 1) + k];
            std::vector<TMBInline*> work{&node};
            while (!work.empty()) {
                TMBInline* next = work.back();
                work.pop_back();
                next->source = shifted(next->source);
                next->content = shifted(next->content);
                for (TMBSlice& unitSource : next->editedUnitSources()) {
                    unitSource = shifted(unitSource);
                }
                for (TMBInline& child : next->children) {
                    work.push_back(&child);
                }
            }
            EXPECT_EQ(node, alone[k]);
        }
    }
}
