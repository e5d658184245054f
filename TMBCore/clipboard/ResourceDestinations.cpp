// Image fragments, and the rewrite of a pasted fragment's relative link and image destinations into
// absolute file addresses. The addresses come from clipboard data that any program can write, so only a
// local file address is accepted (no host but "localhost", no encoded slash, a canonical path), and the
// rewrite is proven: the result parses to the same blocks, glyphs and assets with only those
// destinations changed.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// Rewrites destinations by source range: clipboardResourceDestinations checks each requested range
// and address, finds the link or image node that has exactly that range, and swaps just its
// destination token. The new text is then parsed in a session of its own and compared with the
// original node by node and run by run. The session itself is not edited; the result is returned
// as a string, and a failed check throws std::invalid_argument. The image copy and paste methods
// at the end rely on the general fragment capture and paste, adding the condition that an image is
// involved.
constexpr std::u16string_view fileScheme = u"file://";

// The scratch buffer is discarded, so this call matters only for the exception that replace may
// raise on text it does not accept.
void checkReplacementText(std::u16string_view text)
{
    TMBInkBuffer scratch(u"");
    scratch.replace({0, 0}, std::u16string(text), TMBSelection{text.size(), text.size()});
}

bool isHexDigit(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// The address of a local file in canonical form: "file://" with no host, and a path without empty, "."
// or ".." segments. Refuses a foreign host, an encoded separator or dot, and a path above the root.
std::u16string localFileAddress(std::u16string_view address)
{
    const auto refuse = [] { throw std::invalid_argument("Clipboard resource rewrite requires an absolute file URL"); };
    // The scheme takes 7 units, so 8 is the shortest length that still leaves room for the slash
    // of a path.
    if (address.size() < 8 || !address.starts_with(fileScheme))
        refuse();
    const std::size_t pathBegin = address.find(u'/', fileScheme.size());
    if (pathBegin == std::u16string_view::npos)
        refuse();
    // Refuses control characters, the space and DEL. Units above 0x7F pass as they are.
    if (std::any_of(address.begin(), address.end(), [](char16_t unit) { return unit < 0x21 || unit == 0x7F; }))
        refuse();
    // Each percent sign must have two hex digits behind it. The later loop over the path reads
    // those two units without a bounds test, so this check has to come first.
    for (std::size_t at = address.find(u'%'); at != std::u16string_view::npos; at = address.find(u'%', at + 1))
        if (at + 2 >= address.size() || !isHexDigit(address[at + 1]) || !isHexDigit(address[at + 2]))
            throw std::invalid_argument("Clipboard resource rewrite has an invalid URL escape");
    const std::u16string_view host = address.substr(fileScheme.size(), pathBegin - fileScheme.size());
    // An accepted "localhost" is dropped, since the canonical form is rebuilt from the scheme and
    // the path alone.
    if (!host.empty() && host != u"localhost")
        refuse();
    const std::u16string_view path = address.substr(pathBegin);
    for (std::size_t at = path.find(u'%'); at != std::u16string_view::npos; at = path.find(u'%', at + 1)) {
        const char16_t high = path[at + 1];
        // Setting bit 0x20 turns "F", "E" and "C" into lower case and leaves digits unchanged, so
        // both spellings of an escape are caught.
        const char16_t low = static_cast<char16_t>(path[at + 2] | 0x20);
        // "%2F" and "%5C" hide a separator inside a segment, "%2E" a dot segment from the check below.
        if ((high == u'2' && (low == u'f' || low == u'e')) || (high == u'5' && low == u'c'))
            refuse();
    }
    std::vector<std::u16string_view> segments;
    for (std::size_t at = 1; at <= path.size();) {
        const std::size_t next = std::min(path.find(u'/', at), path.size());
        const std::u16string_view segment = path.substr(at, next - at);
        if (segment == u"..") {
            // A ".." with nothing left to drop would climb above the root.
            if (segments.empty())
                refuse();
            segments.pop_back();
        } else if (!segment.empty() && segment != u".") {
            segments.push_back(segment);
        }
        at = next + 1;
    }
    std::u16string canonical(fileScheme);
    for (const std::u16string_view segment : segments)
        canonical += u"/" + std::u16string(segment);
    if (segments.empty() || path.ends_with(u'/'))
        canonical += u"/";
    return canonical;
}

struct Token {
    TMBSlice slice;
    std::u16string replacement;
};

// Where the destination of an inline link or image stands in its source.
TMBSlice destinationToken(std::u16string_view source, const TMBInline& node)
{
    const auto refuse = [] {
        throw std::invalid_argument("Clipboard resource destination has no faithful contiguous source token");
    };
    // Skips the "](" behind the content. The caller has checked that both units are there.
    std::uint64_t at = node.content.end + 2;
    while (at < node.source.end && (source[at] == u' ' || source[at] == u'\t' || isLineBreak(source[at])))
        ++at;
    const std::uint64_t begin = at;
    const bool angled = at < node.source.end && source[at] == u'<';
    std::uint64_t scan = angled ? at + 1 : at;
    int open = 0;
    while (true) {
        if (scan >= node.source.end)
            refuse();
        const char16_t unit = source[scan];
        // A backslash before punctuation hides that unit from the tests below, so an escaped
        // bracket neither ends the destination nor changes the nesting count.
        if (unit == u'\\' && scan + 1 < node.source.end && TMBMarkdownPunctuation(source[scan + 1])) {
            scan += 2;
            continue;
        }
        // Inside angle brackets, parentheses and spaces are ordinary units; the scan stops at a
        // line break or an unescaped angle bracket, and only ">" is accepted afterwards.
        if (angled) {
            if (isLineBreak(unit) || unit == u'<' || unit == u'>')
                break;
        } else {
            // Without brackets, a space or control character ends the destination, as does the
            // parenthesis that closes the link itself. In "[a](x(1) "t")" the inner pair raises
            // open to 1 and back to 0, and the space at 8 ends the slice {4, 8}.
            if (unit < 0x21 || (unit == u')' && open == 0))
                break;
            open += unit == u'(' ? 1 : unit == u')' ? -1 : 0;
        }
        ++scan;
    }
    if (angled && source[scan] != u'>')
        refuse();
    if (!angled && open != 0)
        refuse();
    const std::uint64_t valueBegin = angled ? begin + 1 : begin;
    // The scanned text must decode to the destination the parser stored. This guards against
    // replacing the wrong units if the scan and the parser disagree.
    if (TMBDecodeMarkdownLiteral(source.substr(valueBegin, scan - valueBegin)) != node.text)
        refuse();
    // The slice includes the angle brackets, because the replacement brings its own pair.
    return {begin, angled ? scan + 1 : scan};
}

// A destination in angle brackets, written plainly: a file address has no space or line break (refused
// above), so only the brackets and the backslash need escaping. References for every punctuation mark
// would read the same, but the fragment paste does not take them back, and the file would hold them.
std::u16string angledDestination(std::u16string_view address)
{
    std::u16string token = u"<";
    for (const char16_t unit : address) {
        // An address holding "a<b" is written as "a\<b"; an unescaped bracket would end or break
        // the token.
        if (unit == u'<' || unit == u'>' || unit == u'\\')
            token.push_back(u'\\');
        token.push_back(unit);
    }
    return token + u">";
}

// Compares the two trees in step, with explicit stacks instead of recursion. Source positions are
// left out because a longer or shorter address moves them. The rewritten map is keyed by nodes of
// the first tree, so a must be the original and b the new parse.
bool sameTreeShape(const TMBBlock& a, const TMBBlock& b, const std::map<const TMBInline*, std::u16string>& rewritten)
{
    std::vector<std::pair<const TMBBlock*, const TMBBlock*>> blocks{{&a, &b}};
    while (!blocks.empty()) {
        const auto [left, right] = blocks.back();
        blocks.pop_back();
        // The equal child and inline counts tested here are what allow the loops below to index
        // both sides with one counter.
        if (left->kind != right->kind || left->text != right->text || left->level != right->level ||
            left->startNumber != right->startNumber || left->alignment != right->alignment ||
            left->ordered != right->ordered || left->tight != right->tight || left->task != right->task ||
            left->checked != right->checked || left->generated != right->generated || left->indents != right->indents ||
            left->inlines.size() != right->inlines.size() || left->children.size() != right->children.size())
            return false;
        std::vector<std::pair<const TMBInline*, const TMBInline*>> inlines;
        for (std::size_t index = 0; index < left->inlines.size(); ++index)
            inlines.push_back({&left->inlines[index], &right->inlines[index]});
        while (!inlines.empty()) {
            const auto [before, after] = inlines.back();
            inlines.pop_back();
            // A node listed as rewritten must now carry its new address; the others must keep
            // their old text.
            const auto address = rewritten.find(before);
            const std::u16string_view expected =
                address == rewritten.end() ? before->text.view() : std::u16string_view(address->second);
            if (before->kind != after->kind || before->title() != after->title() || after->text != expected ||
                before->children.size() != after->children.size())
                return false;
            for (std::size_t index = 0; index < before->children.size(); ++index)
                inlines.push_back({&before->children[index], &after->children[index]});
        }
        for (std::size_t index = 0; index < left->children.size(); ++index)
            blocks.push_back({&left->children[index], &right->children[index]});
    }
    return true;
}

// Positions are compared in the writing, which the rewrite must not change, and not in the source.
// Differing lengths also fail, since both end iterators are given. An owner must be present on
// both sides or on neither, and is compared by kind alone.
bool sameVisualBlocks(const TMBVisualMap& a, const TMBVisualMap& b)
{
    return std::equal(a.blocks.begin(), a.blocks.end(), b.blocks.begin(), b.blocks.end(),
                      [](const TMBVisualBlock& left, const TMBVisualBlock& right) {
                          return left.kind == right.kind && left.visual == right.visual && left.level == right.level &&
                                 left.generated == right.generated &&
                                 left.owner.has_value() == right.owner.has_value() &&
                                 (!left.owner || left.owner->kind == right.owner->kind);
                      });
}

// Each rewrite names the full source range of a link or image, not the range of its destination.
// With imagesOnly set, a range that belongs to a link is refused. An empty list returns the source
// unchanged.
std::u16string clipboardResourceDestinations(const TMBLoftraSession& session,
                                             const std::vector<TMBResourceDestination>& rewrites, bool imagesOnly)
{
    const std::u16string_view source = sourceOf(session);
    if (rewrites.empty())
        return std::u16string(source);
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::u16string> wanted;
    for (const TMBResourceDestination& rewrite : rewrites) {
        const TMBSlice slice = rewrite.slice;
        // The bounds are tested first, so the surrogate tests run on offsets within the source. A
        // cut through a pair would leave half a character on either side.
        const bool scalarSafe = slice.begin < slice.end && slice.end <= source.size() &&
                                !splitsSurrogatePair(source, slice.begin) && !splitsSurrogatePair(source, slice.end);
        if (!scalarSafe || wanted.contains({slice.begin, slice.end}))
            throw std::invalid_argument("Clipboard resource rewrite requires unique scalar-safe resource ranges");
        checkReplacementText(rewrite.address);
        wanted[{slice.begin, slice.end}] = localFileAddress(rewrite.address);
    }
    const TMBVisualMap& map = mapOf(session);
    // Counts the image runs per source range, because an image node is accepted below only if
    // exactly one run shows it.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> projectedImages;
    for (const TMBVisualRun& run : map.runs)
        if (run.image())
            ++projectedImages[{run.source.begin, run.source.end}];

    std::vector<Token> tokens;
    std::map<const TMBInline*, std::u16string> rewritten;
    std::vector<std::pair<TMBSlice, std::pair<std::u16string, std::u16string>>> linkRanges; // content, old and new
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
            const auto address = wanted.find({node.source.begin, node.source.end});
            // Returning a value rather than nullopt lets the walk go on into the children, so an
            // image inside a link can be rewritten along with it.
            if (address == wanted.end())
                return 0;
            const auto count = projectedImages.find({node.source.begin, node.source.end});
            const bool image =
                node.kind == TMBInlineKind::image && count != projectedImages.end() && count->second == 1;
            const bool link = node.kind == TMBInlineKind::link && !imagesOnly;
            if (!image && !link)
                throw std::invalid_argument("Clipboard resource rewrite requires an actual Link or projected Image");
            // A reference-style token has no destination of its own to replace: its address stands
            // in a definition that other tokens may share.
            if (node.content.end + 1 >= node.source.end || source[node.content.end] != u']' ||
                source[node.content.end + 1] != u'(')
                throw std::invalid_argument(
                    "Clipboard resource references must first be captured as self-contained inline tokens");
            tokens.push_back({destinationToken(source, node), angledDestination(address->second)});
            rewritten[&node] = address->second;
            // The recorded range is the whole link, so the run comparison below can tell which
            // glyphs should have a new address. Images are compared through their asset instead.
            if (link)
                linkRanges.push_back({node.source, {node.text, address->second}});
            return 0;
        });
        return WalkStep::descend;
    });
    // Fewer tokens than rewrites means that some requested range matched no inline exactly.
    if (tokens.size() < rewrites.size())
        throw std::invalid_argument("Clipboard resource rewrite range is not an owned resource token");
    std::sort(tokens.begin(), tokens.end(),
              [](const Token& a, const Token& b) { return a.slice.begin < b.slice.begin; });
    // After sorting by start, comparing neighbours is enough to find an overlap.
    for (std::size_t index = 1; index < tokens.size(); ++index)
        if (tokens[index].slice.begin < tokens[index - 1].slice.end)
            throw std::invalid_argument("Clipboard resource destination rewrites overlap");
    std::u16string result(source);
    // Going from the last token to the first keeps the earlier offsets valid while the lengths
    // change.
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token)
        result.replace(token->slice.begin, token->slice.end - token->slice.begin, token->replacement);

    const TMBLoftraSession proof(result);
    const TMBVisualMap& after = mapOf(proof);
    const auto refuse = [] {
        throw std::invalid_argument(
            "Clipboard resource rewrite changed unrelated glyphs, assets, styles or block metadata");
    };
    // The run counts are compared here, before the loop below reads both lists with the same
    // index.
    if (!sameTreeShape(rootOf(session), rootOf(proof), rewritten) || *after.text != *map.text ||
        after.runs.size() != map.runs.size() || after.blocks.size() != map.blocks.size() ||
        proof.parseResult()->references.size() != session.parseResult()->references.size() ||
        !sameVisualBlocks(map, after))
        refuse();
    for (std::size_t index = 0; index < map.runs.size(); ++index) {
        const TMBVisualRun& old = map.runs[index];
        const TMBVisualRun& now = after.runs[index];
        if (!(old.visual == now.visual) || old.faces != now.faces || old.level != now.level ||
            old.literal != now.literal || old.image().operator bool() != now.image().operator bool())
            refuse();
        // The expected link starts as the old one and is exchanged only if the run lies within a
        // rewritten link. There the old value must equal that link's former destination.
        std::u16string expectedLink(old.link().view());
        for (const auto& [range, change] : linkRanges)
            if (range.begin <= old.source.begin && old.source.end <= range.end) {
                if (expectedLink != change.first)
                    refuse();
                expectedLink = change.second;
            }
        if (!(now.link() == expectedLink))
            refuse();
        if (old.image()) {
            // Copies the old asset and changes at most its destination, so a difference in another
            // compared property is refused too.
            TMBImageAsset expectedImage = *old.image();
            const auto address = wanted.find({old.source.begin, old.source.end});
            if (address != wanted.end())
                expectedImage.destination = address->second;
            if (!(*now.image() == expectedImage))
                refuse();
        }
    }
    return result;
}

} // namespace

} // namespace TMB::Loftra::detail

