// A block formula edited as a whole while its capsule is selected: Return turns it into a paragraph
// break, Delete removes it. The formula block is first replaced by a neutral one-letter paragraph in the
// same containers, so that the ordinary Return and deletion do the edit; everything outside the formula
// block is then proven unchanged. And the body typed in the formula inspector, applied when neither the
// document nor the selection moved while the inspector was open.

#include "TMBCore/session/TMBFormulaReplacement.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace TMB::Loftra {
namespace {

using namespace detail;

// A refusal of one flavour: "Formula Return ..." or "Formula Delete ...".
class FormulaRefusal {
public:
    explicit FormulaRefusal(bool returnKey) : prefix(returnKey ? "Formula Return " : "Formula Delete ") {}

    [[noreturn]] void operator()(const char* phrase) const { throw std::invalid_argument(prefix + phrase); }

private:
    std::string prefix;
};

bool formulaAncestor(TMBBlockKind kind)
{
    return kind == TMBBlockKind::document || kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::list ||
           kind == TMBBlockKind::listItem;
}

// The line ending that ends a block's source slice, empty when it ends the text without one.
std::u16string_view endingOf(std::u16string_view slice)
{
    if (slice.size() >= 2 && slice.substr(slice.size() - 2) == u"\r\n")
        return u"\r\n";
    if (!slice.empty() && isLineBreak(slice.back()))
        return slice.substr(slice.size() - 1);
    return {};
}

bool sameFrame(const TMBBlock& old, const TMBBlock& now)
{
    return old.kind == now.kind && old.source.begin == now.source.begin && old.level == now.level &&
           old.startNumber == now.startNumber && old.ordered == now.ordered && old.task == now.task &&
           old.checked == now.checked && old.children.size() == now.children.size();
}

// The block of `candidate` at the place of the owner: the same containers, compared level by level.
const TMBBlock* samePlace(const TMBLoftraSession& candidate, const BlockPath& path, const FormulaRefusal& refuse)
{
    const TMBBlock* block = &rootOf(candidate);
    for (std::size_t level = 0; level + 1 < path.blocks.size(); ++level) {
        if (!sameFrame(*path.blocks[level], *block) || path.indexes[level] >= block->children.size())
            refuse("neutralization lost its actual ancestor path");
        block = &block->children[path.indexes[level]];
    }
    return block;
}

TMBSelectionSet neutralSelection(TMBSlice capsule)
{
    TMBSelectionSet selection;
    selection.spans = {capsule};
    selection.active = {capsule.end, capsule.begin};
    return selection;
}

std::u16string writingWithUnit(const TMBLoftraSession& session, std::uint64_t at, std::u16string_view unit)
{
    std::u16string writing(mapOf(session).text->view());
    writing.replace(at, 1, unit);
    return writing;
}

} // namespace

