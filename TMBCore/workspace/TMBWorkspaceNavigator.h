#pragma once
// The workspace as the writing windows see it: it opens the Markdown file a link or Back leads to,
// through the document controller (a member of an open folder shows in the folder's window), and has
// every window that presents the file take the way back and reveal the place.

#include "TMBCore/window/TMBWindowWorkspace.h"

namespace TMB {

class TMBWorkspaceController;

class TMBWorkspaceNavigator final : public TMBWindowWorkspace {
public:
    explicit TMBWorkspaceNavigator(TMBWorkspaceController& controller);

    void openDocumentAt(const QString& path, const std::optional<Loftra::TMBRevealLocation>& location,
                        TMBWritingWindow* from) override;
    QStringList backlinksToDocument(const QString& path) override;
    void openDocument(const QString& path) override;
    std::optional<TMBLinkTarget> resolveProjectLink(const TMBLinkAtOffset& link, const QString& documentPath) override;
    void createWikiTarget(const QString& destination, const QString& documentPath) override;

private:
    TMBWorkspaceController& controller_;
};

} // namespace TMB
