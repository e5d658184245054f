#pragma once
// Small widgets the writing window places on or around the page: the Accept and Reject buttons of a
// proposal part, the check box over a task item, the window's canvas, its footer strip, and the cell
// that shows an image attachment at its preview size. None takes the keyboard from the page.

#include "TMBCore/session/TMBSelection.h"

#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <cstdint>

namespace TMB {

class TMBProposalPageButton : public QPushButton {
public:
    explicit TMBProposalPageButton(const QString& title, QWidget* parent = nullptr);

    const QString& proposalUUID() const { return proposalUUID_; }
    void setProposalUUID(const QString& uuid) { proposalUUID_ = uuid; }
    std::uint64_t partIndex() const { return partIndex_; }
    void setPartIndex(std::uint64_t index) { partIndex_ = index; }

private:
    QString proposalUUID_;
    std::uint64_t partIndex_ = 0;
};

class TMBTaskCheckboxButton : public QCheckBox {
public:
    explicit TMBTaskCheckboxButton(QWidget* parent = nullptr);

    bool snapshotChecked() const { return snapshotChecked_; }
    void setSnapshotChecked(bool checked) { snapshotChecked_ = checked; }
    Loftra::TMBSlice itemSource() const { return itemSource_; }
    void setItemSource(Loftra::TMBSlice source) { itemSource_ = source; }
    std::uint64_t sourceRevision() const { return sourceRevision_; }
    void setSourceRevision(std::uint64_t revision) { sourceRevision_ = revision; }

protected:
    // The box stands centred over the task mark the page draws, hiding it, and the whole square answers.
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    // The accessible name says what pressing does.
    void nameForState();

    bool snapshotChecked_ = false;
    Loftra::TMBSlice itemSource_;
    std::uint64_t sourceRevision_ = 0;
};

class TMBLoftraBackdrop : public QWidget {
public:
    explicit TMBLoftraBackdrop(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TMBChromeStrip : public QWidget {
public:
    explicit TMBChromeStrip(QWidget* parent = nullptr);

    bool topEdge() const { return topEdge_; }
    void setTopEdge(bool topEdge);
    // One device pixel, or one point below a pixel ratio of 1.
    double separatorThickness() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool topEdge_ = false;
};

class TMBImageAttachmentCell {
public:
    explicit TMBImageAttachmentCell(QImage image) : image_(std::move(image)) {}

    QSizeF previewSize() const { return previewSize_; }
    void setPreviewSize(QSizeF size) { previewSize_ = size; }
    QSizeF cellSize() const { return previewSize_; }
    // Draws the whole image scaled into the frame.
    void draw(QPainter& painter, const QRectF& frame) const;

private:
    QImage image_;
    QSizeF previewSize_;
};

} // namespace TMB
