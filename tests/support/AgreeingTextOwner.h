#pragma once

// A text view's owner that lets every edit and selection through and does nothing else; tests of the
// view alone derive from it to record what they watch.

#include "TMBCore/views/widgets/TMBWritingTextView.h"

namespace TMB::Testing {

class AgreeingTextOwner : public TMBWritingTextOwner {
public:
    virtual ~AgreeingTextOwner() = default;
    bool commitPendingText() override { return true; }
    bool canReplaceText(const std::u16string&, const Loftra::TMBSelectionSet&) override { return true; }
    bool selectSelectionSet(const Loftra::TMBSelectionSet&) override { return true; }
    bool replaceSelectedText(const std::u16string&) override { return true; }
    bool pasteFragment() override { return false; }
    void undo() override {}
    void redo() override {}
    void cancelOperation() override {}
    void sourceTextChanged() override {}
    void sourceSelectionChanged() override {}
    void toggleTaskChecked(TMBTaskCheckboxButton*) override {}
};

} // namespace TMB::Testing
