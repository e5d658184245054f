#pragma once
// The workspace as the writing windows see it: it opens the Markdown file a link or Back leads to,
// through the document controller (a member of an open folder shows in the folder's window), and has
// every window that presents the file take the way back and reveal the place.

#include "TMBCore/window/TMBWindowWorkspace.h"

namespace TMB {

class TMBDocumentController;

class TMBWorkspaceNavigator final : public TMBWindowWorkspace {
public:
    explicit TMBWorkspaceNavigator(TMBDocumentController& controller);

    void openDocumentAt(const QString& path, const std::optional<Loftra::TMBRevealLocation>& location,
                        TMBWritingWindow* from) override;
    // The project index lists backlinks; until it is there, none.
    QStringList backlinksToDocument(const QString&) override { return {}; }
    void openDocument(const QString& path) override;

private:
    TMBDocumentController& controller_;
};

} // namespace TMB
