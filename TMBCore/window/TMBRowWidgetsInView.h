#pragma once
// Row widgets of a list made only for the rows that come into view: a list of thousands of rows costs the
// widgets of the screenful it shows, made again as it scrolls or grows, never those of every row.

#include <functional>

class QListWidget;
class QListWidgetItem;
class QWidget;

namespace TMB {

// From now on, each row of `list` without a widget gets the one `make` returns (none for null) when it comes
// into view; rows added later get theirs too. Replaces what an earlier call asked of the same list.
void TMBMakeRowWidgetsInView(QListWidget* list, std::function<QWidget*(QListWidgetItem* item)> make);

} // namespace TMB
