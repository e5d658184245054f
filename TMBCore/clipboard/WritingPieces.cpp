// Cutting a writing selection into pieces: for each stretch of visible text, the glyphs, their faces,
// the link around them with the Markdown that closes it, the image or inline formula a U+FFFC stands
// for, and which break a line feed is. Copy compares the pieces of a selection with those of its own
// re-parsed Markdown, and paste compares them before and after an edit, so everything a glyph carries
// must be here, and anything a fragment cannot carry on its own is refused.

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/writing/WritingInternal.h"

#include "TMBCore/formula/TMBFormulaAsset.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

using SliceKey = std::pair<std::uint64_t, std::uint64_t>;

// Gives the slice an ordering that std::map can use. A node and a run find each other only when
// both cover exactly the same source range.
SliceKey keyOf(TMBSlice slice)
{
    return {slice.begin, slice.end};
}

std::u16string_view sourceText(const TMBLoftraSession& session, TMBSlice slice)
{
    return sourceOf(session).substr(slice.begin, slice.end - slice.begin);
}

// Both slices are half-open, so slices that merely touch do not overlap: {2,5} and {5,8} give
// false. An empty slice overlaps one that it lies strictly inside, so {4,4} meets {2,5}, but {2,2}
// and {5,5} do not.
bool overlaps(TMBSlice a, TMBSlice b)
{
    return a.begin < b.end && b.begin < a.end;
}

bool anyOverlaps(const std::vector<TMBSlice>& slices, TMBSlice range)
{
    return std::any_of(slices.begin(), slices.end(), [range](TMBSlice slice) { return overlaps(slice, range); });
}

// A link whose text is in the selection, with the Markdown that closes it.
struct Link {
    // Both offsets count writing text, not source, so they can be compared directly with the range
    // of a run.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::u16string destination;
    std::u16string title;
    // Whatever must follow the link's text to close it. For a link written [a](b) this is ](b),
    // taken from the source or rebuilt when the source form would not stand alone.
    std::u16string suffix;
};

// A link without text: it has no glyph, so it travels as a raw token between glyph pieces.
struct ZeroLink {
    // Writing offset at which the link's source begins. It decides between which glyph pieces the
    // token is placed.
    std::uint64_t position = 0;
    WritingPiece piece;
};

// Pairs a formula's run with the number of inline math nodes that turned out to have the same
// source. The pointer goes into the session's visual map, so it holds only while that map stays
// unchanged.
struct FormulaOwner {
    const TMBVisualRun* run = nullptr;
    int claims = 0;
};

// Faces that come from the surrounding block rather than from inline markup. They are masked out
// of every glyph piece, so that text from a heading compares equal to the same text in a plain
// paragraph.
constexpr std::uint32_t contextFlags = TMBFace::heading | TMBFace::quote | TMBFace::footnoteDefinition;

// Tells a closing that carries its own destination, such as ](b), from others, such as the ][id]
// of a reference link, whose destination is defined elsewhere in the document.
bool inlineClosing(std::u16string_view closing)
{
    return closing.starts_with(u"](");
}

// An autolink has no brackets of its own: its closing is built around its destination.
std::u16string autolinkSuffix(std::u16string_view destination, std::u16string_view title)
{
    // The destination goes in angle brackets and both parts are escaped as literal text, so that
    // neither can end the wrapper early. An empty title is left out altogether instead of being
    // written as empty quotes.
    std::u16string suffix = u"](<" + TMBMarkdownTextLiteral(destination) + u">";
    if (!title.empty())
        suffix += u" \"" + TMBMarkdownTextLiteral(title) + u"\"";
    return suffix + u")";
}

// Matches only when the slice is exactly the opening or the closing tag of a recorded span; a tag
// that merely lies inside such a span does not count.
bool isEmphasisTag(const TMBVisualMap& map, TMBSlice outer)
{
    return std::any_of(map.htmlSpans.begin(), map.htmlSpans.end(), [outer](const TMBNativeHtmlSpan& span) {
        return span.opening == outer || span.closing == outer;
    });
}

