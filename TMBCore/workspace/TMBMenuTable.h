#pragma once
// The menu bar as data: every menu, item, separator and submenu in order, with the item's title,
// action, key, modifiers and tag as the tables of the menu bar give them. TMBInstallMenu builds a
// window's QMenuBar from it; tests read it directly.

#include <QKeySequence>
#include <QString>

#include <vector>

namespace TMB {

// The modifier flags of the tables (⌘ command, ⇧ shift, ⌃ control, ⌥ option).
enum TMBMenuModifier : unsigned {
    TMBCommandKey = 0x100000,
    TMBShiftKey = 0x20000,
    TMBControlKey = 0x40000,
    TMBOptionKey = 0x80000,
};

// Key equivalents that are not printable characters.
inline constexpr char16_t TMBReturnKey = u'\r';
inline constexpr char16_t TMBUpArrowKey = 0xF700;
inline constexpr char16_t TMBDownArrowKey = 0xF701;

enum class TMBMenuRowKind {
    item,
    separator,
    submenu,
};

struct TMBMenuRow {
    TMBMenuRowKind kind = TMBMenuRowKind::item;
    QString title;
    QString action; // empty: no action
    QString key;    // one character, or empty
    unsigned modifiers = 0;
    int tag = 0;
    std::vector<TMBMenuRow> children; // a submenu's rows
};

// The seven menus of the bar, in order, each a submenu row.
const std::vector<TMBMenuRow>& TMBMenuTable();

// The actions whose items target the workspace controller instead of the responder chain.
bool TMBIsControllerAction(const QString& action);

// The key sequence of an item on Linux: ⌘ becomes Ctrl, ⌥ Alt, ⌃ Meta, ⇧ Shift. An item without a
// key has no sequence, whatever modifiers it was given.
QKeySequence TMBLinuxKeySequence(const QString& key, unsigned modifiers);

// Items of the tables that Linux has no place for and the menu bar leaves out.
const std::vector<QString>& TMBDroppedMenuItems();

} // namespace TMB
