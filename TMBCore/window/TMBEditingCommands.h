#pragma once
// The decisions behind the writing window's editing commands, as plain functions of a session so they
// are tested without widgets: which section or block Move Section Up and Down move and where, which
// task the caret is in, and what the block style controls show for the block at the caret.

#include "TMBCore/session/TMBSession.h"
#include "TMBCore/window/TMBWritingPage.h"

#include <QString>

#include <optional>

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

// What the style pop-ups and container buttons show for the block at the writing caret.
struct TMBBlockStyleState {
    int style = -1;    // -1 no paragraph style, 0 paragraph, 1 to 6 heading level
    int container = 0; // 0 none, 2 bullet list, 3 ordered list, 4 task list
    bool quote = false;

    QString title() const;
    // Whether the control of a container tag (10 to 14) is on.
    bool containerOn(int tag) const;
};
TMBBlockStyleState TMBBlockStyleAtCaret(const Loftra::TMBLoftraSession& session);

// The edit that toggles a text face (1 emphasis, 2 strong, 4 code span) over the writing selection;
// nothing while the formatting edits are not available, and the commands stay disabled.
std::optional<Loftra::TMBSessionEdit> TMBTextFaceEdit(int faceKind);

} // namespace TMB
