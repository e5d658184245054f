#pragma once
// The workspace as the writing windows see it: it opens the Markdown file a link or Back leads to,
// through the document controller (a member of an open folder shows in the folder's window), and has
// every window that presents the file take the way back and reveal the place. The project index
// answers which documents link to a file.

#include "TMBCore/window/TMBWindowWorkspace.h"

namespace TMB {

class TMBWorkspaceController;

class TMBWorkspaceNavigator final : public TMBWindowWorkspace {
public:
    explicit TMBWorkspaceNavigator(TMBWorkspaceController& controller);

    void openDocumentAt(const QString& path, const std::optional<Loftra::TMBRevealLocation>& location,
                        TMBWritingWindow* from) override;
    QStringList backlinksToDocument(const QString& path) override;
    QStringList chapterPathsForProject(const QString& project) override;
    std::vector<TMBOutlineHeading> headingsForDocument(const QString& path) override;
    void onProjectChanged(const QString& project, QObject* context, std::function<void()> observer) override;
    void onProjectChaptersChanged(const QString& project, QObject* context, std::function<void()> observer) override;
    void openDocument(const QString& path) override;
    std::optional<TMBLinkTarget> resolveProjectLink(const TMBLinkAtOffset& link, const QString& documentPath) override;
    void createWikiTarget(const QString& destination, const QString& documentPath) override;

private:
    TMBWorkspaceController& controller_;
};

} // namespace TMB
