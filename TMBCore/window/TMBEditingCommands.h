#pragma once
// The decisions behind the writing window's editing commands, as plain functions of a session so they
// are tested without widgets: which section or block Move Section Up and Down move and where, which
// task the caret is in, what the block style controls show for the block at the caret, and where the
// page's task check boxes go.

#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/session/TMBSession.h"
#include "TMBCore/window/TMBWritingPage.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace TMB {

// What Move Section Up or Down does for the caret.
struct TMBMoveDecision {
    enum class Kind { nothing, refuse, moveSection, moveBlock };
    Kind kind = Kind::nothing;
    QString sentence;           // refuse
    Loftra::TMBSlice section;   // moveSection
    std::uint64_t target = 0;   // moveSection: the destination offset
    std::uint64_t block = 0;    // moveBlock
    std::uint64_t insertAt = 0; // moveBlock: the destination index, counted before the block is removed
};
enum class TMBMoveDirection { up, down };
TMBMoveDecision TMBDecideMove(const Loftra::TMBLoftraSession& session, TMBMoveDirection direction);

// The innermost task item that holds the source caret.
struct TMBTaskAtCaret {
    Loftra::TMBSlice item;
    bool checked = false;
};
std::optional<TMBTaskAtCaret> TMBFindTaskAtCaret(const Loftra::TMBLoftraSession& session);

// A check box beside the first line of a task item the page shows: 22 points square, in the marker
// column before the item's text, ending 5 points before the text, centred on the first line.
struct TMBTaskCheckboxPlacement {
    Loftra::TMBSlice itemSource; // the task item's source slice
    Loftra::TMBSlice visual;     // the writing text of its first laid-out block
    bool checked = false;
    Loftra::TMBFlowRect frame; // flow coordinates
};
// One placement per task item whose first block is laid out, in document order; with a band (flow y from,
// to), at least those whose box meets it.
std::vector<TMBTaskCheckboxPlacement> TMBTaskCheckboxPlacements(
    const Loftra::TMBWritingPresentation& presentation, std::optional<std::pair<double, double>> band = std::nullopt);

// The block containers in the order the menus list them, and what every control calls each. Menu
// items and buttons carry a container as their tag: ten plus its value, so that the tags of the
// paragraph styles (0 to 6) and of the containers never meet.
inline constexpr Loftra::TMBBlockContainer TMBBlockContainers[] = {
    Loftra::TMBBlockContainer::none,        Loftra::TMBBlockContainer::quote,
    Loftra::TMBBlockContainer::bulletList,  Loftra::TMBBlockContainer::orderedList,
    Loftra::TMBBlockContainer::taskList,
};
QString TMBContainerTitle(Loftra::TMBBlockContainer container);
int TMBContainerTag(Loftra::TMBBlockContainer container);
std::optional<Loftra::TMBBlockContainer> TMBContainerOfTag(int tag);

// What the style pop-ups and container buttons show for the block at the writing caret.
struct TMBBlockStyleState {
    int style = -1; // -1 no paragraph style, 0 paragraph, 1 to 6 heading level
    Loftra::TMBBlockContainer list = Loftra::TMBBlockContainer::none; // none, or a bullet, ordered or task list
    bool quote = false;

    QString title() const;
    // Whether the control of a container is on.
    bool containerOn(Loftra::TMBBlockContainer container) const;
};
TMBBlockStyleState TMBBlockStyleAtCaret(const Loftra::TMBLoftraSession& session);

// The edit that toggles a text face (emphasis, strong or code span) over the writing selection.
Loftra::TMBSessionEdit TMBTextFaceEdit(Loftra::TMBInlineKind face);

} // namespace TMB
