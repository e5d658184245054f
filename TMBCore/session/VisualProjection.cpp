// Projection of a parsed Markdown source into the writing text.

#include <algorithm>
#include <stdexcept>

#include "TMBCore/formula/TMBFormulaParser.h"
#include "TMBCore/markdown/TMBPrefault.h"
#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/session/VisualMapInternal.h"

namespace TMB::Loftra {

namespace {

// Walks a parsed block tree in document order and builds the writing text together with the run,
// block and caret records that tie it to the source. blockNode sends a leaf block to leafBlock and
// other visible blocks to containerChildren, which comes back to blockNode for each child; inline
// content ends in inlineNode. These share append, which extends the text and records its run in
// one step, so offsets taken from the text's size stay in step with the runs. project clears the
// map, sets sourceLength, runs the walk, trims the closing line feed, and only then installs the
// text and has the indexes built. The projector's ancestors stack must end with the block being
// projected while slots are worked out.
constexpr const char* sourceRangeExceeded = "projection source range exceeds document";

bool sliceInside(TMBSlice slice, std::uint64_t length)
{
    return slice.begin <= slice.end && slice.end <= length;
}

// A bad slice throws instead of being clamped. The bound is the smaller of the recorded length and
// the real one: with 10 units, {8,12} throws while {10,10} gives an empty view.
std::u16string_view sliceText(std::u16string_view source, TMBSlice slice, std::uint64_t sourceLength)
{
    if (!sliceInside(slice, std::min<std::uint64_t>(sourceLength, source.size()))) {
        throw std::out_of_range(sourceRangeExceeded);
    }
    return source.substr(slice.begin, slice.end - slice.begin);
}

// The alternative text of an image: its leaf texts in order, a break giving one line feed.
// Emphasis may nest without a depth limit, so the walk keeps its own stack.
std::u16string alternativeText(const TMBInline& image)
{
    std::u16string alt;
    std::vector<const TMBInline*> pending;
    // Children go on the stack in reverse so that they come off in reading order: for a, b, c the
    // pushes are c, b, a and the first one popped is a.
    for (auto child = image.children.rbegin(); child != image.children.rend(); ++child)
        pending.push_back(&*child);
    while (!pending.empty()) {
        const TMBInline* node = pending.back();
        pending.pop_back();
        // A node with children adds only what its leaves hold. Its own text is passed over, which
        // for a link is the target and not the label.
        if (!node->children.empty()) {
            for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
                pending.push_back(&*child);
            }
        } else if (node->kind == TMBInlineKind::softBreak || node->kind == TMBInlineKind::hardBreak) {
            alt.push_back(u'\n');
        } else {
            alt += node->text;
        }
    }
    return alt;
}

// Kinds without a face of their own give 0, so combining the result with the outer faces leaves
// those unchanged.
std::uint32_t facesOf(TMBInlineKind kind)
{
    switch (kind) {
    case TMBInlineKind::emphasis:
        return TMBFace::emphasis;
    case TMBInlineKind::strong:
        return TMBFace::strong;
    case TMBInlineKind::strikethrough:
        return TMBFace::strikethrough;
    case TMBInlineKind::codeSpan:
        return TMBFace::code;
    case TMBInlineKind::highlight:
        return TMBFace::highlight;
    case TMBInlineKind::footnoteReference:
        return TMBFace::footnoteReference;
    case TMBInlineKind::link:
    case TMBInlineKind::wikiLink:
        return TMBFace::link;
    default:
        return 0;
    }
}

// The kinds leafBlock can write from their inlines or lines. A table cell is among them, while its
// row and table are walked as containers.
bool leafBlockKind(TMBBlockKind kind)
{
    switch (kind) {
    case TMBBlockKind::paragraph:
    case TMBBlockKind::heading:
    case TMBBlockKind::fencedCode:
    case TMBBlockKind::indentedCode:
    case TMBBlockKind::thematicBreak:
    case TMBBlockKind::tableCell:
    case TMBBlockKind::htmlBlock:
    case TMBBlockKind::mathBlock:
        return true;
    default:
        return false;
    }
}

// A math block gets the code face only when it could not be shown as a formula, since leafBlock
// returns earlier for one that could.
bool codeLikeBlock(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode || kind == TMBBlockKind::htmlBlock ||
           kind == TMBBlockKind::mathBlock;
}

// Such blocks leave neither text nor a record, and a quote or list item holding nothing else is
// treated as empty.
bool invisibleBlock(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::referenceDefinition || block.kind == TMBBlockKind::frontMatter;
}

// The formula an inline math node shows as one atom, when its body parses.
std::optional<TMBFormulaAsset> inlineFormulaCapsule(std::u16string_view source, const TMBInline& node)
{
    if (node.kind != TMBInlineKind::inlineMath)
        return std::nullopt;
    // The body is parsed only to learn whether it has a root; the parse result is dropped and the
    // asset returned. Without a root the caller goes on to show the node as ordinary text.
    auto asset = TMBFormulaFromInline(source, node);
    if (!asset || !TMB::Formula::TMBParseFormula(asset->body).root)
        return std::nullopt;
    return asset;
}

} // namespace