namespace TMB::Loftra {

using namespace detail;

// Returns the Markdown of the whole selection, not of the image alone, provided that at least one
// image run overlaps a span. Without such an overlap, or when the capture yields no fragment, the
// result is empty.
std::optional<std::u16string> TMBLoftraSession::copyVisualImage(const TMBSelectionSet& selection) const
{
    mappedSourceSet(selection);
    const TMBVisualRunList& runs = mapOf(*this).runs;
    const bool touched = std::any_of(runs.begin(), runs.end(), [&selection](const TMBVisualRun& run) {
        return run.image() && std::any_of(selection.spans.begin(), selection.spans.end(), [&run](TMBSlice span) {
                   return span.begin < run.visual.end && run.visual.begin < span.end;
               });
    });
    if (!touched)
        return std::nullopt;
    if (std::optional<TMBWritingFragment> fragment = captureVisualFragment(selection))
        return std::move(fragment->markdown);
    return std::nullopt;
}

// Parses the Markdown in a session of its own first and requires at least one image run there, so
// text without an image is refused before the paste begins. Other content beside the image is
// pasted with it.
void TMBLoftraSession::pasteVisualImage(const TMBSelectionSet& selection, std::u16string_view markdown)
{
    checkReplacementText(markdown);
    const TMBLoftraSession fragment{std::u16string(markdown)};
    const TMBVisualRunList& runs = mapOf(fragment).runs;
    if (std::none_of(runs.begin(), runs.end(), [](const TMBVisualRun& run) { return run.image() != nullptr; }))
        throw std::invalid_argument("Clipboard image fragment has no image asset");
    pasteVisualFragment(selection, markdown);
}

// Accepts ranges of links and of images; both kinds can be mixed in one call.
std::u16string
TMBLoftraSession::markdownWithResourceDestinations(const std::vector<TMBResourceDestination>& rewrites) const
{
    return clipboardResourceDestinations(*this, rewrites, false);
}

// The same rewrite restricted to images: a range naming a link throws instead of being skipped.
std::u16string
TMBLoftraSession::markdownWithImageDestinations(const std::vector<TMBResourceDestination>& rewrites) const
{
    return clipboardResourceDestinations(*this, rewrites, true);
}

} // namespace TMB::Loftra
