#pragma once
// A labelled, empty place in the window for a pane that is built later (the Markdown source pane,
// the outline, the versions and assistant inspectors, the files sidebar's contents). The window lays
// it out where the pane will go, so the finished pane only has to take its place.

#include <QFrame>

namespace TMB {

class TMBPanePlaceholder final : public QFrame {
public:
    explicit TMBPanePlaceholder(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }

private:
    QString title_;
};

} // namespace TMB
