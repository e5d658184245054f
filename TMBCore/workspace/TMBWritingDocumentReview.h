#pragma once
// A writing document as proposal review and the MCP server see it: its pending proposals (those of
// assistant clients and the one made from a change on disk) with their debounced rebase, and the
// document's text, saving and identity in the engine's terms. Owned by the document; main thread only.

#include "TMBCore/assistant/TMBMCPHost.h"

#include <QTimer>

namespace TMB {

class TMBWritingDocument;

class TMBWritingDocumentReview final : public Loftra::TMBMCPDocument {
public:
    explicit TMBWritingDocumentReview(TMBWritingDocument& document);

    std::string currentMarkdownData() override;
    std::string sessionMarkdownData() const override;
    void applyMarkdownData(std::string_view replacement, Loftra::TMBHunkRange range, std::string_view expected,
                           const std::string& actionName, std::function<void()> companion) override;
    std::shared_ptr<Loftra::TMBPreparedEdit> prepareMarkdownEdit(std::string_view replacement,
                                                                 Loftra::TMBHunkRange range, std::string_view expected,
                                                                 const std::string& actionName) override;
    void proposalsDidChange() override;
    void scheduleReconcile() override;
    void cancelScheduledReconcile() override;

    std::optional<std::string> documentUUID() const override;
    std::string displayName() const override;
    bool isEdited() const override;
    bool hasFileLocation() const override;
    void reconcileExternalChange() override;
    void save() override;
    Loftra::TMBProposalReview& review() override { return review_; }
    const Loftra::TMBProposalReview& review() const { return review_; }

private:
    TMBWritingDocument& document_;
    Loftra::TMBProposalReview review_;
    QTimer reconcileTimer_;
};

} // namespace TMB
