#pragma once
// The MCP server's view of the application: the open writing documents it may reach, the assistant
// access level, the announcements it makes, and the main thread it hands every request to. The
// application implements these; the tests implement them with plain fakes.

#include "TMBCore/assistant/TMBMCPJournal.h"
#include "TMBCore/assistant/TMBProposalReview.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// The application's main thread, where every request runs one at a time.
class TMBMainThreadExecutor {
public:
    virtual ~TMBMainThreadExecutor() = default;
    // Runs `work` on the main thread and returns after it ran; false when the main thread no longer takes
    // work (the application is quitting). Never called from the main thread.
    virtual bool runAndWait(std::function<void()> work) = 0;
    // Runs `work` on the main thread later, in the order posted.
    virtual void post(std::function<void()> work) = 0;
    virtual bool isMainThread() const = 0;
};

// A direct edit split so that its parse and proof leave the main thread: `prove` runs on any thread
// against a copy of the document made when the edit was prepared; `install` runs on the main thread and
// swaps the proven text in only while the document is still as it was prepared, else refuses. Both
// throw the sentence the client reads.
class TMBPreparedEdit {
public:
    virtual ~TMBPreparedEdit() = default;
    virtual void prove() = 0;
    virtual void install() = 0;
};

// An open writing document, as the tools reach it. Main thread only; every call that can fail throws
// an exception whose message is the sentence the client reads.
class TMBMCPDocument : public TMBReviewedDocument {
public:
    virtual std::optional<std::string> documentUUID() const = 0;
    // Empty for a document without a name.
    virtual std::string displayName() const = 0;
    virtual bool isEdited() const = 0;
    virtual bool hasFileLocation() const = 0;
    // Looks at the file on disk: a change under unsaved edits becomes a proposal of its own and refuses.
    virtual void reconcileExternalChange() = 0;
    // Saves in place through the document's own saving path.
    virtual void save() = 0;
    virtual TMBProposalReview& review() = 0;
    // The edit applyMarkdownData makes, prepared now (main thread) to be proven and installed later. By
    // default nothing is proven ahead: installing applies the edit on the main thread.
    virtual std::shared_ptr<TMBPreparedEdit> prepareMarkdownEdit(std::string_view replacement, TMBHunkRange range,
                                                                 std::string_view expected,
                                                                 const std::string& actionName);
};

class TMBMCPHost {
public:
    virtual ~TMBMCPHost() = default;
    virtual TMBAssistantAccess access() const = 0;
    // The open writing documents, in the document controller's order.
    virtual std::vector<TMBMCPDocument*> openDocuments() = 0;
    // Announcements (main thread): connections came or went or initialized; the server's proposals
    // changed; a journal record about a document was appended.
    virtual void clientsDidChange() {}
    virtual void proposalsDidChange() {}
    virtual void activityDidChange(const std::string& documentUUID) { (void)documentUUID; }
};

} // namespace TMB::Loftra