bool TMBLoftraSession::editFormulaParagraph(TMBSlice visual, TMBFormulaKey key, TMBSelectionSet before)
{
    const bool returnKey = key == TMBFormulaKey::returnKey;
    const FormulaRefusal refuse(returnKey);
    const TMBVisualMap& map = mapOf(*this);
    // A block formula's run has the span's own writing: only the runs reaching the span are read (every Return
    // and Delete asks, and reading all the runs of a long document makes every moved chunk of them).
    const TMBVisualRun* run = nullptr;
    anyRecordReaching(map.runs, visual, [&](const TMBVisualRun& candidate) {
        if (!candidate.formula() || candidate.formula()->kind != TMBFormulaTokenKind::mathBlock ||
            candidate.visual != visual)
            return false;
        if (run)
            refuse("has ambiguous projected ownership");
        run = &candidate;
        return false;
    });
    if (!run)
        return false;

    const BlockPath path = blockPath(rootOf(*this), TMBBlockKind::mathBlock, run->source);
    if (path.matches != 1 || visual.end - visual.begin != 1 || path.blocks.size() < 2)
        refuse("requires one complete actual block owner");
    const TMBBlock& owner = *path.blocks.back();
    const std::optional<TMBFormulaAsset> asset = blockFormula(*this, owner);
    if (!asset || *asset != *run->formula())
        refuse("requires its actual closed supported frame");
    if (!std::all_of(path.blocks.begin(), path.blocks.end() - 1,
                     [](const TMBBlock* block) { return formulaAncestor(block->kind); }))
        refuse("has an unsupported ancestor");

    // The formula block becomes the paragraph "P" in the same place, so that the ordinary edits apply.
    const std::u16string_view source = sourceOf(*this);
    const std::u16string neutral =
        u"P" + std::u16string(endingOf(source.substr(owner.source.begin, owner.source.end - owner.source.begin)));
    TMBLoftraSession candidate(replacedSource(*this, owner.source, neutral));
    const TMBSelectionSet selection = neutralSelection(visual);
    if (*mapOf(candidate).text != writingWithUnit(*this, visual.begin, u"P") ||
        !structuredSurvivorsPreserved(*this, candidate, selection, visual.begin, 1, std::nullopt, std::nullopt) ||
        !retainedBlocks(*this, candidate, owner.source, neutral.size()))
        refuse("neutralization changed surviving source or glyph metadata");
    const TMBBlock& paragraph = *samePlace(candidate, path, refuse);
    const bool genuine =
        paragraph.kind == TMBBlockKind::paragraph && paragraph.source.begin == owner.source.begin &&
        paragraph.lines.size() == 1 && paragraph.inlines.size() == 1 &&
        paragraph.inlines.front().kind == TMBInlineKind::text && paragraph.inlines.front().text == u"P" &&
        std::any_of(mapOf(candidate).blocks.begin(), mapOf(candidate).blocks.end(), [&](const TMBVisualBlock& block) {
            return isKind(block, TMBBlockKind::paragraph) && block.source == paragraph.source && block.visual == visual;
        });
    if (!genuine)
        refuse("has no genuine same-owner neutral Paragraph");

    candidate.selectVisualSet(selection);
    if (returnKey)
        candidate.insertParagraph(visual);
    else
        candidate.replaceVisual(visual, u"");

    const std::u16string_view edited = sourceOf(candidate);
    const std::uint64_t after = source.size() - owner.source.end;
    const bool outsideKept = edited.size() >= owner.source.begin + after &&
                             edited.substr(0, owner.source.begin) == source.substr(0, owner.source.begin) &&
                             edited.substr(edited.size() - after) == source.substr(owner.source.end);
    const std::uint64_t inserted = returnKey ? 1 : 0;
    std::u16string expected(mapOf(*this).text->view());
    expected.replace(visual.begin, 1, returnKey ? u"\n" : u"");
    if (!outsideKept || *mapOf(candidate).text != expected ||
        !structuredSurvivorsPreserved(*this, candidate, selection, visual.begin, inserted, std::nullopt,
                                      std::nullopt) ||
        candidate.parseResult()->references.size() != parseResult()->references.size())
        refuse("changed outside source or surviving glyph metadata");
    for (const auto& [label, reference] : parseResult()->references) {
        const auto kept = candidate.parseResult()->references.find(label);
        if (kept == candidate.parseResult()->references.end() || kept->second.destination != reference.destination ||
            kept->second.title != reference.title)
            refuse("changed an outside reference destination");
    }
    const TMBSelectionSet caret = candidate.visualSelectionSet();
    if (!caret.spans.empty() || caret.active.anchor != visual.begin + inserted ||
        caret.active.caret != visual.begin + inserted)
        refuse("lost its actual new writing caret");
    commitSelectionCandidate(candidate, std::move(before), candidate.buffer.selection);
    return true;
}

bool TMBLoftraSession::replaceFormulaBody(std::uint64_t revision, const TMBFormulaAsset& asset,
                                          const TMBSelectionSet& source, const TMBSelectionSet& visual,
                                          std::u16string body)
{
    if (revision != buffer.revision || !(buffer.selection == source) || !(visualSelectionSet() == visual))
        throw std::invalid_argument("The formula or its selection changed while the inspector was open");
    const TMBFormulaBodyReplacement replacement = TMBPrepareFormulaBodyReplacement(*this, asset, body);
    if (replacement.editedSource == sourceOf(*this))
        return false;
    const TMBLoftraSession candidate(replacement.editedSource);
    const TMBVisualMap& map = mapOf(candidate);
    std::uint64_t caret = map.visualOffset(replacement.after.source.end);
    if (replacement.after.kind == TMBFormulaTokenKind::mathBlock)
        for (const TMBVisualBlock& block : map.blocks)
            if (isKind(block, TMBBlockKind::mathBlock) && block.source == replacement.after.source)
                caret = block.visual.end;
    commitSelectionCandidate(candidate, source, candidate.mappedSourceSet(collapsedAt(caret)));
    return true;
}

} // namespace TMB::Loftra