namespace detail {

std::optional<TMBFormulaAsset> blockFormulaCapsule(std::u16string_view source, const TMBBlock& block)
{
    if (block.kind != TMBBlockKind::mathBlock)
        return std::nullopt;
    auto asset = TMBFormulaFromBlock(source, block);
    // A body without a root gives nothing, and leafBlock then writes the block's lines as text.
    if (!asset || !TMB::Formula::TMBParseFormula(asset->body).root)
        return std::nullopt;
    return asset;
}

} // namespace detail

void detail::VisualProjector::append(std::u16string_view piece, TMBSlice source, const RunStyle& style)
{
    // The range is checked before the text grows, so a slice outside the document throws with text
    // and runs still matching. An empty piece is checked too.
    if (!sliceInside(source, sourceLength))
        throw std::out_of_range(sourceRangeExceeded);
    // No run is made for an empty piece, so each run added here covers at least one writing unit.
    if (piece.empty())
        return;
    const std::uint64_t begin = text.size();
    text.append(piece);
    TMBVisualRun run;
    // The run covers exactly the units just added: with 5 units already written, a piece of 3 gets
    // the writing slice {5,8}, whatever the length of its source slice.
    run.visual = TMBSlice{begin, text.size()};
    run.source = source;
    run.faces = style.faces;
    run.level = style.level;
    run.literal = style.literal;
    run.wiki = style.wiki && !style.link.empty();
    // Sharing is decided by the link's text, so two separate links with the same target also share
    // one attachment, even with unlinked text between them.
    if (!style.link.empty()) {
        // The runs of one link follow each other: they share the attachment of the first.
        if (!linkAttachment || linkAttachment->link != style.link)
            linkAttachment = TMBSharedValue(TMBRunAttachment{.link = style.link});
        run.attachment = linkAttachment;
    }
    runs.push_back(std::move(run));
}

void detail::VisualProjector::attachToLastRun(std::shared_ptr<const TMBImageAsset> image,
                                              std::shared_ptr<const TMBFormulaAsset> formula)
{
    // Must directly follow an append of a non-empty piece, or the asset lands on an earlier run.
    TMBVisualRun& run = runs.back();
    // A new attachment replaces the run's old one because that may be shared by other runs of the
    // same link. The link is carried over, so an image inside a link keeps its target.
    run.attachment =
        TMBSharedValue(TMBRunAttachment{.link = run.link(), .image = std::move(image), .formula = std::move(formula)});
}