// What the walk of the parse tree learns about the selected stretches.
struct Collected {
    // The maps are keyed by source slice because runs and inline nodes share source positions. An
    // image maps to true when its closing is not inline. A line feed whose source is absent from
    // the breaks counts as a paragraph break.
    std::map<SliceKey, FormulaOwner> formulaOwners;
    std::map<SliceKey, bool> rebuiltImages;
    std::map<SliceKey, PieceSeparator> breaks;
    std::vector<Link> links;
    std::vector<ZeroLink> zeroLinks;
};

// Must run before walkTree, which looks up the owners registered here. Formulas outside the slices
// are registered too, so two runs with the same source are refused wherever they are; the stricter
// checks below apply only to selected ones.
void registerFormulas(const TMBVisualMap& map, const std::vector<TMBSlice>& slices, Collected& found)
{
    for (const TMBVisualRun& run : map.runs) {
        if (!run.formula())
            continue;
        if (!found.formulaOwners.emplace(keyOf(run.source), FormulaOwner{&run, 0}).second)
            throw std::invalid_argument("Formula projection has duplicate source owners");
        if (!anyOverlaps(slices, run.visual))
            continue;
        // The run must lie within a single slice. Two slices that cover it only between them are
        // not enough.
        const bool whole = std::any_of(slices.begin(), slices.end(), [&run](TMBSlice slice) {
            return slice.begin <= run.visual.begin && run.visual.end <= slice.end;
        });
        // An accepted formula is one U+FFFC whose run and asset agree on the source, and it must
        // be inline math. The length is tested before the character is read.
        if (!whole || run.visual.end - run.visual.begin != 1 || (*map.text)[run.visual.begin] != TMBObjectReplacement ||
            !(run.source == run.formula()->source) || run.formula()->kind != TMBFormulaTokenKind::inlineMath)
            throw std::invalid_argument("Clipboard Formula requires one complete actual inline atom");
    }
}

// The first top-level block whose writing text reaches `offset` (its end included). Everything the walk
// below collects lies in the text of the node it comes from, and a node's text lies in its block's, so the
// blocks before it and those starting after the slices hold nothing for them.
std::size_t firstMeeting(const TMBVisualMap& map, const TMBBlockList& blocks, std::uint64_t offset)
{
    // The comparison is strict, so a block that ends exactly at the offset is still visited. With
    // blocks ending at 4 and 9 and an offset of 4, the walk starts at the first one, whose end may
    // hold an empty link.
    return TMBFirstChildNotBefore(blocks, [&](TMBSlice source) { return map.visualOffset(source.end) < offset; });
}

