#pragma once
// A document a writing window can show, for the window tests: its own session, undo stack and file
// path, the baseline the source changes compare with, and the windows that present it.

#include "TMBCore/window/TMBShownDocument.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "window/RecordingDelegate.h"

#include <QObject>
#include <QUndoStack>

namespace TMB {

class FakeShownDocument final : public QObject, public TMBShownDocument, public TMBResponder {
public:
    FakeShownDocument(std::u16string text, QString filePath) : session(std::move(text)), path(std::move(filePath))
    {
        const std::string bytes = Loftra::TMBToUTF8(*session.buffer.text);
        baseline = QByteArray(bytes.data(), qsizetype(bytes.size()));
    }

    QObject* shownObject() override { return this; }
    Loftra::TMBLoftraSession& loftraSession() override { return session; }
    TMBWritingWindowDelegate* shownDelegate() override { return &delegate; }
    TMBResponder* shownResponder() override { return this; }
    QUndoStack* shownUndoStack() override { return &undo; }
    QString shownFilePath() const override { return path; }
    QString shownDisplayName() const override { return path.section(u'/', -1); }
    bool shownEdited() const override { return false; }
    std::optional<QByteArray> sourceBaselineData() const override { return baseline; }
    void addPresentingWindow(TMBWritingWindow* window) override { presenting.append(window); }

    bool respondsToAction(const QString&) const override { return false; }
    void performAction(const TMBActionRequest&) override {}

    Loftra::TMBLoftraSession session;
    QString path;
    QByteArray baseline;
    RecordingDelegate delegate{session};
    QUndoStack undo;
    QList<TMBWritingWindow*> presenting;
};

} // namespace TMB