void detail::VisualProjector::inlineNode(std::u16string_view source, const TMBInline& root, const RunStyle& outer)
{
    const std::int32_t level = outer.level;
    // Emphasis nests without a depth limit inside one inline level, so the walk keeps its own stack; it
    // is the projector's, so the nodes with children of a whole document fill one allocation.
    const auto takeNext = [this](PendingInline& next) {
        // An empty stack ends the walk. The root never goes on it, and a completed call leaves it
        // empty for the next.
        if (pendingInlines.empty())
            return false;
        next = pendingInlines.back();
        pendingInlines.pop_back();
        return true;
    };
    PendingInline current{&root, outer.faces, outer.link, outer.wiki};
    for (bool more = true; more; more = takeNext(current)) {
        const auto [node, outerFaces, outerLink, outerWiki] = current;

        // Tested before anything else, so a formula that parses becomes one writing unit for its
        // whole source slice and takes only the outer faces and link.
        if (auto formula = inlineFormulaCapsule(source, *node)) {
            append(std::u16string_view(&TMBObjectReplacement, 1), formula->source,
                   {.faces = outerFaces, .level = level, .link = outerLink, .wiki = outerWiki});
            attachToLastRun(nullptr, std::make_shared<const TMBFormulaAsset>(std::move(*formula)));
            continue;
        }

        // Faces add up on the way down: strong (2) inside emphasis (1) gives 3, and a code span
        // (8) inside both gives 11.
        const std::uint32_t faces = outerFaces | facesOf(node->kind);
        std::u16string_view link = outerLink;
        bool wiki = outerWiki;
        if (node->kind == TMBInlineKind::link || node->kind == TMBInlineKind::wikiLink) {
            // For these kinds the node's text is the target, and it replaces an outer link for
            // everything below the node.
            link = node->text;
            wiki = node->kind == TMBInlineKind::wikiLink;
        }

        // Handled before the children are looked at, since they are the alternative text and must
        // not appear as writing text of their own.
        if (node->kind == TMBInlineKind::image) {
            append(std::u16string_view(&TMBObjectReplacement, 1), node->source,
                   {.faces = faces, .level = level, .link = link, .wiki = wiki});
            attachToLastRun(
                std::make_shared<const TMBImageAsset>(TMBImageAsset{node->text, node->title(), alternativeText(*node)}),
                nullptr);
            continue;
        }
        // The node itself writes nothing, so its markup belongs to no run. The children are
        // stacked in reverse to be taken in source order, each with the style worked out here.
        if (!node->children.empty()) {
            for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
                pendingInlines.push_back({&*child, faces, link, wiki});
            }
            continue;
        }

        switch (node->kind) {
        case TMBInlineKind::softBreak:
        case TMBInlineKind::hardBreak:
            // A break shows as one line feed however many source units it takes, so the run is not
            // marked literal.
            append(u"\n", node->source, {.faces = faces, .level = level, .link = link, .wiki = wiki});
            continue;
        case TMBInlineKind::rawHtml:
            // The tag is shown as its own source with the code face added. No link is passed on,
            // so inside a link this run has no attachment.
            append(sliceText(source, node->source, sourceLength), node->source,
                   {.faces = faces | TMBFace::code, .level = level, .literal = true});
            continue;
        case TMBInlineKind::codeSpan:
            // Needs one source slice for each text unit. When the counts differ, the span falls
            // through to the code below and becomes a single run.
            if (node->unitSources().size() == node->text.size()) {
                // Units copied from the source map proportionally; a unit the span rewrote (a line
                // break turned into a space) stands alone so that offsets never slide across it.
                const auto& units = node->unitSources();
                const std::u16string_view spanText = node->text;
                // A unit counts as copied when its source is one unit wide and holds the same
                // character.
                const auto copied = [&](std::size_t i) {
                    return units[i].end - units[i].begin == 1 && units[i].begin < source.size() &&
                           source[units[i].begin] == spanText[i];
                };
                for (std::size_t i = 0; i < units.size();) {
                    std::size_t j = i + 1;
                    const bool literal = copied(i);
                    if (literal) {
                        // Copied units join one run only while their sources touch. If the source
                        // at 10 reads ab, a line feed, c and the text is "ab c", the runs are "ab"
                        // from {10,12}, the space from {12,13} and "c" from {13,14}; only the
                        // space is not literal.
                        while (j < units.size() && copied(j) && units[j].begin == units[j - 1].end)
                            ++j;
                    }
                    append(std::u16string_view(node->text).substr(i, j - i), {units[i].begin, units[j - 1].end},
                           {.faces = faces, .level = level, .link = link, .literal = literal, .wiki = wiki});
                    i = j;
                }
                continue;
            }
            break;
        default:
            break;
        }

        // These leaves show their decoded text, which may differ from the source. If the content
        // slice reads &amp; and the text is &, one writing unit stands for five source units and
        // the run is not literal. Other leaves, and a text node with empty text, show the content
        // slice itself.
        const bool decodedLeaf =
            node->kind == TMBInlineKind::escape || node->kind == TMBInlineKind::characterReference ||
            node->kind == TMBInlineKind::codeSpan || (node->kind == TMBInlineKind::text && !node->text.empty());
        const auto content = sliceText(source, node->content, sourceLength);
        if (decodedLeaf) {
            append(
                node->text, node->content,
                {.faces = faces, .level = level, .link = link, .literal = sameText(content, node->text), .wiki = wiki});
        } else {
            append(content, node->content,
                   {.faces = faces, .level = level, .link = link, .literal = true, .wiki = wiki});
        }
    }
}

