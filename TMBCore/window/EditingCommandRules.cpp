// The decisions of the editing commands: the section or block a move takes and its destination, the
// task under the caret, and the style state of the block at the caret.

#include "TMBCore/window/TMBEditingCommands.h"

namespace TMB {
namespace {

// Works out, without changing the session, what the move, task and style commands should act on. A
// move looks at heading sections first and falls back to the root's blocks when there are none;
// its decision carries source offsets or block indexes for the caller to apply. The task lookup
// works on the source caret, while the style state starts from the visual caret and crosses to
// source offsets to walk the parse tree. The container titles and tags at the end let menu items
// and buttons name a container by number.
constexpr int firstContainerTag = 10;

using Loftra::TMBBlock;
using Loftra::TMBBlockContainer;
using Loftra::TMBBlockKind;
using Loftra::TMBSlice;

// A slice holds the caret when the caret lies inside it, or at its end when that is the end of the text.
bool holds(TMBSlice slice, std::uint64_t caret, std::uint64_t length)
{
    // The end is exclusive so that touching slices do not both claim the caret. With a text of
    // length 20 split into 0–10 and 10–20, caret 10 belongs to the second slice alone, and caret
    // 20 is held just through the end-of-text case.
    return (slice.begin <= caret && caret < slice.end) || (caret == slice.end && slice.end == length);
}

TMBMoveDecision refusal(const QString& sentence)
{
    TMBMoveDecision decision;
    decision.kind = TMBMoveDecision::Kind::refuse;
    decision.sentence = sentence;
    return decision;
}

} // namespace

TMBMoveDecision TMBDecideMove(const Loftra::TMBLoftraSession& session, TMBMoveDirection direction)
{
    const std::uint64_t caret = session.buffer.selection.active.caret;
    const std::uint64_t length = session.buffer.text->size();
    const std::vector<Loftra::TMBCanvasSection> sections = session.canvasSections();
    if (!sections.empty()) {
        std::optional<std::size_t> current;
        // The search runs on after a hit, so the last holder wins: where a subsection lies inside
        // its parent's range and is listed after it, the subsection is the one that moves.
        for (std::size_t k = 0; k < sections.size(); ++k)
            if (holds(sections[k].source, caret, length))
                current = k;
        if (!current)
            return refusal(QStringLiteral("Place the cursor inside a heading section to move it."));
        const Loftra::TMBCanvasSection& section = sections[*current];
        std::optional<std::uint64_t> target;
        if (direction == TMBMoveDirection::up) {
            // Looks back for the previous section of the same level, passing over deeper ones and
            // stopping at a shallower one, which would be the parent. With levels 1, 2, 3, 2 and
            // the last one current, the 3 is skipped and the target is the beginning of the
            // earlier 2.
            for (std::size_t k = *current; k > 0 && !target; --k) {
                if (sections[k - 1].level < section.level)
                    break;
                if (sections[k - 1].level == section.level)
                    target = sections[k - 1].source.begin;
            }
        } else {
            // The mirror of the upward walk, but the target is the sibling's end, so that the
            // section lands behind it. With levels 2, 3, 2 and the first one current, the target
            // is the end of the third.
            for (std::size_t k = *current + 1; k < sections.size() && !target; ++k) {
                if (sections[k].level < section.level)
                    break;
                if (sections[k].level == section.level)
                    target = sections[k].source.end;
            }
        }
        if (!target)
            return refusal(QStringLiteral("This section is already at the edge of its group."));
        TMBMoveDecision decision;
        decision.kind = TMBMoveDecision::Kind::moveSection;
        decision.section = section.source;
        decision.target = *target;
        return decision;
    }
    const auto& blocks = session.parseResult()->root.children;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const bool last = k + 1 == blocks.size();
        const TMBSlice slice = blocks[k].source;
        // The last block also holds the caret at its own end. A caret that no block holds, for
        // instance in a gap between two, falls through to the default decision.
        if (!((slice.begin <= caret && caret < slice.end) || (last && caret == slice.end)))
            continue;
        if ((direction == TMBMoveDirection::up && k == 0) || (direction == TMBMoveDirection::down && last))
            return {};
        TMBMoveDecision decision;
        decision.kind = TMBMoveDecision::Kind::moveBlock;
        decision.block = k;
        // Indexes are counted with the moving block still in its place. For block 1 of four, up
        // gives 0 and down gives 3, the place in front of the block after next. The last block has
        // already returned for down, so k + 2 is at most the number of blocks.
        decision.insertAt = direction == TMBMoveDirection::up ? k - 1 : k + 2;
        return decision;
    }
    return {};
}