// Fills everything in Collected except the formula runs. The slices must be in ascending order,
// because only the first begin and the last end bound the blocks visited. The faces value passed
// down the inline tree gathers the emphasis-like faces around a node, which an empty link needs
// because no run describes it.
void walkTree(const TMBLoftraSession& session, const std::vector<TMBSlice>& slices, PieceOptions options,
              Collected& found)
{
    const TMBVisualMap& map = mapOf(session);
    const std::u16string_view source = sourceOf(session);
    const auto writingOf = [&map](TMBSlice range) {
        return TMBSlice{map.visualOffset(range.begin), map.visualOffset(range.end)};
    };
    const auto visitBlock = [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(
            block.inlines, std::uint32_t{0},
            [&](const TMBInline& node, std::uint32_t faces) -> std::optional<std::uint32_t> {
                const TMBSlice content = writingOf(node.content);
                // The source between the end of the node's content and the end of the node: ](b)
                // for [a](b), and a lone closing angle bracket for an autolink.
                const std::u16string_view closing = source.substr(node.content.end, node.source.end - node.content.end);
                switch (node.kind) {
                case TMBInlineKind::image:
                    if (anyOverlaps(slices, writingOf(node.source)))
                        found.rebuiltImages[keyOf(node.source)] = !inlineClosing(closing);
                    return std::nullopt;
                case TMBInlineKind::link: {
                    // A link that does not start with a square bracket is handled as an autolink,
                    // whose own closing cannot be reused.
                    const bool bracketed = source[node.source.begin] == u'[';
                    if (node.content.begin == node.content.end) {
                        const std::uint64_t position = map.visualOffset(node.source.begin);
                        // Both ends count, so slice {2,5} takes an empty link at 2 or at 5 but not
                        // at 6. A caret such as {2,2} takes none.
                        const bool held = std::any_of(slices.begin(), slices.end(), [position](TMBSlice slice) {
                            return slice.begin < slice.end && slice.begin <= position && position <= slice.end;
                        });
                        if (held) {
                            WritingPiece piece;
                            piece.face = faces | TMBFace::link;
                            piece.destination = node.text;
                            piece.title = node.title();
                            // A reference link is rebuilt with its destination inline when the
                            // options ask for it, because the token may be read where the
                            // definition is absent. Otherwise the source is copied verbatim.
                            piece.rawToken = options.inlineReferences && !inlineClosing(closing)
                                                 ? u"[" + writingLinkSuffix(node.text, node.title())
                                                 : std::u16string(sourceText(session, node.source));
                            if (options.withSource)
                                piece.source = node.source;
                            found.zeroLinks.push_back({position, std::move(piece)});
                        }
                    }
                    // An empty link strictly inside a slice passes this test too, but its
                    // zero-width entry can never enclose a glyph, so it does not affect the
                    // pieces.
                    if (anyOverlaps(slices, content)) {
                        Link link{.begin = content.begin,
                                  .end = content.end,
                                  .destination = node.text,
                                  .title = node.title(),
                                  .suffix = std::u16string(closing)};
                        // An autolink gets a built closing whatever the options say; the option
                        // for references matters only for bracketed links.
                        if (!bracketed)
                            link.suffix = autolinkSuffix(node.text, node.title());
                        else if (options.inlineReferences && !inlineClosing(closing))
                            link.suffix = writingLinkSuffix(node.text, node.title());
                        found.links.push_back(std::move(link));
                    }
                    // The link face is not added here: glyphs take it from their run, and an empty
                    // link has it set explicitly above.
                    return faces;
                }
                case TMBInlineKind::inlineMath: {
                    const auto owner = found.formulaOwners.find(keyOf(node.source));
                    // A claim is counted only if the asset rebuilt from this node equals the one
                    // the run shows. Math that has no registered run is refused when it is
                    // selected and ignored elsewhere.
                    if (owner != found.formulaOwners.end()) {
                        const std::optional<TMBFormulaAsset> asset = TMBFormulaFromInline(source, node);
                        if (!asset || !(*asset == *owner->second.run->formula()))
                            throw std::invalid_argument("Formula projection differs from its actual inline frame");
                        ++owner->second.claims;
                    } else if (anyOverlaps(slices, content)) {
                        throw std::invalid_argument("Unsupported Math cannot transfer as a Formula atom");
                    }
                    return std::nullopt;
                }
                case TMBInlineKind::softBreak:
                    // Breaks are recorded for every block walked, selected or not; only those
                    // matching the source of a selected line feed are ever looked up.
                    found.breaks[keyOf(node.source)] = PieceSeparator::softBreak;
                    return faces;
                case TMBInlineKind::hardBreak:
                    found.breaks[keyOf(node.source)] = PieceSeparator::hardBreak;
                    return faces;
                case TMBInlineKind::emphasis:
                    return faces | TMBFace::emphasis;
                case TMBInlineKind::strong:
                    return faces | TMBFace::strong;
                case TMBInlineKind::strikethrough:
                    return faces | TMBFace::strikethrough;
                case TMBInlineKind::highlight:
                    return faces | TMBFace::highlight;
                case TMBInlineKind::rawHtml:
                case TMBInlineKind::wikiLink:
                case TMBInlineKind::footnoteReference: {
                    // Raw HTML passes only when the caller keeps sources and the tag belongs to a
                    // recorded emphasis span. Wiki links, footnote references and other tags are
                    // refused, but only if their content meets a slice.
                    const bool allowedTag =
                        node.kind == TMBInlineKind::rawHtml && options.withSource && isEmphasisTag(map, node.source);
                    if (!allowedTag && anyOverlaps(slices, content))
                        throw std::invalid_argument(
                            "This inline extension cannot be transferred as a writing fragment");
                    return faces;
                }
                default:
                    return faces;
                }
            });
        return WalkStep::descend;
    };
    // Needed before the front and back of the vector are read below, which is undefined for an
    // empty one.
    if (slices.empty())
        return;
    const TMBBlockList& blocks = rootOf(session).children;
    // Stops at the first block that starts after the last slice. A block starting exactly at its
    // end is still walked.
    for (std::size_t index = firstMeeting(map, blocks, slices.front().begin);
         index < blocks.size() && map.visualOffset(blocks.source(index).begin) <= slices.back().end; ++index)
        walkBlocks(blocks[index], visitBlock);
}