void detail::VisualProjector::blockNode(std::u16string_view source, const TMBBlock& block, std::uint32_t faces)
{
    ancestors.push_back(&block);
    // The destructor takes the block off the stack on each way out, early returns and exceptions
    // included, so the parent is last again when its next child or slot is handled.
    struct Pop {
        std::vector<const TMBBlock*>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{ancestors};

    if (invisibleBlock(block))
        return;
    if (leafBlockKind(block.kind)) {
        leafBlock(source, block, faces);
        return;
    }
    // faces is a copy, so bits added here reach the block's descendants but not its siblings.
    if (block.kind == TMBBlockKind::footnoteDefinition)
        faces |= TMBFace::footnoteDefinition;
    if (block.kind == TMBBlockKind::blockQuote)
        faces |= TMBFace::quote;
    containerChildren(source, block, faces);
}

void detail::VisualProjector::leafBlock(std::u16string_view source, const TMBBlock& block, std::uint32_t faces)
{
    const std::uint64_t start = text.size();
    // A heading's level, 1 to 6.
    const auto level = static_cast<std::int16_t>(block.kind == TMBBlockKind::heading ? block.level : 0);
    if (block.kind == TMBBlockKind::heading)
        faces |= TMBFace::heading;
    // The line feed that ends a block gets an empty source slice at the block's end. project
    // recognises the document's closing line feed by that empty slice.
    const TMBSlice atEnd{block.source.end, block.source.end};

    if (auto formula = detail::blockFormulaCapsule(source, block)) {
        append(std::u16string_view(&TMBObjectReplacement, 1), formula->source, {.faces = faces, .level = level});
        attachToLastRun(nullptr, std::make_shared<const TMBFormulaAsset>(std::move(*formula)));
        // The record is made before the closing line feed is appended, so its writing slice holds
        // just the object character.
        blocks.push_back({.kind = block.kind,
                          .source = block.source,
                          .visual = TMBSlice{start, text.size()},
                          .level = level,
                          .generated = block.generated});
        append(u"\n", atEnd, {.faces = faces, .level = level});
        return;
    }
    if (codeLikeBlock(block.kind))
        faces |= TMBFace::code;

    if (!block.inlines.empty()) {
        // Inlines of a cell are walked one by one; in other blocks the whole list is handed over
        // together, as an HTML pair spans several sibling nodes.
        if (block.kind == TMBBlockKind::tableCell) {
            for (const auto& node : block.inlines)
                inlineNode(source, node, {.faces = faces, .level = level});
        } else {
            nativeHtmlInlines(source, block.inlines, faces, level);
        }
    } else {
        const bool code = block.kind == TMBBlockKind::fencedCode || block.kind == TMBBlockKind::indentedCode;
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            const TMBSlice line = block.lines[i];
            if (i > 0) {
                if (code) {
                    // The break between code lines takes the whole gap as its source, including
                    // any container prefix: lines at {10,13} and {16,20} give a line feed with
                    // source {13,16}.
                    append(u"\n", {block.lines[i - 1].end, line.begin}, {.faces = faces, .level = level});
                } else if (text.size() > start && text.back() != u'\n') {
                    // Blank lines inside an HTML block or a math block shown as text collapse to one break.
                    append(u"\n", {line.begin, line.begin}, {.faces = faces, .level = level});
                }
            }
            // The indents list may be shorter than the lines; a missing entry counts as 0.
            const std::uint32_t indent = i < block.indents.size() ? block.indents[i] : 0;
            if (indent > 0) {
                // These spaces are not in the line's slice, so they get an empty source at its
                // start and are not literal.
                append(std::u16string(indent, u' '), {line.begin, line.begin}, {.faces = faces, .level = level});
            }
            append(sliceText(source, line, sourceLength), line, {.faces = faces, .level = level, .literal = true});
        }
    }

    // Nothing was written, so no run can place the caret in this block, and a caret point ties the
    // writing offset to a source offset instead.
    if (text.size() == start) {
        if (block.kind == TMBBlockKind::fencedCode || block.kind == TMBBlockKind::indentedCode ||
            block.kind == TMBBlockKind::tableCell) {
            std::uint64_t at = block.source.end;
            if (!block.lines.empty()) {
                at = block.lines.front().begin;
            } else if (block.kind == TMBBlockKind::fencedCode) {
                // An empty fence puts the caret just after its opening line, never past the
                // block's end. For three backticks, a line feed and three backticks at {0,7}, the
                // line ends at 3 and the caret goes to 4. With no line break it stays at the
                // block's end.
                const std::uint64_t end = detail::lineEnd(source, block.source.begin, block.source.end);
                if (end < block.source.end)
                    at = std::min(detail::pastBreak(source, end), block.source.end);
            }
            caretPoints.emplace_back(start, at);
        } else if (block.kind == TMBBlockKind::heading && !block.lines.empty()) {
            caretPoints.emplace_back(start, block.lines.front().begin);
        }
    }

    blocks.push_back({.kind = block.kind,
                      .source = block.source,
                      .visual = TMBSlice{start, text.size()},
                      .level = level,
                      .generated = block.generated});
    // A cell adds no line feed, because the row writes the separators. Only cells with text that
    // are not generated are listed in cellStarts.
    if (block.kind == TMBBlockKind::tableCell) {
        if (!block.generated && text.size() > start)
            cellStarts.push_back(start);
        return;
    }
    append(u"\n", atEnd, {.faces = faces, .level = level});
}

