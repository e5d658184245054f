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

// A record of the text kind, or one standing for the held node at `held`.
struct Part {
    std::uint32_t begin;
    std::uint32_t end;
    // Negative means a plain text record; 0 and up index the list of held nodes, so 0 is a real
    // held node and can't stand for "none".
    int held = -1;
};

// The store of a slice woven from `parts` in order, with `held` as its held nodes.
detail::WovenInlines wovenFrom(const std::vector<Part>& parts, std::vector<TMBInline> held)
{
    detail::WovenInlines woven;
    for (const Part& part : parts) {
        // The record's own place is its link number. The first record gets `previous` = -1, which
        // ends the chain on that side.
        const auto index = static_cast<std::int32_t>(woven.nodes.size());
        detail::WovenNode record{.begin = part.begin, .end = part.end, .previous = index - 1};
        if (part.held >= 0) {
            record.kind = detail::WovenKind::held;
            record.link = part.held;
        }
        // A record's successor is known only once it is made, so each record patches the one
        // before it. The last record keeps the default `next` of `WovenNode`. This must run before
        // the push, while `back()` is still the predecessor.
        if (index > 0)
            woven.nodes.back().next = index;
        woven.nodes.push_back(record);
    }
    // Records are chained in the order of `parts`, so the chain starts at record 0, and -1 marks
    // an empty store.
    woven.first = parts.empty() ? -1 : 0;
    woven.held = std::move(held);
    return woven;
}

// The text is given apart from the slice so that the two can disagree: `textNode({3, 5}, u"XYZ")`
// covers two units of the source but reads as three others. That difference is what separates the
// two ways of reading a leaf.
TMBInline textNode(TMBSlice source, std::u16string text)
{
    TMBInline node;
    node.source = source;
    node.content = source;
    node.text = text;
    return node;
}

} // namespace

