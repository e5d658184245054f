#pragma once
// A change of a writing document's Markdown made in three steps, so that a large one never holds the
// main thread: prepared on the main thread against the current text, proven on any thread on a copy of
// the session (the parse and every proof of the new text), and installed on the main thread only while
// the document is still open and at the revision it was prepared at, so the document never changes
// under a running proof and superseded work is dropped.

#include "TMBCore/session/TMBSession.h"
#include "TMBCore/workspace/TMBDocumentError.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace TMB {

class TMBWritingDocument;

class TMBPreparedMarkdownEdit {
public:
    // Any thread, once. False with the refusal; the document is untouched either way.
    bool prove(TMBDocumentError* error);
    // Main thread, after a proof that held: one undo step. False when the document closed or changed since
    // the edit was prepared.
    bool install(TMBDocumentError* error);

private:
    friend class TMBWritingDocument;
    TMBPreparedMarkdownEdit(TMBWritingDocument& document, const Loftra::TMBLoftraSession& session,
                            std::u16string replacement, std::uint64_t location, std::uint64_t length,
                            QString actionName, std::function<void()> companion);

    QPointer<TMBWritingDocument> document_;
    Loftra::TMBLoftraSession candidate_;
    std::uint64_t revision_;
    std::u16string replacement_; // moved into the candidate by the proof
    std::uint64_t replacementLength_;
    std::uint64_t location_;
    std::uint64_t length_;
    QString actionName_;
    std::function<void()> companion_;
    bool proven_ = false;
};

} // namespace TMB