// Joins neighbouring runs that a reader could not tell apart, so that the way the map splits runs
// does not show in the pieces: two strong runs "ab" and "cd" outside links become "abcd". Images,
// formulas, separators and raw tokens stay alone, so the source kept on a formula or token always
// belongs to that one piece.
bool mergeable(const WritingPiece& last, const WritingPiece& next)
{
    return next.separator == PieceSeparator::none && !next.image && !next.formula && next.rawToken.empty() &&
           next.rawMarkdown.empty() && last.rawToken.empty() && last.rawMarkdown.empty() && !last.image &&
           !last.formula && last.separator == PieceSeparator::none && last.face == next.face &&
           last.destination == next.destination && last.title == next.title && last.linkSuffix == next.linkSuffix;
}

} // namespace

// Works in three steps whose order matters: register the formula runs, let the tree walk claim
// them and collect links and breaks, then cut the runs slice by slice. Slices must be ascending.
// Throws invalid_argument for anything that cannot travel; with no slices the result is empty.
std::vector<WritingPiece> writingPieces(const TMBLoftraSession& session, const std::vector<TMBSlice>& slices,
                                        PieceOptions options)
{
    const TMBVisualMap& map = mapOf(session);
    Collected found;
    registerFormulas(map, slices, found);
    walkTree(session, slices, options, found);
    // Can only be checked once the walk is over. Zero claims means that no inline math node has
    // the run's source, and two mean that it is ambiguous which node owns it.
    for (const auto& [key, owner] : found.formulaOwners)
        if (anyOverlaps(slices, owner.run->visual) && owner.claims != 1)
            throw std::invalid_argument("Clipboard Formula has no unique actual inline owner");

    std::vector<WritingPiece> pieces;
    // Shared by all slices, so an empty link at 3 is written once even when slices {0,3} and {3,6}
    // both reach it.
    std::vector<bool> emitted(found.zeroLinks.size(), false);
    // Stops at the first link beyond the limit, which relies on the links having been collected in
    // ascending position.
    const auto emitZeroLinks = [&](std::size_t from, std::uint64_t upTo) {
        for (std::size_t index = from; index < found.zeroLinks.size() && found.zeroLinks[index].position <= upTo;
             ++index)
            if (!emitted[index]) {
                pieces.push_back(found.zeroLinks[index].piece);
                emitted[index] = true;
            }
    };
    for (const TMBSlice slice : slices) {
        // A caller that sets trustedContext must already know that the slice lies in text which
        // can be transferred, since no other check of the surrounding block is made here.
        if (!options.trustedContext)
            writingContext(session, slice);
        std::size_t next = 0;
        while (next < found.zeroLinks.size() && found.zeroLinks[next].position < slice.begin)
            ++next;
        // Binary search for the first run that ends after the slice begins; it relies on the runs
        // being in writing order.
        auto run = std::partition_point(map.runs.begin(), map.runs.end(), [&slice](const TMBVisualRun& candidate) {
            return candidate.visual.end <= slice.begin;
        });
        for (; run != map.runs.end() && run->visual.begin < slice.end; ++run) {
            if (!overlaps(run->visual, slice))
                continue;
            // Clips the run to the slice: run {2,9} and slice {4,7} give {4,7}, so the piece holds
            // three units.
            const TMBSlice range{std::max<std::uint64_t>(run->visual.begin, slice.begin),
                                 std::min<std::uint64_t>(run->visual.end, slice.end)};
            // Empty links at or before the first glyph of this range come out ahead of it, which
            // keeps the pieces in reading order.
            emitZeroLinks(next, range.begin);
            WritingPiece piece;
            piece.text = map.text->view().substr(range.begin, range.end - range.begin);
            piece.face = run->faces & ~contextFlags;
            piece.destination = run->link().view();
            if (run->image()) {
                piece.image = *run->image();
                // An image written by reference is rebuilt with its destination inline if the
                // options ask for it, since its definition does not travel with it; any other
                // image keeps its source text.
                const auto rebuilt = found.rebuiltImages.find(keyOf(run->source));
                piece.imageMarkdown =
                    options.inlineReferences && rebuilt != found.rebuiltImages.end() && rebuilt->second
                        ? u"![" + writingAttribute(run->image()->alt) +
                              writingLinkSuffix(run->image()->destination, run->image()->title)
                        : std::u16string(sourceText(session, run->source));
            }
            if (run->formula()) {
                if (!(range == run->visual))
                    throw std::invalid_argument("A Formula atom cannot be split for clipboard transfer");
                piece.formula = writingFormula(*run->formula());
                piece.formulaSource = sourceText(session, run->source);
                if (options.withSource)
                    piece.source = run->source;
            }
            // The link must enclose the whole clipped range. Selecting part of a link's text still
            // finds it, and the piece gets the complete closing.
            const auto link = std::find_if(found.links.begin(), found.links.end(), [&range](const Link& candidate) {
                return candidate.begin <= range.begin && range.end <= candidate.end;
            });
            if (link != found.links.end()) {
                piece.title = link->title;
                piece.linkSuffix = link->suffix;
            }
            // Without a closing, the text could not be written back as a link, so the run is
            // refused rather than losing its address.
            if ((piece.face & TMBFace::link) && piece.linkSuffix.empty())
                throw std::invalid_argument("Clipboard link has no self-contained source wrapper");
            // Soft and hard breaks are known from the tree walk by their exact source; a line feed
            // that no inline node accounts for separates paragraphs.
            if (piece.text == u"\n") {
                const auto kind = found.breaks.find(keyOf(run->source));
                piece.separator = kind == found.breaks.end() ? PieceSeparator::paragraph : kind->second;
            }
            // Only images and formulas may show U+FFFC. A typed one would look the same in the
            // text but has no asset behind it.
            if (!piece.image && !piece.formula && piece.text.find(TMBObjectReplacement) != std::u16string::npos)
                throw std::invalid_argument("A literal object character cannot substitute for an image asset");
            // Links up to the start of the range are already out, so the first one left decides.
            // For range {4,7}, a link at 5 would split the run and is refused, while one at 7
            // waits for the next run or the end of the slice.
            for (std::size_t index = next; index < found.zeroLinks.size(); ++index)
                if (!emitted[index]) {
                    if (found.zeroLinks[index].position < range.end)
                        throw std::invalid_argument("An empty Link has no separate source-owned projection seam");
                    break;
                }
            if (!pieces.empty() && mergeable(pieces.back(), piece))
                pieces.back().text += piece.text;
            else
                pieces.push_back(std::move(piece));
        }
        // Writes the empty links that follow the last glyph, including one exactly at the end of
        // the slice.
        emitZeroLinks(next, slice.end);
    }
    return pieces;
}

