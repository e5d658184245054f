// The page's small widgets. Buttons and check boxes on the page take no focus, so the keyboard stays
// with the page while they are clicked; canvas and strip follow the palette, so they change with the
// appearance.

#include "TMBCore/views/widgets/TMBPageWidgets.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace TMB {

// The title goes to QPushButton unchanged; nothing is drawn here, so the button keeps the look of
// the current style.
TMBProposalPageButton::TMBProposalPageButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

TMBTaskCheckboxButton::TMBTaskCheckboxButton(QWidget* parent) : QCheckBox(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // toggled fires only when the state changes, so the starting state has to be named by hand.
    nameForState();
    connect(this, &QCheckBox::toggled, this, [this] { nameForState(); });
}

void TMBTaskCheckboxButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    QStyleOptionButton option;
    initStyleOption(&option);
    const QSize indicator(style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this),
                          style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this));
    // The box is centred in the widget at the style's own size, whatever size the widget is given.
    option.rect = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, indicator, rect());
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
}

// A click anywhere in the widget counts, because the box is painted in the centre and not where
// the style would place it for its own hit test.
bool TMBTaskCheckboxButton::hitButton(const QPoint& position) const
{
    return rect().contains(position);
}

// The name tells what the next click does, not the present state: a checked box reads "Mark task
// incomplete".
void TMBTaskCheckboxButton::nameForState()
{
    setAccessibleName(isChecked() ? QStringLiteral("Mark task incomplete") : QStringLiteral("Mark task complete"));
}

TMBLoftraBackdrop::TMBLoftraBackdrop(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole dirty
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMBLoftraBackdrop::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect().intersected(rect()), palette().color(QPalette::Base));
}

TMBChromeStrip::TMBChromeStrip(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMBChromeStrip::setTopEdge(bool topEdge)
{
    topEdge_ = topEdge;
    update();
}

// One device pixel in logical units: a ratio of 2 gives 0.5. Ratios below 1 give a full unit.
double TMBChromeStrip::separatorThickness() const
{
    const double ratio = devicePixelRatioF();
    return ratio < 1 ? 1.0 : 1.0 / ratio;
}

void TMBChromeStrip::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect dirty = event->rect().intersected(rect());
    painter.fillRect(dirty, palette().color(topEdge_ ? QPalette::Base : QPalette::Window));
    const double thickness = separatorThickness();
    // With height 40 and ratio 2 the bottom line starts at 39.5 and ends exactly on the widget's
    // edge.
    const double y = topEdge_ ? 0 : height() - thickness;
    painter.fillRect(QRectF(0, y, width(), thickness), palette().color(QPalette::Mid));
}

void TMBImageAttachmentCell::draw(QPainter& painter, const QRectF& frame) const
{
    painter.drawImage(frame, image_);
}

} // namespace TMB
