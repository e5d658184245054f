// The text view's formatted mode: rounded cards behind given ranges, list markers drawn in the margin
// with a check box over each task, and the format an empty last line takes so that a caret after a
// final line break has the height and font of the text it continues.

#include "TMBCore/views/widgets/TMBPageWidgets.h"
#include "TMBCore/views/widgets/TMBWritingTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextLayout>

#include <map>

namespace TMB {

using namespace Loftra;

namespace {

// Card and marker measures in points.
constexpr double cardOutset = 20;
// Applied above and below the range, since paintEvent adds it twice to the card's height.
constexpr double cardTopOutset = 8;
// Counts the outsets too and extends the card downward, as its top stays fixed: a span of 9 gives
// 9 + 16 = 25, which becomes 30.
constexpr double cardMinimumHeight = 30;
constexpr double cardRadius = 10;
constexpr double cardOutlineAlpha = 0.55;
constexpr double markerGap = 4;
constexpr double markerHeight = 20;
constexpr int markerPointSize = 13;

} // namespace

QFont TMBWritingTextView::markerFont()
{
    QFont font;
    font.setPointSize(markerPointSize);
    font.setWeight(QFont::Medium);
    return font;
}

// The ranges are stored unchecked. paintEvent tests each against the current text, so one that
// does not fit is skipped until it does.
void TMBWritingTextView::setCardRanges(std::vector<TMBSlice> ranges)
{
    cardRanges_ = std::move(ranges);
    viewport()->update();
}

// An empty format only clears the stored one; the format the caret types in at that moment is left
// as it is.
void TMBWritingTextView::setTerminalWritingFormat(std::optional<QTextCharFormat> format)
{
    terminalFormat_ = std::move(format);
    // characterCount includes the last paragraph's separator, so "abc" counts 4 and the last caret
    // position is 3; an empty document gives 0.
    const std::uint64_t end = std::uint64_t(document()->characterCount() - 1);
    // A caret at the very end types in the terminal format.
    if (terminalFormat_ && selection_.spans.empty() && selection_.caret == end && selection_.anchor == end)
        setCurrentCharFormat(*terminalFormat_);
}

// Rebuilds the check boxes from nothing rather than matching old ones to new markers, then places
// them through layOutListControls.
void TMBWritingTextView::setListMarkers(std::vector<TMBTextViewMarker> markers)
{
    listMarkers_ = std::move(markers);
    // Deleted at once, so the search in layOutListControls finds only the new boxes.
    for (TMBTaskCheckboxButton* box : viewport()->findChildren<TMBTaskCheckboxButton*>(Qt::FindDirectChildrenOnly))
        delete box;
    const QString text = document()->toPlainText();
    for (const TMBTextViewMarker& marker : listMarkers_) {
        if (!marker.task)
            continue;
        auto* box = new TMBTaskCheckboxButton(viewport());
        box->setObjectName(QStringLiteral("TMBTaskCheckbox"));
        box->setItemSource(marker.itemSource);
        box->setSourceRevision(marker.sourceRevision);
        box->setChecked(marker.checked);
        box->setSnapshotChecked(marker.checked);
        // The tip is the first line of the marker's text: range 4 to 12 of "Buy\nmilk\nnow" gives
        // "milk". A range past the end leaves the box without one.
        if (marker.visualRange.end <= std::uint64_t(text.size()))
            box->setToolTip(text.mid(qsizetype(marker.visualRange.begin),
                                     qsizetype(marker.visualRange.end - marker.visualRange.begin))
                                .section(QLatin1Char('\n'), 0, 0));
        connect(box, &QCheckBox::clicked, this, [this, box] {
            if (owner_)
                owner_->toggleTaskChecked(box);
        });
        box->show();
    }
    layOutListControls();
}

// The rectangle is in viewport coordinates and moves with scrolling. It is empty when the marker
// starts past the text's end, which callers must expect.
QRectF TMBWritingTextView::markerRect(const TMBTextViewMarker& marker) const
{
    const int length = document()->characterCount() - 1;
    const int offset = int(marker.visualRange.begin);
    if (offset > length)
        return {};
    const QTextBlock block = document()->findBlock(offset);
    const QRectF blockRect = blockBoundingGeometry(block).translated(contentOffset());
    // The layout takes positions relative to its block. Without a valid line, the block's own
    // rectangle stands in for it below.
    const QTextLine line = block.layout()->lineForTextPosition(offset - block.position());
    const double x = blockRect.x() + (line.isValid() ? line.x() : 0) + block.blockFormat().leftMargin();
    const double y = blockRect.y() + (line.isValid() ? line.y() : 0);
    const double height = line.isValid() ? line.height() : blockRect.height();
    // With text at x 40, insets 24 and 10 and width 16, the left edge is 40 - 14 - 16 - 4 = 6. A
    // line at y 100, 24 high, puts the top at 102.
    return {x - (marker.writingInset - marker.listInset) - marker.markerWidth - markerGap,
            y + height * 0.5 - markerHeight / 2, marker.markerWidth, markerHeight};
}

// During a composition the boxes keep their places; the first paint after it moves them. The flag
// stops a nested call made while boxes are being moved.
void TMBWritingTextView::layOutListControls()
{
    if (layingOutListControls_ || composing_)
        return;
    const auto boxes = viewport()->findChildren<TMBTaskCheckboxButton*>(Qt::FindDirectChildrenOnly);
    if (boxes.isEmpty())
        return;
    layingOutListControls_ = true;
    // Two markers of one item: the box sits on the last.
    std::map<std::pair<std::uint64_t, std::uint64_t>, const TMBTextViewMarker*> byItem;
    // The map points into listMarkers_, so that vector must not change before the loop below ends.
    for (const TMBTextViewMarker& marker : listMarkers_)
        if (marker.task)
            byItem[{marker.itemSource.begin, marker.itemSource.end}] = &marker;
    for (TMBTaskCheckboxButton* box : boxes) {
        const auto found = byItem.find({box->itemSource().begin, box->itemSource().end});
        if (found != byItem.end())
            box->setGeometry(markerRect(*found->second).toAlignedRect());
    }
    layingOutListControls_ = false;
}

void TMBWritingTextView::paintEvent(QPaintEvent* event)
{
    const int length = document()->characterCount() - 1;
    if (!cardRanges_.empty()) {
        // This painter must end with its block, before the base class opens its own on the same
        // viewport. Drawing first puts the cards behind the text.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QColor outline = palette().color(QPalette::Mid);
        outline.setAlphaF(cardOutlineAlpha);
        painter.setPen(QPen(outline, 0.5));
        painter.setBrush(palette().color(QPalette::AlternateBase));
        const double margin = document()->documentMargin();
        for (const TMBSlice& range : cardRanges_) {
            // An end equal to the length is still valid, being the last caret position.
            if (range.end > std::uint64_t(length) || range.begin > range.end)
                continue;
            QTextCursor begin(document());
            begin.setPosition(int(range.begin));
            QTextCursor end(document());
            end.setPosition(int(range.end));
            const QRect first = cursorRect(begin);
            const QRect last = cursorRect(end);
            // With a viewport 600 wide, margin 40 and no horizontal scroll, the card starts at 20
            // and is 600 - 80 + 40 = 560 wide, leaving 20 on either side.
            const QRectF card(contentOffset().x() + margin - cardOutset, first.top() - cardTopOutset,
                              std::max(0.0, viewport()->width() - 2 * margin + 2 * cardOutset),
                              std::max(cardMinimumHeight, double(last.bottom() - first.top()) + 2 * cardTopOutset));
            if (card.intersects(event->rect()))
                painter.drawRoundedRect(card, cardRadius, cardRadius);
        }
    }
    QPlainTextEdit::paintEvent(event);
    drawCaret(event->rect());
    // Edits and scrolling repaint without passing through setListMarkers or resizeEvent, so the
    // boxes catch up with the text here.
    layOutListControls();
    if (listMarkers_.empty())
        return;
    QPainter painter(viewport());
    painter.setFont(markerFont());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    for (const TMBTextViewMarker& marker : listMarkers_) {
        const QRectF box = markerRect(marker);
        // Tasks have a check box instead of a label. Right alignment keeps labels of different
        // lengths, such as "9." and "10.", at the same distance from the text.
        if (!marker.task && !box.isEmpty() && box.intersects(event->rect()))
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, marker.label);
    }
}

void TMBWritingTextView::resizeEvent(QResizeEvent* event)
{
    // The base class goes first because a new width can wrap lines differently, and the boxes are
    // placed from those lines.
    QPlainTextEdit::resizeEvent(event);
    layOutListControls();
}

} // namespace TMB