TEST(WovenInlinesTest, ChunkedStoreKeepsItsElementsInPlaceWhileGrowing)
{
    detail::ChunkedStore<std::uint32_t> store;
    constexpr std::uint32_t count = 10'000; // three chunks
    for (std::uint32_t value = 0; value < count / 2; ++value) {
        store.push_back(value);
    }
    // Both addresses are taken with 5,000 elements stored, and the 5,000 pushed after them need
    // further storage. A store that moved its elements to grow, as `std::vector` does, would leave
    // these pointers stale.
    const std::uint32_t* first = &store[0];
    const std::uint32_t* middle = &store[count / 2 - 1];
    for (std::uint32_t value = count / 2; value < count; ++value) {
        store.push_back(value);
    }
    EXPECT_EQ(first, &store[0]);
    EXPECT_EQ(middle, &store[count / 2 - 1]);
    // Fatal on a mismatch, because the loop below indexes up to `count`.
    ASSERT_EQ(store.size(), count);
    for (std::uint32_t value = 0; value < count; ++value) {
        ASSERT_EQ(store[value], value);
    }

    // Back across a chunk boundary and forward again.
    for (std::uint32_t removed = 0; removed < 2'000; ++removed) {
        store.pop_back();
    }
    // 8,000 values are left, 0 to 7,999, so the last one is 10,000 - 2,001 = 7,999.
    EXPECT_EQ(store.back(), count - 2'001);
    // The 7 takes index 8,000, where the value 8,000 stood before, and the size becomes 8,001. Its
    // neighbour at 7,999 must keep its value, which the last check of this step reads.
    store.push_back(7);
    EXPECT_EQ(store.size(), count - 1'999);
    EXPECT_EQ(store.back(), 7u);
    EXPECT_EQ(store[count - 2'001], count - 2'001);

    store.release();
    EXPECT_TRUE(store.empty());
    // A released store must take new elements from index 0 again, not just report that it is
    // empty.
    store.push_back(3);
    EXPECT_EQ(store[0], 3u);
}

TEST(WovenInlinesTest, LongParagraphsAreWrittenAsTheirMarkupSays)
{
    // Each paragraph makes far more records than one chunk holds.
    constexpr std::size_t count = 3'000;
    // A paragraph's trailing space is not rendered, so most expectations are `count` - 1 copies
    // with the space and a last one without it. The alternating runs differ: 3,002 copies of `*_`
    // are 6,004 characters, and six of them (`*_*_*_`) give `<em>_</em><em>*</em>`. That makes
    // 1,000 whole groups and leaves `*_*_`, which gives `<em>_</em>_`. In `***a***` each run is
    // used twice, first two characters for the inner strong, then one for the outer emphasis.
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
        // The last piece is added without a space, so the text ends just as the lone piece does.
        const std::u16string text = TMBFromUTF8(repeated(c.piece + " ", count - 1) + c.piece);
        const auto alone = TMBInlineWeaver().weave(piece, {0, piece.size()}, {}, TMBDialect::writing);
        const auto nodes = TMBInlineWeaver().weave(text, {0, text.size()}, {}, TMBDialect::writing);
        // Each piece gives its own nodes and one text node for the space after it, except the
        // last, which has no space. `***a***` alone is one node, so 2,000 copies give 2,000 * 2 -
        // 1 = 3,999.
        ASSERT_EQ(nodes.size(), count * (alone.size() + 1) - 1);
        // The units before the last piece: for `***a***`, 1,999 copies of 7 units and a space,
        // 15,992 in all.
        const std::uint64_t shift = (count - 1) * (piece.size() + 1);
        const auto shifted = [shift](TMBSlice slice) { return TMBSlice{slice.begin - shift, slice.end - shift}; };
        for (std::size_t k = 0; k < alone.size(); ++k) {
            // A copy, as its slices are rewritten in place. The index skips the nodes of the
            // earlier pieces and their spaces.
            TMBInline node = nodes[(count - 1) * (alone.size() + 1) + k];
            // Walks the node's tree with a list of its own instead of recursion. The pointers into
            // `children` stay valid because the walk changes slices but adds and removes no nodes.
            std::vector<TMBInline*> work{&node};
            while (!work.empty()) {
                TMBInline* next = work.back();
                work.pop_back();
                next->source = shifted(next->source);
                next->content = shifted(next->content);
                // These slices also count from the start of the long text, so they need the same
                // shift before the nodes can compare equal.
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

TEST(WovenInlinesTest, TextJoinsIntoLeavesThatReadAsTheirPartsOrAsTheUnitsTheyCover)
{
    const std::u16string text = u"abcdefghij";
    // Each case is read in both ways from the same parts. With "abc", a held "XYZ" over units 3 to
    // 5 and "fgh", the joined leaf is "abcXYZfgh" and the covered one is "abcdefgh", both with the
    // source 0 to 8. The last case shows that a leaf with an empty slice survives joined but
    // yields no node when covered, since there are no units to read.
    const struct {
        const char* name;
        std::vector<Part> parts;
        std::vector<TMBInline> held;
        // Each top-level node's source and text, joined texts first, then covered ones.
        std::vector<std::pair<TMBSlice, std::u16string>> joined;
        std::vector<std::pair<TMBSlice, std::u16string>> covered;
    } cases[] = {
        {"records", {{0, 3}, {3, 5}, {5, 10}}, {}, {{{0, 10}, text}}, {{{0, 10}, text}}},
        {"a held part of other units",
         {{0, 3}, {3, 5, 0}, {5, 8}},
         {textNode({3, 5}, u"XYZ")},
         {{{0, 8}, u"abcXYZfgh"}},
         {{{0, 8}, u"abcdefgh"}}},
        {"a held part of its own units",
         {{0, 3}, {3, 5, 0}, {5, 8}},
         {textNode({3, 5}, u"de")},
         {{{0, 8}, u"abcdefgh"}},
         {{{0, 8}, u"abcdefgh"}}},
        {"a held first part of other units, joined",
         {{0, 3, 0}, {3, 5}},
         {textNode({0, 3}, u"A")},
         {{{0, 5}, u"Ade"}},
         {{{0, 5}, u"abcde"}}},
        {"a held leaf that joins nothing keeps its text where parts are read",
         {{0, 3, 0}},
         {textNode({0, 3}, u"A")},
         {{{0, 3}, u"A"}},
         {{{0, 3}, u"abc"}}},
        {"a held leaf that covers nothing goes where units are read",
         {{0, 0, 0}},
         {textNode({0, 0}, u"A")},
         {{{0, 0}, u"A"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto leafText : {detail::LeafText::joined, detail::LeafText::covered}) {
            const auto& expected = leafText == detail::LeafText::joined ? c.joined : c.covered;
            // The store is built anew for each reading, with `held` copied from the case, so the
            // first reading can't affect the second.
            const auto nodes = detail::toInlines(wovenFrom(c.parts, c.held), text, leafText);
            // Fatal on a mismatch, because the loop below indexes `expected` by the places of
            // `nodes`.
            ASSERT_EQ(nodes.size(), expected.size());
            for (std::size_t k = 0; k < nodes.size(); ++k) {
                EXPECT_EQ(nodes[k].source, expected[k].first);
                EXPECT_EQ(nodes[k].content, expected[k].first);
                EXPECT_EQ(nodes[k].text, expected[k].second);
            }
        }
    }
}
