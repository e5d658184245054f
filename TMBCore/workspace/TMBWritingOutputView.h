#pragma once
// The read-only page of printing and the preview: a writing surface over its own copy of a session, laid
// out once at a width (again on every resize of the preview) with the writing typography or a publish
// style, with the print bands that keep lines and pictures whole across page breaks. It takes no focus
// and ignores clicks: the copy never changes, so the page shows the document as it was when made.

#include "TMBCore/publish/TMBOutputLayout.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"

#include <memory>
#include <optional>
#include <string>

namespace TMB {

namespace Detail {
// Holds the copy the surface borrows; a base so the copy exists before the surface is made.
struct TMBOutputSnapshot {
    std::unique_ptr<Loftra::TMBLoftraSession> snapshot;
};
} // namespace Detail

class TMBWritingOutputView final : private Detail::TMBOutputSnapshot, public TMBWritingSurface {
public:
    // Nothing is prepared yet.
    TMBWritingOutputView(const Loftra::TMBLoftraSession& session, std::optional<std::string> documentURL, double width,
                         std::optional<Loftra::TMBPublishStyle> style = std::nullopt, QWidget* parent = nullptr);

    const Loftra::TMBLoftraSession& snapshotSession() const { return *snapshot; }
    // Lays the copy out at `width` and shows it; on a refusal the view keeps what it showed and the
    // sentence goes to `error`.
    bool prepareAtWidth(double width, QString* error);
    // Whether both sizes are positive and every group of overlapping print bands fits them; otherwise
    // the sentence goes to `error`.
    bool validatePrintWidth(double width, double height, QString* error) const;
    const std::optional<Loftra::TMBOutputLayout>& outputLayout() const { return layout_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::optional<std::string> documentURL_;
    std::optional<Loftra::TMBPublishStyle> style_;
    std::optional<Loftra::TMBOutputLayout> layout_;
};

} // namespace TMB
