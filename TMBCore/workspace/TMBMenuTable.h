#pragma once
// The menu bar as data: every menu, item, separator and submenu in order, with the item's title,
// command, Linux key and tag. Menu titles carry their mnemonic ("&File": Alt+F opens it). TMBInstallMenu
// builds a window's QMenuBar from it; tests read it directly.

#include <QKeySequence>
#include <QString>

#include <vector>

namespace TMB {

enum class TMBMenuRowKind {
    item,
    separator,
    submenu,
};

struct TMBMenuRow {
    TMBMenuRowKind kind = TMBMenuRowKind::item;
    QString title;
    QString action; // the command; empty for separators and submenus
    QKeySequence keys;
    int tag = 0;
    std::vector<TMBMenuRow> children; // a submenu's rows
};

// The seven menus of the bar, in order, each a submenu row.
const std::vector<TMBMenuRow>& TMBMenuTable();

// Items of the tables that Linux has no place for and the menu bar leaves out.
const std::vector<QString>& TMBDroppedMenuItems();

} // namespace TMB
