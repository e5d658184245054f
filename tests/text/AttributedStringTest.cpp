/*
 * Tests attributed strings by their characters and by their runs, the longest stretches of equal
 * attributes. The helpers reduce attributes to one red value: colored makes them, and dumpRuns
 * prints the runs as a string to compare. Small cases with hand-written results come first, then
 * sharing, equality and held characters, then texts long enough to spread their runs over many
 * chunks. The last test applies random edits to a string and to PlainModel side by side and
 * compares the two after every step.
 */
#include "TMBCore/platform/text/TMBText.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Text;
using TMB::Graphics::Color;

namespace {

// Sets nothing but the foreground, so two results are equal exactly when their red values are.
Attributes colored(double red)
{
    Attributes attributes;
    attributes.foreground = Color{red, 0, 0, 1};
    return attributes;
}

// "r0 [begin,end) r0.5 [begin,end) …": the runs with their red components.
std::string dumpRuns(const AttributedString& text)
{
    std::string dump;
    for (const auto& run : text.runs()) {
        dump += "[" + std::to_string(run.range.begin) + "," + std::to_string(run.range.end) + ")";
        // Red is printed in whole tenths, 0.5 as r5, and a run without a foreground as "-". Other
        // attributes do not show, so neighbouring runs may print the same colour and still differ.
        dump += run.attributes->foreground ? "r" + std::to_string(int(run.attributes->foreground->red * 10)) : "-";
        dump += " ";
    }
    return dump;
}

// Each case edits its own fresh "abcdef" of one colour. The expected runs show both where an edit
// must split a run and where equal neighbours must become one again.
TEST(AttributedStringTest, EditsKeepRunsAsLongestEffectiveRanges)
{
    struct Case {
        const char* name;
        std::function<void(AttributedString&)> edit;
        std::u16string text;
        std::string runs;
    };
    const Case cases[] = {
        {"untouched", [](AttributedString&) {}, u"abcdef", "[0,6)r0 "},
        {"middle recoloured",
         [](AttributedString& s) {
             s.setAttributes({2, 4}, colored(0.5));
         },
         u"abcdef", "[0,2)r0 [2,4)r5 [4,6)r0 "},
        {"recoloured back joins",
         [](AttributedString& s) {
             s.setAttributes({2, 4}, colored(0.5));
             // Gives the middle its first colour back, so three runs must become one and not stay
             // split at 2 and 4.
             s.setAttributes({2, 4}, colored(0));
         },
         u"abcdef", "[0,6)r0 "},
        {"update inside two runs",
         [](AttributedString& s) {
             s.setAttributes({3, 6}, colored(0.5));
             // The kern changes on [1,5), across the colour edge at 3. It is not printed, so the
             // extra edges at 1 and 5 are the sign that it took effect.
             s.updateAttributes({1, 5}, [](Attributes& a) { a.kern = 1; });
         },
         u"abcdef", "[0,1)r0 [1,3)r0 [3,5)r5 [5,6)r5 "},
        {"insertion takes the attributes before it",
         [](AttributedString& s) {
             s.setAttributes({3, 6}, colored(0.5));
             // Position 3 lies between the two colours. The new characters follow the one before
             // them, so the first run grows from 3 to 5 units.
             s.replaceCharacters({3, 3}, u"XY");
         },
         u"abcXYdef", "[0,5)r0 [5,8)r5 "},
        {"replacement takes the first replaced character's",
         [](AttributedString& s) {
             s.setAttributes({3, 6}, colored(0.5));
             // Here a character is replaced, so the new one follows "d" at 3 and not "c" before
             // it, as an insertion would.
             s.replaceCharacters({3, 5}, u"Q");
         },
         u"abcQf", "[0,3)r0 [3,5)r5 "},
        {"insertion at the start takes the first character's",
         [](AttributedString& s) {
             s.setAttributes({0, 2}, colored(0.5));
             // Nothing stands before position 0, so the character after it lends its attributes.
             s.replaceCharacters({0, 0}, u">");
         },
         u">abcdef", "[0,3)r5 [3,7)r0 "},
        {"deletion joins equal neighbours",
         [](AttributedString& s) {
             s.setAttributes({2, 4}, colored(0.5));
             // Removing the whole middle run brings two runs of the same colour together, and they
             // must join.
             s.replaceCharacters({2, 4}, u"");
         },
         u"abef", "[0,4)r0 "},
        {"append", [](AttributedString& s) { s.append(u"gh", colored(0.5)); }, u"abcdefgh", "[0,6)r0 [6,8)r5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttributedString text(u"abcdef", colored(0));
        c.edit(text);
        EXPECT_EQ(text.string(), c.text);
        EXPECT_EQ(dumpRuns(text), c.runs);
    }
}

// The run around index 3 is [2,6). Without a limit it is reported whole; with the limit [3,5) the
// answer is their overlap.
TEST(AttributedStringTest, EffectiveRangesAreClippedToTheLimit)
{
    AttributedString text(u"abcdefgh", colored(0));
    text.setAttributes({2, 6}, colored(0.5));
    TextRange range;
    EXPECT_EQ(text.attributesAt(3, &range).foreground->red, 0.5);
    EXPECT_EQ(range, (TextRange{2, 6}));
    text.attributesAt(3, &range, {3, 5});
    EXPECT_EQ(range, (TextRange{3, 5}));
    // The length is a valid end of a range but not a valid index, since no character stands there.
    EXPECT_THROW(text.attributesAt(8), std::out_of_range);
    // Index 1 is inside the text but outside the limit [2,4), which is refused as well.
    EXPECT_THROW(text.attributesAt(1, &range, {2, 4}), std::out_of_range);
    // A range that ends past the text is refused, not clipped to it.
    EXPECT_THROW(text.setAttributes({4, 9}, {}), std::out_of_range);
}

TEST(AttributedStringTest, SubstringsCarryTheirAttributes)
{
    AttributedString text(u"abcdefgh", colored(0));
    text.setAttributes({2, 6}, colored(0.5));
    const AttributedString part = text.substring({4, 8});
    EXPECT_EQ(part.string(), u"efgh");
    // The run [2,6) gives its last two units to the part, and offsets are counted anew from the
    // start of the part.
    EXPECT_EQ(dumpRuns(part), "[0,2)r5 [2,4)r0 ");
    EXPECT_EQ(text.substring({3, 3}).length(), 0u);
}

// Separates identity from equality: a copy is the same object until a change, while a string built
// anew from equal contents is equal but not the same object.
TEST(AttributedStringTest, CopiesAreTheSameObjectUntilOneChanges)
{
    AttributedString original(u"abc", colored(0));
    AttributedString copy = original;
    EXPECT_TRUE(copy.sameObject(original));
    // The change must reach the copy alone; the original still has its single run below.
    copy.setAttributes({0, 1}, colored(0.5));
    EXPECT_FALSE(copy.sameObject(original));
    EXPECT_EQ(dumpRuns(original), "[0,3)r0 ");

    const AttributedString rebuilt(u"abc", colored(0));
    EXPECT_FALSE(rebuilt.sameObject(original));
    EXPECT_EQ(rebuilt, original);
}

TEST(AttributedStringTest, EqualityComparesCharactersAndAttributes)
{
    // Must come before the font is made, so that it is looked up in the pinned configuration.
    TMB::Testing::pinTestFonts();
    Attributes body;
    body.font = Font::system(15);
    body.paragraphStyle = ParagraphStyle{WritingDirection::natural, 24};
    Attributes otherStyle = body;
    otherStyle.paragraphStyle->minimumLineHeight = 26;
    Attributes withDelegate = body;
    withDelegate.runDelegate = std::make_shared<const RunDelegate>(RunDelegate{10, 8, 2});
    Attributes sameBoxOtherDelegate = body;
    // The same three numbers as above in a separate object. Delegates are compared by identity, so
    // the two strings must differ although their boxes are alike.
    sameBoxOtherDelegate.runDelegate = std::make_shared<const RunDelegate>(RunDelegate{10, 8, 2});

    EXPECT_EQ(AttributedString(u"ab", body), AttributedString(u"ab", body));
    EXPECT_NE(AttributedString(u"ab", body), AttributedString(u"ac", body));
    EXPECT_NE(AttributedString(u"ab", body), AttributedString(u"ab", otherStyle));
    EXPECT_EQ(AttributedString(u"\uFFFC", withDelegate), AttributedString(u"\uFFFC", withDelegate));
    EXPECT_NE(AttributedString(u"\uFFFC", withDelegate), AttributedString(u"\uFFFC", sameBoxOtherDelegate));
}

// Characters in pieces that count how often a reader had them joined.
class CountedPieces final : public HeldCharacters {
public:
    // Joins the pieces up front, so the class can answer any request; what the tests count is
    // calls of whole, not work done here.
    explicit CountedPieces(std::vector<std::u16string> pieces) : pieces_(std::move(pieces))
    {
        for (const std::u16string& piece : pieces_) {
            joined_ += piece;
        }
    }

    std::size_t size() const override { return joined_.size(); }
    // The view returned points into scratch, so it holds until the caller reuses or destroys that
    // string.
    std::u16string_view slice(std::size_t begin, std::size_t end, std::u16string& scratch) const override
    {
        scratch = joined_.substr(begin, end - begin);
        return scratch;
    }
    std::u16string_view whole() const override
    {
        // The method is const, so the counter has to be mutable.
        ++joins;
        return joined_;
    }

    mutable int joins = 0;

private:
    std::vector<std::u16string> pieces_;
    std::u16string joined_;
};

// A string over held pieces reads, copies, edits and compares them a stretch at a time; only a reader of the
// whole string or a change of its own characters has them joined.
TEST(AttributedStringTest, HeldCharactersAreJoinedOnlyForTheWholeString)
{
    const auto held = std::make_shared<const CountedPieces>(std::vector<std::u16string>{u"abc", u"def", u"gh"});
    AttributedString text(held, colored(0));
    text.setAttributes({2, 5}, colored(0.5));
    std::u16string scratch;
    EXPECT_EQ(text.length(), 8u);
    EXPECT_EQ(text.characters({1, 7}, scratch), u"bcdefg");
    // Reading a part in full must go through slice: the joins are still expected to be zero
    // further down.
    EXPECT_EQ(text.substring({2, 6}).string(), u"cdef");
    EXPECT_EQ(dumpRuns(text.substring({2, 6})), "[0,3)r5 [3,4)r0 ");

    // The same text edited: "ab" + "XY" + "efgh", the new characters taking the replaced ones' attributes.
    const auto edited = std::make_shared<const CountedPieces>(std::vector<std::u16string>{u"abXY", u"efgh"});
    AttributedString changed = text;
    // The range names the part of the old text that was replaced. With 8 units before and after
    // and 2 removed, 2 units are new, and they take the colour found at 2.
    changed.replaceCharacters({2, 4}, edited);
    EXPECT_EQ(changed.characters({0, 8}, scratch), u"abXYefgh");
    EXPECT_EQ(dumpRuns(changed), "[0,2)r0 [2,5)r5 [5,8)r0 ");
    AttributedString twin = changed;
    // Sets the colour already there: the runs stay equal, but the twin is no longer the same
    // object. Equality can then not be settled by identity and has to compare the characters
    // without joining them.
    twin.setAttributes({0, 1}, colored(0));
    EXPECT_FALSE(twin.sameObject(changed));
    EXPECT_EQ(twin, changed);
    AttributedString recoloured = changed;
    // Differs from the other string in one colour only, so equal characters must not be enough for
    // equality.
    recoloured.setAttributes({0, 1}, colored(0.5));
    EXPECT_NE(recoloured, changed);
    // Covers all the reads, edits and comparisons above, so it has to stay before the first call
    // that asks for the whole string.
    EXPECT_EQ(held->joins + edited->joins, 0);

    EXPECT_EQ(changed.string(), u"abXYefgh");
    EXPECT_EQ(edited->joins, 1);
    // A null holder is refused with its own exception, although the range is valid.
    EXPECT_THROW(changed.replaceCharacters({0, 8}, std::shared_ptr<const HeldCharacters>()), std::invalid_argument);
    // A change of its own characters gives the string a copy of them; the held ones stay as they were.
    text.replaceCharacters({0, 1}, u"Z");
    EXPECT_EQ(text.string(), u"Zbcdefgh");
    // This read counts as a join too, which is harmless as the counter is not looked at again.
    EXPECT_EQ(held->whole(), u"abcdefgh");
}

// Thousands of one-unit runs of two alternating colours lie in many chunks, which end between runs of
// either colour: removing or recolouring every second run must join its neighbours into one run, also
// where a chunk starts with the run changed.
TEST(AttributedStringTest, NeighboursJoinAcrossChunkEdges)
{
    // An odd count makes the text start and end with the first colour: 1501 units of 0.1 at even
    // positions and 1500 of 0.2 at odd ones.
    const std::size_t count = 3001;
    const auto alternating = [&] {
        AttributedString text;
        for (std::size_t i = 0; i < count; ++i) {
            text.append(u"x", colored(i % 2 == 0 ? 0.1 : 0.2));
        }
        return text;
    };
    // With 0 the even positions from 2 to 3000 are changed and unit 0 stays; with 1 the odd
    // positions from 1 to 2999 are.
    for (const std::size_t parity : {0, 1}) {
        SCOPED_TRACE(parity == 0 ? "even runs changed" : "odd runs changed");
        // With 0, unit 0 is left in front of the 1500 odd units, which gives [1,1501). With 1, the
        // 1501 even units are left and form a single run.
        const std::string joined = parity == 0 ? "[0,1)r1 [1,1501)r2 " : "[0,1501)r1 ";
        AttributedString removed = alternating();
        // Confirms that each unit is a run of its own; otherwise nothing would be left to join.
        ASSERT_EQ(removed.runs().size(), count);
        // Goes from back to front, so a removal does not shift the positions still to be removed.
        for (std::size_t pair = count / 2; pair > 0; --pair) {
            const std::size_t at = 2 * pair - parity;
            removed.replaceCharacters({at, at + 1}, u"");
        }
        EXPECT_EQ(dumpRuns(removed), joined);
        AttributedString recoloured = alternating();
        // Recolouring keeps the length, so the order may run forwards here.
        for (std::size_t pair = 1; pair <= count / 2; ++pair) {
            const std::size_t at = 2 * pair - parity;
            recoloured.setAttributes({at, at + 1}, colored(parity == 0 ? 0.2 : 0.1));
        }
        EXPECT_EQ(dumpRuns(recoloured), parity == 0 ? "[0,1)r1 [1,3001)r2 " : "[0,3001)r1 ");
    }
}

// The same text kept the plain way: one attribute value per character, runs found by joining equal
// neighbours. Attribute values are told apart by their red component.
struct PlainModel {
    std::u16string text;
    // One entry per unit of the text. Each edit of the model must change both members alike, or
    // the runs below no longer describe the text.
    std::vector<double> reds;

    std::string runs() const
    {
        std::string dump;
        // Has no step of its own: each pass jumps to the end of the run just written.
        for (std::size_t at = 0; at < reds.size();) {
            std::size_t end = at;
            while (end < reds.size() && reds[end] == reds[at]) {
                ++end;
            }
            // Uses the same format and the same rounding as dumpRuns, so the two strings can be
            // compared directly.
            dump +=
                "[" + std::to_string(at) + "," + std::to_string(end) + ")r" + std::to_string(int(reds[at] * 10)) + " ";
            at = end;
        }
        return dump;
    }
};

// Long texts hold their runs in many chunks: every kind of edit, at chunk edges and across them, on a
// text and on copies of it sharing its chunks, must give the runs of the plain model.
TEST(AttributedStringTest, ChunkedRunsFollowAPlainModelThroughRandomEdits)
{
    // The seed is fixed and part of the trace, so a failing sequence can be run again.
    const unsigned seed = 1907;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Ten possible values, few enough that neighbours often get the same colour by chance and have
    // to join.
    auto red = [&] { return double(random() % 10) / 10; };
    // About 1,800 runs: several chunks.
    PlainModel model;
    AttributedString text;
    for (int i = 0; i < 1800; ++i) {
        // Neighbouring pieces differ, since i % 7 changes at each step, so the text starts with
        // exactly 1800 runs.
        const double value = double(i % 7) / 10;
        const std::u16string piece(1 + random() % 4, u'a' + char16_t(i % 26));
        text.append(piece, colored(value));
        model.text += piece;
        model.reds.insert(model.reds.end(), piece.size(), value);
    }
    // A string together with the characters and runs it must still show at the end.
    struct Copy {
        AttributedString text;
        std::u16string characters;
        std::string runs;
    };
    std::vector<Copy> copies;
    for (int step = 0; step < 400; ++step) {
        const std::size_t length = model.text.size();
        // May equal the length, which makes the edit an insertion or an empty range at the end.
        std::size_t begin = random() % (length + 1);
        // One edit in eight may cover up to 2999 units and so cross chunks; the others stay below
        // 40.
        std::size_t end = std::min<std::size_t>(length, begin + random() % (random() % 8 == 0 ? 3000 : 40));
        const double value = red();
        switch (random() % 6) {
        case 0: {
            // Gives from two units fewer to two more than were removed: 10 removed make 8 to 12
            // inserted. Taking the maximum before subtracting keeps the unsigned result from
            // wrapping; a length of 0 makes the edit a plain deletion.
            const std::u16string inserted(std::max<std::size_t>(end - begin + random() % 5, 2) - 2, u'x');
            text.replaceCharacters({begin, end}, inserted);
            // Read before the model changes, as it needs the old colours. The order follows the
            // small cases: first replaced unit, then the unit before, then the first unit of the
            // text.
            const double inherited = begin < end  ? model.reds[begin]
                                     : begin > 0  ? model.reds[begin - 1]
                                     : length > 0 ? model.reds[0]
                                                  : 0;
            model.text.replace(begin, end - begin, inserted);
            model.reds.erase(model.reds.begin() + begin, model.reds.begin() + end);
            model.reds.insert(model.reds.begin() + begin, inserted.size(), inherited);
            break;
        }
        case 1: {
            // The whole changed text handed over, shared.
            std::u16string edited = model.text;
            const std::u16string inserted(std::max<std::size_t>(end - begin + random() % 5, 2) - 2, u'y');
            edited.replace(begin, end - begin, inserted);
            const double inherited = begin < end  ? model.reds[begin]
                                     : begin > 0  ? model.reds[begin - 1]
                                     : length > 0 ? model.reds[0]
                                                  : 0;
            // The string gets the complete new text and the old range, and must work out the
            // number of inserted units from the two lengths.
            text.replaceCharacters({begin, end}, std::make_shared<const std::u16string>(edited));
            model.text = edited;
            model.reds.erase(model.reds.begin() + begin, model.reds.begin() + end);
            model.reds.insert(model.reds.begin() + begin, inserted.size(), inherited);
            break;
        }
        case 2:
            // For an empty range the model fills nothing, so the string must stay unchanged too.
            text.setAttributes({begin, end}, colored(value));
            std::fill(model.reds.begin() + begin, model.reds.begin() + end, value);
            break;
        case 3:
            // Changes the value in place, which relies on the runs having a foreground to
            // dereference.
            text.updateAttributes({begin, end}, [&](Attributes& attributes) { attributes.foreground->red = value; });
            std::fill(model.reds.begin() + begin, model.reds.begin() + end, value);
            break;
        case 4: {
            std::vector<AttributedString::Run> runs;
            for (std::size_t at = begin; at < end;) {
                // Pieces of 1 to 6 units, the last one cut at the end, so together they cover the
                // range without a gap. Neighbours may get equal colours, and the string must still
                // join them.
                const std::size_t next = std::min(end, at + 1 + random() % 6);
                const double piece = red();
                runs.push_back({{at, next}, std::make_shared<const Attributes>(colored(piece))});
                std::fill(model.reds.begin() + at, model.reds.begin() + next, piece);
                at = next;
            }
            text.replaceAttributeRuns({begin, end}, std::move(runs));
            break;
        }
        // The one kind of step that changes nothing: a substring must match the same slice of the
        // model.
        default: {
            const AttributedString part = text.substring({begin, end});
            EXPECT_EQ(part.string(), model.text.substr(begin, end - begin));
            PlainModel partModel{model.text.substr(begin, end - begin),
                                 std::vector<double>(model.reds.begin() + begin, model.reds.begin() + end)};
            EXPECT_EQ(dumpRuns(part), partModel.runs());
            break;
        }
        }
        // ASSERT stops at the first difference, since later steps would only repeat it.
        ASSERT_EQ(text.string(), model.text);
        ASSERT_EQ(dumpRuns(text), model.runs()) << "at step " << step;
        // Looks up single positions, which must find the right chunk without walking all the runs
        // in order; an empty text has no position to look up.
        for (std::size_t probe = 0; probe < 8 && !model.text.empty(); ++probe) {
            const std::size_t at = random() % model.text.size();
            TextRange range;
            EXPECT_EQ(text.attributesAt(at, &range).foreground->red, model.reds[at]);
            EXPECT_TRUE(range.contains(at));
        }
        // Kept at steps 0, 50 and so on up to 350, so later edits work on a string whose storage
        // may be shared with a copy.
        if (step % 50 == 0) {
            copies.push_back({text, model.text, model.runs()});
        }
    }
    // A copy taken before later edits still reads as it was, and equals a rebuild of itself.
    for (const Copy& copy : copies) {
        EXPECT_EQ(copy.text.string(), copy.characters);
        EXPECT_EQ(dumpRuns(copy.text), copy.runs);
        // Starts from bare characters and sets the runs one by one. It reaches the same contents
        // by another path, so it must be equal however its runs are divided into chunks.
        AttributedString rebuilt(copy.characters);
        for (const auto& run : copy.text.runs()) {
            rebuilt.setAttributes(run.range, *run.attributes);
        }
        EXPECT_EQ(rebuilt, copy.text);
        EXPECT_FALSE(rebuilt.sameObject(copy.text));
    }
}

} // namespace
