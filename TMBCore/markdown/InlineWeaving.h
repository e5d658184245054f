#pragma once
// The inline parser's working parts, shared by the files that implement TMBInlineWeaver::weave
// (InlineParser, EmphasisResolution, InlineLinks, Autolinks, RawInlineHtml).

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/WovenInlines.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra::detail {

// Sub-parses (link text, image descriptions, wiki display text) deeper than this keep their text as it stands.
constexpr std::uint32_t maxInlineDepth = 128;

// Whether one bracket pair's content holds a link. A "fragile" link was found by a scan that depended
// on where the content ends or begins, so an enclosing scan cannot assume it finds it too.
enum class LinkVerdict : std::uint8_t { unknown, noLink, link, fragileLink };

// The matched brackets of one prescan, with a memo of their link verdicts. Link texts and image
// descriptions share the table of the weaver that found their brackets: the brackets inside a pair's
// content match the same way whether its content is prescanned alone or as part of the whole.
// Whether a content holds a link does not depend on how deep it is parsed: verdicts are settled without
// the nesting limit of sub-parses (their probes keep their own stack), so each pair has one verdict and
// a paragraph of nested links settles each pair once. A paragraph of nested brackets holds one pair per
// two units, so a pair is kept small, and the pairs are found by their opening offset in a sorted vector
// instead of a hash map.
struct BracketTable {
    struct Pair {
        // Offsets of the brackets from the table's base.
        std::uint32_t open = 0;
        std::uint32_t close = 0;
        // Whether another pair lies inside this one.
        bool holdsPairs = false;
        LinkVerdict verdict = LinkVerdict::unknown;
    };

    // The start of the slice woven: every bracket lies within 2^32 units of it.
    std::uint64_t base = 0;
    bool linksAllowed = true;
    // In order of their opening brackets once the prescan has finished.
    std::vector<Pair> pairs;

    void add(std::uint64_t open, std::uint64_t close, bool holdsPairs);
    // Orders the pairs by their opening brackets; the prescan adds them as they close.
    void finish();
    const Pair* at(std::uint64_t open) const;
    std::uint64_t openOf(const Pair& pair) const { return base + pair.open; }
    std::uint64_t closeOf(const Pair& pair) const { return base + pair.close; }
};

// What one call of weave shares between its weavers: the text, the settings and the indices that a
// single pass over the whole slice builds once, so that sub-parses never rescan for closers.
struct WeaveContext {
    WeaveContext(std::u16string_view text, TMBSlice slice, const std::map<std::u16string, TMBReference>& references,
                 TMBDialect dialect);

    std::u16string_view text;
    TMBSlice slice;
    const std::map<std::u16string, TMBReference>& references;
    TMBDialect dialect;

    struct BacktickRun {
        std::uint64_t length = 0;
        std::uint64_t start = 0;

        friend bool operator<(const BacktickRun& a, const BacktickRun& b)
        {
            return a.length < b.length || (a.length == b.length && a.start < b.start);
        }
    };
    // Every maximal backtick run, ordered by length and then by start.
    std::vector<BacktickRun> backtickRuns;
    // Offsets of every ">" and "@", and where every "-->", "?>" and "]]>" begins.
    std::vector<std::uint64_t> closingAngles;
    std::vector<std::uint64_t> atSigns;
    std::vector<std::uint64_t> commentEnds;
    std::vector<std::uint64_t> instructionEnds;
    std::vector<std::uint64_t> cdataEnds;
    // Offsets of every "<", "\\", "`", "[" and "]": the units the bracket prescan acts on, found by the
    // same pass.
    std::vector<std::uint64_t> bracketStops;

    // The first offset in `offsets` (ascending) at or after `from`.
    static std::optional<std::uint64_t> firstAtOrAfter(const std::vector<std::uint64_t>& offsets, std::uint64_t from);
    std::optional<std::uint64_t> closingBacktickRun(std::uint64_t length, std::uint64_t after) const;
};

// Whether links may start in a slice: never inside a link's own text.
enum class Links { allowed, forbidden };
// A probing weaver only decides whether its slice holds a link.
enum class WeaveRole { building, probing };
// Whether a sub-parse covers the whole content of its bracket pair or only a part of it.
enum class PairContent { whole, part };
// What opens a link: "[" or the "![" of an image.
enum class LinkOpener { bracket, image };

// One parse of one slice: the call of weave or a nested sub-parse. A probing weaver only decides
// whether its slice holds a link: it builds nodes but no children and resolves no emphasis.
class Weaver {
public:
    Weaver(WeaveContext& context, BracketTable* table, TMBSlice slice, std::uint32_t depth, Links links,
           WeaveRole role);

    // The slice's nodes as model nodes, or as the compact records they are built in.
    std::vector<TMBInline> parse();
    WovenInlines weave();

    struct ProbeStep {
        enum Kind { advanced, reachedEnd, foundLink, needsVerdict } kind = advanced;
        std::uint64_t next = 0;
        bool fragile = false;
        std::uint32_t pair = 0;
    };
    ProbeStep probe(std::uint64_t position);
    // Whether what this probe decided so far depended on where its slice ends; a probe that waited for
    // an inner verdict resumes in a new weaver that carries this over.
    bool probeFragile() const { return fragile_; }
    void resumeProbe(bool fragile) { fragile_ = fragile; }

private:
    // Prescan and scanning loop (InlineParser.cpp).
    BracketTable& bracketTable();
    // Whether the slice weaves into one text node: it holds nothing that starts another kind of node.
    bool isPlainText() const;
    void scanBrackets(BracketTable& table) const;
    const BracketTable::Pair* pairAt(std::uint64_t open) const;
    // Makes the node that starts at `position` in `node`, which must be blank but for its kind and
    // offsets. Plain text, delimiter runs and line breaks set only those (a break's text is its record's).
    bool produce(std::uint64_t position, TMBInline& node);
    // Out of line, so that the strings it needs cost `produce` nothing on every other path.
    bool characterReference(std::uint64_t position, TMBInline& node) const;
    bool escapeOrBackslashBreak(std::uint64_t position, TMBInline& node) const;
    void codeSpan(std::uint64_t position, TMBInline& node) const;
    bool inlineMath(std::uint64_t position, TMBInline& node) const;
    void lineBreak(std::uint64_t position, TMBInline& node) const;
    void delimiterRun(std::uint64_t position, TMBInline& node);
    void textRun(std::uint64_t position, TMBInline& node) const;
    // Makes `node` (blank but for its kind and offsets) plain text whose units are its source's (kept as
    // the source's, not copied).
    void sourceTextNode(TMBSlice source, TMBInline& node) const;
    // The record of a line break, or none for anything else.
    std::optional<WovenNode> breakRecord(const TMBInline& node) const;
    void trimPendingText(std::uint64_t end);
    // Puts a record before `before` (at the end for -1), reusing a released one where there is one.
    void holdPending(TMBInline&& node, std::int32_t before);
    std::int32_t insertPending(WovenNode entry, std::int32_t before);
    void unlinkPending(std::int32_t entry);
    void releasePending(std::int32_t entry);
    WovenNode& record(std::int32_t index) { return woven_.nodes[static_cast<std::size_t>(index)]; }
    std::uint32_t relative(std::uint64_t offset) const { return static_cast<std::uint32_t>(offset - slice_.begin); }
    char32_t pointBefore(std::uint64_t position) const;
    char32_t pointAt(std::uint64_t position) const;

    // Emphasis (EmphasisResolution.cpp).
    void resolveEmphasis();
    // Takes a run out of the chain of delimiter runs.
    void unlinkRun(std::int32_t index);

    // Links, images, wiki links, footnote references (InlineLinks.cpp).
    bool link(std::uint64_t start, LinkOpener opener, TMBInline& node, std::uint64_t& next);
    bool inlineTail(std::uint64_t position, std::u16string& destination, std::u16string& title,
                    std::uint64_t& end) const;
    bool title(std::uint64_t& position, std::u16string& out) const;
    bool referenceTail(std::uint64_t open, std::uint64_t close, std::u16string& destination, std::u16string& title,
                       std::uint64_t& end) const;
    bool wikiLink(std::uint64_t position, TMBInline& node);
    bool footnoteReference(std::uint64_t position, TMBInline& node) const;
    std::vector<TMBInline> subParse(TMBSlice slice, Links links, PairContent content);
    std::u16string literal(TMBSlice slice) const;

    // Autolinks and raw HTML (Autolinks.cpp, RawInlineHtml.cpp).
    bool angle(std::uint64_t start, TMBInline& node, std::uint64_t& next) const;
    bool rawHtmlEnd(std::uint64_t start, std::uint64_t closingAngle, std::uint64_t& end) const;
    bool bare(std::uint64_t start, TMBInline& node, std::uint64_t& next) const;
    bool bareMayStart(std::uint64_t position) const;
    bool bareUrl(std::uint64_t start, TMBInline& node, std::uint64_t& next) const;
    // What a URL's domain scan from `from` finds (Autolinks.cpp). A scan from any later start inside the
    // same domain stops at the same place, so the last one is kept: a line of "www." that the domain
    // checks reject one after another is scanned once, not once for every "www.".
    struct DomainRun {
        std::uint64_t from = UINT64_MAX;
        std::uint64_t scanEnd = 0;
        bool reachedSliceEnd = false;
        std::uint64_t end = 0;              // `scanEnd` less trailing dots, never before `from`
        std::uint64_t lastDot = UINT64_MAX; // the last two dots before `end`, if any
        std::uint64_t secondLastDot = UINT64_MAX;
        bool underscoreAfterSecondLastDot = false;
    };
    const DomainRun& domainRun(std::uint64_t from) const;
    bool bareEmail(std::uint64_t start, TMBInline& node, std::uint64_t& next) const;
    bool addressCannotStart(std::uint64_t position) const;
    // Sets `atSignsEnd_` and `emailTailStart_` on first use.
    void findAddressBounds() const;
    std::uint64_t findAtSignsEnd() const;
    std::uint64_t findEmailTailStart() const;

    // Whether `position` lies inside the slice. A "no" means the answer depended on where the slice
    // ends, which makes what a probe finds fragile.
    bool inside(std::uint64_t position) const
    {
        if (position < slice_.end) {
            return true;
        }
        fragile_ = true;
        return false;
    }
    char16_t unit(std::uint64_t position) const { return context_.text[position]; }

    WeaveContext& context_;
    // The table this weaver reads: its parent's, or its own when it had to prescan its slice itself.
    BracketTable* table_;
    std::optional<BracketTable> ownTable_;
    TMBSlice slice_;
    std::uint32_t depth_;
    bool linksAllowed_;
    bool probing_;

    // Records chained in source order (emphasis resolution takes ranges out and puts nodes in); until
    // then the chain is the store's own order.
    WovenInlines woven_;
    std::int32_t lastPending_ = -1;
    // Records emphasis resolution let go of, chained through `next`, for the nodes it makes next.
    std::int32_t freePending_ = -1;
    // The delimiter runs waiting for emphasis resolution are records of the store, chained among
    // themselves in source order (`link` and `nextRun`); a record's index stands for its run.
    std::int32_t firstRun_ = -1;
    std::int32_t lastRun_ = -1;
    // Whether `produce` made a delimiter run, and what `delimiterRun` found out about it.
    bool madeRun_ = false;
    std::uint8_t runFlags_ = 0;

    // Probe state: whether a decision so far depended on the slice's ends, the verdict a link attempt
    // is waiting for, and the pair whose link attempt failed at the current position.
    mutable bool fragile_ = false;
    // The node `produce` made last is plain text whose units are its source's: its text is left empty
    // (a pending record reads it from the source), so a text run costs no copy of its units.
    mutable bool sourceText_ = false;
    std::optional<std::uint32_t> neededVerdict_;
    std::optional<std::uint32_t> failedPair_;

    // The e-mail test runs at every word of a text run; these let it see at once that no "@" follows.
    // One past the last "@" of the slice (its begin without one), and for a probe where the run of
    // address units that ends the slice begins (`notFound` for a building weaver); found on first use.
    mutable std::uint64_t atSignsEnd_ = notFound;
    mutable std::uint64_t emailTailStart_ = notFound;
    mutable DomainRun domainRun_;
    static constexpr std::uint64_t notFound = UINT64_MAX;
};

// What emphasis resolution needs to know of a delimiter run, packed into its record's `run` byte: the
// character, whether the run can open and close, and its length modulo 3 (its current length is its
// record's).
struct DelimiterRun {
    char16_t character = 0;
    bool canOpen = false;
    bool canClose = false;
    std::uint8_t lengthModulo3 = 0;

    static constexpr char16_t characters[4] = {u'*', u'_', u'~', u'='};

    std::uint8_t packed() const
    {
        std::uint8_t code = 0;
        while (characters[code] != character)
            ++code;
        return static_cast<std::uint8_t>(code | (canOpen ? 4 : 0) | (canClose ? 8 : 0) | (lengthModulo3 << 4));
    }
    static DelimiterRun unpacked(std::uint8_t bits)
    {
        return {.character = characters[bits & 3],
                .canOpen = (bits & 4) != 0,
                .canClose = (bits & 8) != 0,
                .lengthModulo3 = static_cast<std::uint8_t>((bits >> 4) & 3)};
    }
};

// Settles the verdict of the pair's content, probing inner pairs first with an explicit stack of probes
// (InlineLinks.cpp).
LinkVerdict settleVerdict(WeaveContext& context, BracketTable& table, std::uint32_t pair);

// Small unit classes of the inline syntax.
inline bool linkWhitespace(char16_t u)
{
    return u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r' || u == u' ';
}
inline bool asciiLetter(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}
inline bool asciiDigit(char16_t u)
{
    return u >= u'0' && u <= u'9';
}
inline bool asciiAlphanumeric(char16_t u)
{
    return asciiLetter(u) || asciiDigit(u);
}
// A unit of the local part of an e-mail address.
inline bool addressUnit(char16_t u)
{
    return asciiAlphanumeric(u) || u == u'+' || u == u'-' || u == u'.' || u == u'_';
}

TMBInline makeInline(TMBInlineKind kind, TMBSlice source, TMBSlice content, std::u16string text);
// Empties a node for its next use, keeping what it has allocated.
void blank(TMBInline& node);

// Neither an extended autolink nor an address starts right after an ASCII letter or digit, where most
// units of a text run stand; inline, so that the text-run loop pays no call there.
inline bool Weaver::bareMayStart(std::uint64_t position) const
{
    return position == slice_.begin || !asciiAlphanumeric(unit(position - 1));
}

// Both kinds begin with an address unit, and links with the "h" of "http", the "f" of "ftp" or the
// "w" of "www."; inline (the compiler would call it), so that the places where neither can start cost
// no call.
[[gnu::always_inline]] inline bool Weaver::bare(std::uint64_t position, TMBInline& node, std::uint64_t& next) const
{
    const char16_t first = unit(position);
    if (!addressUnit(first) || !linksAllowed_ || context_.dialect == TMBDialect::commonMark ||
        !bareMayStart(position)) {
        return false;
    }
    return ((first == u'h' || first == u'f' || first == u'w') && bareUrl(position, node, next)) ||
           (!addressCannotStart(position) && bareEmail(position, node, next));
}

// Without an "@" ahead no address starts here. A probe gives up at once only where the full attempt
// would not reach the slice end either (the "mailto:" test looks 7 units ahead, the local part runs
// on to the first non-address unit), so that it learns the same about the slice; a building weaver
// has nothing to learn there.
inline bool Weaver::addressCannotStart(std::uint64_t position) const
{
    findAddressBounds();
    return position >= atSignsEnd_ && position + 7 < emailTailStart_;
}

inline void Weaver::findAddressBounds() const
{
    if (atSignsEnd_ == notFound) {
        atSignsEnd_ = findAtSignsEnd();
        emailTailStart_ = probing_ ? findEmailTailStart() : notFound;
    }
}

// Inline (the compiler would call it): the weave makes a record for nearly every node.
[[gnu::always_inline]] inline std::int32_t Weaver::insertPending(WovenNode entry, std::int32_t before)
{
    entry.next = before;
    entry.previous = before >= 0 ? record(before).previous : lastPending_;
    std::int32_t index = freePending_;
    if (index >= 0) {
        freePending_ = record(index).next;
        record(index) = entry;
    } else {
        index = static_cast<std::int32_t>(woven_.nodes.size());
        woven_.nodes.push_back(entry);
    }
    if (entry.previous >= 0) {
        record(entry.previous).next = index;
    } else {
        woven_.first = index;
    }
    if (before >= 0) {
        record(before).previous = index;
    } else {
        lastPending_ = index;
    }
    return index;
}

} // namespace TMB::Loftra::detail