void detail::VisualProjector::containerChildren(std::u16string_view source, const TMBBlock& block, std::uint32_t faces)
{
    // Only list items and block quotes get writing slots for the blank lines around their
    // children.
    const bool framed = block.kind == TMBBlockKind::listItem || block.kind == TMBBlockKind::blockQuote;
    const std::uint64_t start = text.size();
    // Keeps a reference to the ancestors stack, which ends with this block here and again after
    // each child returns, so slots may be worked out only at those points.
    const detail::SlotPrefix prefix(source, ancestors);
    // Also true for a container without children, so an empty list item or quote still gets its
    // slots.
    if (framed && std::all_of(block.children.begin(), block.children.end(), invisibleBlock)) {
        emptyContainerSlots(source, block, prefix, faces);
        return;
    }
    for (std::size_t i = 0; i < block.children.size(); ++i) {
        const TMBBlock& child = block.children[i];
        if (framed)
            slotsBeforeChild(source, block, i, prefix, faces);
        if (block.kind == TMBBlockKind::tableRow && i > 0) {
            // Tabs stand between cells and not before the first, so three cells read a, tab, b,
            // tab, c. A tab has an empty source at the start of the cell it precedes.
            append(u"\t", {child.source.begin, child.source.begin}, {.faces = faces, .level = 0});
        }
        blockNode(source, child, faces);
    }
    if (framed)
        slotsAfterChildren(source, block, prefix, faces);
    if (block.kind == TMBBlockKind::tableRow) {
        append(u"\n", {block.source.end, block.source.end}, {.faces = faces, .level = 0});
    }
    // The last row's line feed is left out of the table's slice: a table written from 0 as a, tab,
    // b, line feed gives {0,3}. The record comes after those of its cells, and a table that wrote
    // nothing gets none.
    if (block.kind == TMBBlockKind::table && text.size() > start) {
        blocks.push_back(
            {.kind = TMBBlockKind::table, .source = block.source, .visual = TMBSlice{start, text.size() - 1}});
    }
}