// Returns if the slice lies where a fragment can be taken from or put, and throws otherwise. Empty
// slots, headings and contextual leaves are accepted at once; everything else must consist of root
// paragraphs and the line feeds between them.
void writingContext(const TMBLoftraSession& session, TMBSlice slice)
{
    if (emptyWritingSlot(session, slice))
        return;
    if (const std::optional<WritingLeaf> leaf = writingLeaf(session, slice);
        leaf && (leaf->block->kind == TMBBlockKind::heading || leaf->contextual))
        return;

    const TMBVisualMap& map = mapOf(session);
    const TMBBlock& root = rootOf(session);
    std::vector<TMBSlice> ranges;
    for (const TMBVisualBlock& block : map.blocks) {
        if (!isKind(block, TMBBlockKind::paragraph))
            continue;
        // Visual blocks are matched to root children by equal source, so a paragraph nested in a
        // list or a quote does not qualify.
        const bool rootParagraph =
            std::any_of(root.children.begin(), root.children.end(), [&block](const TMBBlock& child) {
                return child.kind == TMBBlockKind::paragraph && child.source == block.source;
            });
        // A blank line counts when no root quote or list holds it. The container's end is
        // exclusive, so a slot exactly where a quote's source ends is free.
        const bool freeSlot = block.source.begin == block.source.end &&
                              std::none_of(root.children.begin(), root.children.end(), [&block](const TMBBlock& child) {
                                  return (child.kind == TMBBlockKind::blockQuote || child.kind == TMBBlockKind::list) &&
                                         child.source.begin <= block.source.begin &&
                                         block.source.begin < child.source.end;
                              });
        if (rootParagraph || freeSlot)
            ranges.push_back(block.visual);
    }
    // Both ends are included here, because a caret may stand after a paragraph's last glyph.
    const auto inRange = [&ranges](std::uint64_t offset) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [offset](TMBSlice range) { return range.begin <= offset && offset <= range.end; });
    };
    const auto refuse = [] {
        throw std::invalid_argument("Structured clipboard transfer currently supports root writing paragraphs");
    };
    // For a caret, being in one of the ranges is enough. An empty document is accepted even if it
    // has no paragraph at all.
    if (slice.begin == slice.end) {
        if (inRange(slice.begin) || sourceOf(session).empty())
            return;
        refuse();
    }
    if (!inRange(slice.begin) || !inRange(slice.end))
        refuse();
    // Ends inside paragraphs do not prove the middle, so each unit is checked. Line feeds may lie
    // between ranges, but any other glyph must be inside one, with the end excluded this time.
    for (std::uint64_t offset = slice.begin; offset < slice.end; ++offset)
        if ((*map.text)[offset] != u'\n' && std::none_of(ranges.begin(), ranges.end(), [offset](TMBSlice range) {
                return range.begin <= offset && offset < range.end;
            }))
            refuse();
    // The loop above sees only visible text. This check on the source also refuses a slice that
    // spans a non-paragraph block showing no glyphs of its own.
    const TMBSlice source = map.sourceRange(slice);
    for (const TMBBlock& child : root.children)
        if (child.kind != TMBBlockKind::paragraph && child.source.begin < source.end && child.source.end > source.begin)
            refuse();
}

// Replaces each U+FFFC with something readable: an image by its Markdown and a formula by its
// body. Empty links have no text and add nothing, and line feeds are kept as they are.
std::u16string writingPlainText(const std::vector<WritingPiece>& pieces)
{
    std::u16string text;
    for (const WritingPiece& piece : pieces) {
        if (piece.image)
            text += piece.imageMarkdown;
        else if (piece.formula)
            text += piece.formula->body;
        else
            text += piece.text;
    }
    return text;
}

} // namespace TMB::Loftra::detail