std::optional<TMBTaskAtCaret> TMBFindTaskAtCaret(const Loftra::TMBLoftraSession& session)
{
    const std::uint64_t caret = session.buffer.selection.active.caret;
    const std::uint64_t length = session.buffer.text->size();
    std::optional<TMBTaskAtCaret> found;
    std::vector<const TMBBlock*> pending{&session.parseResult()->root};
    // Parents are visited before their children and a later hit replaces an earlier one, so for a
    // task nested in a task the inner one is returned.
    while (!pending.empty()) {
        const TMBBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == TMBBlockKind::listItem && block->task && holds(block->source, caret, length))
            found = TMBTaskAtCaret{.item = block->source, .checked = block->checked};
        // Pushed in reverse so that the first child is popped first and the walk keeps document
        // order.
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return found;
}

TMBBlockStyleState TMBBlockStyleAtCaret(const Loftra::TMBLoftraSession& session)
{
    TMBBlockStyleState state;
    const std::uint64_t caret = session.visualSelectionSet().active.caret;
    const Loftra::TMBVisualBlock* atCaret = nullptr;
    // Takes the last block that begins at or before the caret, so a caret in a gap after a block
    // still counts as that block's. The blocks must come in visual order for this.
    for (const Loftra::TMBVisualBlock& block : session.visualMap()->blocks)
        if (block.visual.begin <= caret)
            atCaret = &block;
    if (!atCaret)
        return state;
    if (atCaret->kind == TMBBlockKind::paragraph)
        state.style = 0;
    else if (atCaret->kind == TMBBlockKind::heading)
        state.style = atCaret->level;
    const std::uint64_t position = atCaret->source.begin;
    const TMBBlock* level = &session.parseResult()->root;
    // Descends one child at a time towards the block's source position. A quote at any depth on
    // the way sets the flag for good, while each deeper list or task item overwrites the list
    // state. A task item in a bulleted list thus first gives bulletList, then taskList.
    while (true) {
        const TMBBlock* inside = nullptr;
        for (const TMBBlock& child : level->children)
            if (child.source.begin <= position && position < child.source.end) {
                inside = &child;
                break;
            }
        if (!inside)
            break;
        if (inside->kind == TMBBlockKind::blockQuote)
            state.quote = true;
        else if (inside->kind == TMBBlockKind::list)
            state.list = inside->ordered ? TMBBlockContainer::orderedList : TMBBlockContainer::bulletList;
        else if (inside->kind == TMBBlockKind::listItem && inside->task)
            state.list = TMBBlockContainer::taskList;
        level = inside;
    }
    return state;
}

QString TMBBlockStyleState::title() const
{
    // A negative style stands for neither paragraph nor heading, 0 is a paragraph, and a larger
    // number is the heading level.
    if (style < 0)
        return QStringLiteral("Style");
    if (style == 0)
        return QStringLiteral("Paragraph");
    return QStringLiteral("Heading %1").arg(style);
}

bool TMBBlockStyleState::containerOn(TMBBlockContainer container) const
{
    if (container == TMBBlockContainer::quote)
        return quote;
    // Quote and list are tracked apart, so a list in a quote turns both on; none is on just when
    // both are off.
    if (container == TMBBlockContainer::none)
        return !quote && list == TMBBlockContainer::none;
    return container == list;
}

QString TMBContainerTitle(TMBBlockContainer container)
{
    switch (container) {
    case TMBBlockContainer::none:
        return QStringLiteral("Remove List or Quote");
    case TMBBlockContainer::quote:
        return QStringLiteral("Quote");
    case TMBBlockContainer::bulletList:
        return QStringLiteral("Bulleted List");
    case TMBBlockContainer::orderedList:
        return QStringLiteral("Numbered List");
    case TMBBlockContainer::taskList:
        return QStringLiteral("Task List");
    }
    return {};
}

int TMBContainerTag(TMBBlockContainer container)
{
    // A container whose enum value is 2 gets tag 12. The offset keeps these tags apart from the
    // style levels, where 0 is a paragraph.
    return firstContainerTag + static_cast<int>(container);
}

std::optional<TMBBlockContainer> TMBContainerOfTag(int tag)
{
    // Comparing with the known containers, instead of casting the number back, makes a foreign tag
    // such as 0 give nullopt and not an invalid enum value.
    for (const TMBBlockContainer container : TMBBlockContainers)
        if (TMBContainerTag(container) == tag)
            return container;
    return std::nullopt;
}

} // namespace TMB
