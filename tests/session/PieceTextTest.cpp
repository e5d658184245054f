#include "TMBCore/session/TMBPieceText.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace TMB::Loftra;

namespace {

// Every reading of `text` agrees with the plain string it stands for.
void expectSameText(const TMBPieceText& text, const std::u16string& plain, std::mt19937& random)
{
    ASSERT_EQ(text.size(), plain.size());
    EXPECT_TRUE(text == plain);
    std::u16string scratch;
    for (int probe = 0; probe < 8 && !plain.empty(); ++probe) {
        const std::size_t begin = random() % plain.size();
        const std::size_t end = begin + random() % (plain.size() - begin + 1);
        ASSERT_EQ(text[begin], plain[begin]);
        ASSERT_EQ(text.slice(begin, end, scratch), std::u16string_view(plain).substr(begin, end - begin));
    }
}

std::size_t plainPrefix(const std::u16string& a, const std::u16string& b)
{
    std::size_t length = 0;
    while (length < a.size() && length < b.size() && a[length] == b[length])
        ++length;
    return length;
}

std::size_t plainSuffix(const std::u16string& a, const std::u16string& b, std::size_t limit)
{
    std::size_t length = 0;
    while (length < limit && length < a.size() && length < b.size() &&
           a[a.size() - 1 - length] == b[b.size() - 1 - length])
        ++length;
    return length;
}

std::u16string letters(std::size_t count, std::mt19937& random)
{
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i)
        text.push_back(static_cast<char16_t>(u'a' + random() % 3));
    return text;
}

} // namespace

// Random edits, most of them at or beside the edges of the pieces, each revision compared with a plain
// string edited alike and with the revision before it.
TEST(PieceTextTest, RevisionsAgreeWithPlainStringsThroughEditsAtPieceEdges)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::u16string plain = letters(5000, random);
        auto text = std::make_shared<const TMBPieceText>(plain);
        std::vector<std::size_t> edges{0, 2500, 5000};
        for (int step = 0; step < 1500; ++step) {
            const std::size_t anchor = edges[random() % edges.size()];
            const std::size_t position =
                std::min(plain.size(), anchor + random() % 3 - std::min<std::size_t>(anchor, 1));
            const std::size_t count = random() % 4 == 0 ? random() % 2000 : random() % 3;
            const std::u16string written = letters(random() % 3 == 0 ? random() % 1500 : random() % 3, random);
            auto next = text->replaced(position, count, written);
            const std::u16string before = plain;
            plain.replace(position, std::min(count, plain.size() - position), written);
            expectSameText(*next, plain, random);
            EXPECT_EQ(next->commonPrefix(*text), plainPrefix(plain, before));
            const std::size_t limit = random() % (plain.size() + 2);
            EXPECT_EQ(next->commonSuffix(*text, limit), plainSuffix(plain, before, limit));
            EXPECT_EQ(*next == *text, plain == before);
            EXPECT_LE(next->pieceCount(), 512u);
            edges.push_back(position);
            edges.push_back(position + written.size());
            if (edges.size() > 40)
                edges.erase(edges.begin(), edges.begin() + 20);
            text = std::move(next);
        }
        EXPECT_EQ(text->view(), plain);
    }
}

// A typed letter followed by its deletion leaves the text in the storage it came from, so the
// contiguous view costs nothing again.
TEST(PieceTextTest, ALetterTypedAndDeletedJoinsThePiecesAgain)
{
    const std::u16string plain(100'000, u'x');
    const auto opened = std::make_shared<const TMBPieceText>(plain);
    const auto typed = opened->replaced(50'000, 0, u"e");
    EXPECT_GT(typed->pieceCount(), 1u);
    EXPECT_FALSE(typed->holdsView());
    const auto deleted = typed->replaced(50'000, 1, u"");
    EXPECT_EQ(deleted->pieceCount(), 1u);
    EXPECT_TRUE(deleted->holdsView());
    EXPECT_EQ(deleted->view().data(), opened->view().data());
}

// Letters typed one after another in one place grow one small piece, not a piece per letter.
TEST(PieceTextTest, TypingInOnePlaceKeepsFewPieces)
{
    auto text = std::make_shared<const TMBPieceText>(std::u16string(100'000, u'x'));
    for (std::size_t letter = 0; letter < 3000; ++letter)
        text = text->replaced(40'000 + letter, 0, u"e");
    EXPECT_LE(text->pieceCount(), 6u);
    EXPECT_EQ(text->view().substr(40'000, 3000), std::u16string(3000, u'e'));
}

TEST(PieceTextTest, EmptyTextsAndEditsAtTheEnds)
{
    const auto empty = std::make_shared<const TMBPieceText>();
    EXPECT_TRUE(empty->view().empty());
    EXPECT_TRUE(*empty == u"");
    const auto grown = empty->replaced(0, 5, u"ab");
    EXPECT_TRUE(*grown == u"ab");
    EXPECT_TRUE(*grown->replaced(2, 0, u"c") == u"abc");
    EXPECT_TRUE(*grown->replaced(0, 0, u"c") == u"cab");
    EXPECT_TRUE(*grown->replaced(0, 99, u"") == u"");
    EXPECT_EQ(grown->commonSuffix(*empty, 10), 0u);
}

// Several threads ask one shared revision for its view at once: one makes it, all read the same.
TEST(PieceTextTest, ThreadsReadingOneRevisionSeeOneView)
{
    std::u16string plain(200'000, u'x');
    auto text = std::make_shared<const TMBPieceText>(plain);
    for (std::size_t at = 1000; at < 150'000; at += 10'000) {
        text = text->replaced(at, 1, u"yz");
        plain.replace(at, 1, u"yz");
    }
    ASSERT_FALSE(text->holdsView());
    std::vector<const char16_t*> seen(8);
    std::vector<std::thread> readers;
    for (std::size_t reader = 0; reader < seen.size(); ++reader)
        readers.emplace_back([&text, &seen, &plain, reader] {
            const std::u16string_view view = text->view();
            seen[reader] = view == plain ? view.data() : nullptr;
        });
    for (std::thread& reader : readers)
        reader.join();
    for (const char16_t* data : seen)
        EXPECT_EQ(data, seen.front());
    EXPECT_NE(seen.front(), nullptr);
}

// Joined views of large texts hand their storage on to later joins once dropped: every join reads as its
// own revision, whatever was joined and dropped before it, and a view still held is never written over.
TEST(PieceTextTest, JoinsOfLargeRevisionsReadAsTheirOwnTexts)
{
    const std::u16string base(std::size_t(1) << 19, u'x');
    const auto original = std::make_shared<const TMBPieceText>(base);
    const auto revision = [&original](std::size_t at, std::u16string_view written) {
        return original->replaced(at, 1, written)->replaced(at / 2, 0, written);
    };
    const auto plainRevision = [&base](std::size_t at, std::u16string_view written) {
        std::u16string plain = base;
        plain.replace(at, 1, written);
        plain.insert(at / 2, written);
        return plain;
    };
    const auto held = revision(1000, u"held");
    const std::u16string_view heldView = held->view();
    for (const auto& [at, written] : std::vector<std::pair<std::size_t, std::u16string>>{
             {2000, u"ab"}, {300'000, u"a longer stretch"}, {17, u"c"}, {400'000, u""}, {5, u"last one"}}) {
        const auto text = revision(at, written);
        ASSERT_FALSE(text->holdsView());
        EXPECT_TRUE(text->view() == plainRevision(at, written)) << "written at " << at;
    }
    EXPECT_EQ(held->view().data(), heldView.data());
    EXPECT_TRUE(heldView == plainRevision(1000, u"held"));
}