void detail::VisualProjector::document(std::u16string_view source, const TMBBlock& root)
{
    // Leading slots and the end owners are handled even for a document without blocks; slots
    // between and after blocks need a child.
    leadingDocumentSlots(source, root);
    if (!root.children.empty()) {
        for (std::size_t i = 0; i < root.children.size(); ++i) {
            if (i > 0)
                documentSlotsBefore(source, root, i);
            blockNode(source, root.children[i], 0);
        }
        trailingDocumentSlots(source, root);
    }
    documentEndOwners(source, root);
}

// Slots are made only between the children; those before the first and after the last are left to
// the caller.
void detail::VisualProjector::topLevelRun(std::u16string_view source, const TMBBlock& root)
{
    for (std::size_t i = 0; i < root.children.size(); ++i) {
        if (i > 0)
            documentSlotsBefore(source, root, i);
        blockNode(source, root.children[i], 0);
    }
}

void detail::VisualProjector::lastTopLevelRun(std::u16string_view source, const TMBBlock& root)
{
    topLevelRun(source, root);
    if (!root.children.empty())
        trailingDocumentSlots(source, root);
    documentEndOwners(source, root);
}

void TMBVisualMap::project(std::u16string_view source, const TMBParseResult& parseResult, const TMBVisualMap* previous)
{
    const std::uint64_t length = source.size();
    // The writing text is about the source less its markup: one reservation instead of a copy of the
    // text at every doubling, its pages asked for at once as it is about to be filled.
    std::u16string written;
    // The previous sizes are read before any list is cleared, because previous may be this very
    // map.
    written.reserve(previous ? std::max<std::uint64_t>(previous->text->size(), length) : length);
    TMBPrefaultForWriting(written.data(), written.capacity() * sizeof(char16_t));
    // The walk only appends to these lists, so records left from an earlier projection would mix
    // with the new ones.
    runs.clear();
    blocks.clear();
    htmlSpans.clear();
    caretPoints.clear();
    runSourceEnds.clear();
    cellStarts.clear();
    // Must be set before the walk, as append checks each source slice against it.
    sourceLength = length;
    detail::VisualProjector(*this, written).document(source, parseResult.root);

    // The line feed after the last block (or the last slot) is not part of the writing text.
    if (!runs.empty() && runs.back().source.begin == runs.back().source.end && !written.empty() &&
        written.back() == u'\n') {
        // Only a line feed with an empty source slice is dropped here; one that stands for real
        // source units stays.
        written.pop_back();
        // The run is shortened along with the text. A run at {5,6} becomes {5,5} and is removed,
        // so no empty run is left at the end.
        if (--runs.back().visual.end == runs.back().visual.begin)
            runs.pop_back();
    }
    // The markup left out of the writing text left the end of the reservation unwritten (past the
    // terminating null): its pages go back.
    const std::size_t unwritten = written.capacity() - written.size();
    // The capacity does not count the terminating null, so skipping it still leaves exactly this
    // many units: with capacity 100 and size 80, the 20 units from index 81 to 100.
    if (unwritten > 0)
        TMBReleaseUnwritten(written.data() + written.size() + 1, unwritten * sizeof(char16_t));
    // A new text object is installed and the old one is not altered, so other maps sharing the old
    // one keep their text.
    text = std::make_shared<const TMBPieceText>(std::move(written));
    // Comes last because the indexes are built from the finished records with the writing text
    // already in the map.
    detail::indexProjection(*this, source);
}

} // namespace TMB::Loftra
