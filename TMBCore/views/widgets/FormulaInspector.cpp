// The formula editor's widgets and its three rules: the preview follows every change of the body, Apply
// asks the delegate and closes only when it answered yes, and nothing closes the editor from outside
// while an input method is composing in it.

#include "TMBCore/views/widgets/TMBFormulaInspector.h"

#include "TMBCore/views/widgets/TMBPaletteColors.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cairo.h>

namespace TMB {
namespace {

constexpr QSize inspectorSize{520, 330};
constexpr int previewHeight = 90;
constexpr int minimumEditorHeight = 96;
constexpr int bodyFontSize = 14;
const QString instruction = QStringLiteral("Edit your formula, then choose Apply to update the document.");

// The result owns its pixels, so it stays valid after the image and its cairo surface are gone.
QImage toQImage(const Graphics::Image& image, double ratio)
{
    cairo_surface_t* surface = image.surface();
    // Cairo may hold drawing back; the flush completes it in the surface's memory before that
    // memory is read directly.
    cairo_surface_flush(surface);
    const QImage borrowed(cairo_image_surface_get_data(surface), image.width(), image.height(),
                          cairo_image_surface_get_stride(surface), QImage::Format_ARGB32_Premultiplied);
    // The first QImage only wraps cairo's memory, with cairo's row stride; the deep copy is what
    // may outlive the surface.
    QImage copy = borrowed.copy();
    // The raster is in device pixels: at ratio 2, an image 400 pixels wide is shown 200 logical
    // pixels wide.
    copy.setDevicePixelRatio(ratio);
    return copy;
}

} // namespace

// The window is a popup, so a click outside it asks it to close. That request reaches closeEvent
// without closingByCommand_ set, unlike the closes that go through cancel().
TMBFormulaInspector::TMBFormulaInspector(const QString& body, Formula::TMBFormulaSourceRange ownerSource,
                                         TMBFormulaOwnerKind kind, std::uint64_t revision,
                                         Loftra::TMBFormulaSelectionBinding binding, Text::Font font, QWidget* parent)
    : QWidget(parent, Qt::Popup), ownerSource_(ownerSource), revision_(revision), kind_(kind), originalBody_(body),
      binding_(std::move(binding)), font_(std::move(font))
{
    setObjectName(QStringLiteral("TMBFormulaInspector"));
    setWindowTitle(QStringLiteral("Formula — Tambrel2"));
    resize(inspectorSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Formula (LaTeX)"), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(12);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    bodyEditor_ = new QPlainTextEdit(this);
    bodyEditor_->setAccessibleName(QStringLiteral("Formula body"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(bodyFontSize);
    bodyEditor_->setFont(fixed);
    bodyEditor_->setMinimumHeight(minimumEditorHeight);
    bodyEditor_->setPlainText(body);
    // The body given at creation is where undo stops.
    bodyEditor_->document()->clearUndoRedoStacks();
    // The filter sees key presses before the text edit does, so Ctrl+Return and Escape can be
    // taken here instead of being handled as editing keys.
    bodyEditor_->installEventFilter(this);
    // Connected after the body is set: updatePreview writes to preview_ and message_, which are
    // created further down and must exist before the first signal arrives.
    connect(bodyEditor_, &QPlainTextEdit::textChanged, this, [this] { updatePreview(); });
    column->addWidget(bodyEditor_, 1);

    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("TMBFormulaPreview"));
    preview_->setFixedHeight(previewHeight);
    preview_->setAlignment(Qt::AlignCenter);
    column->addWidget(preview_);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("TMBFormulaMessage"));
    message_->setWordWrap(true);
    message_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    auto* applyButton = new QPushButton(QStringLiteral("Apply"), this);
    applyButton->setToolTip(QStringLiteral("Apply (Ctrl+Return)"));
    applyButton->setDefault(true);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
    buttons->addWidget(cancelButton);
    buttons->addWidget(applyButton);
    column->addLayout(buttons);

    // The initial body raised no connected signal, so this call supplies the first preview,
    // message and renders_ value.
    updatePreview();
}

// The lifetime object stands for the delegate's existence: apply() and closeEvent() test only
// delegateLifetime_ and then call delegate_. A live lifetime must therefore come with a non-null
// delegate.
void TMBFormulaInspector::setEditingDelegate(TMBFormulaInspectorDelegate* delegate, QObject* lifetime)
{
    delegate_ = delegate;
    delegateLifetime_ = lifetime;
}

void TMBFormulaInspector::showAt(const QPoint& origin)
{
    move(origin);
    show();
    bodyEditor_->setFocus();
}

QString TMBFormulaInspector::message() const
{
    return message_->text();
}

QImage TMBFormulaInspector::previewImage() const
{
    return preview_->pixmap().toImage();
}

// Preedit text is not part of the document, so toPlainText() does not contain it; it is held by
// the layout of the block with the caret.
bool TMBFormulaInspector::composing() const
{
    const QTextLayout* layout = bodyEditor_->textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

void TMBFormulaInspector::updatePreview()
{
    const std::u16string body = bodyEditor_->toPlainText().toStdU16String();
    const Graphics::SystemColors colors = TMBPaletteSystemColors(palette(), false);
    std::string error;
    const std::shared_ptr<const Formula::TMBFormulaPresentation> presentation =
        Formula::TMBFormulaPresentation::presentationWithBody(body, ownerSource_, revision_, font_,
                                                              colors.resolve(Graphics::SystemColor::label), &error);
    // apply() relies on this flag instead of parsing again, so it must be refreshed with every
    // change of the body.
    renders_ = presentation != nullptr;
    if (presentation) {
        const double ratio = devicePixelRatioF();
        preview_->setPixmap(QPixmap::fromImage(toQImage(presentation->rasterPreview(ratio), ratio)));
    } else {
        preview_->clear();
    }
    // This also replaces a refusal left by apply(), so such a message lasts until the next edit.
    message_->setText(error.empty() ? instruction : QString::fromStdString(error));
}

void TMBFormulaInspector::apply()
{
    // Checked first, because applying now would send the body without the text still being
    // composed.
    if (composing()) {
        message_->setText(QStringLiteral("Confirm or cancel the current text composition before applying."));
        return;
    }
    // A body that does not parse would put a broken formula in the document: the error stays shown.
    if (!renders_)
        return;
    if (!delegateLifetime_) {
        message_->setText(QStringLiteral("The formula owner is no longer available."));
        return;
    }
    QString error;
    // On a refusal the editor stays open with the typed body intact, so it can be corrected and
    // applied again.
    if (!delegate_->formulaInspectorApplyBody(*this, bodyEditor_->toPlainText(), &error)) {
        message_->setText(error.isEmpty() ? QStringLiteral("The formula could not be applied. The document is unchanged.")
                                          : error);
        return;
    }
    // The body is already applied here; cancel() undoes nothing and serves as the shared way to
    // close.
    cancel();
}

void TMBFormulaInspector::cancel()
{
    // The flag covers just this close(), which delivers closeEvent before it returns. The
    // delegate's formulaInspectorDidClose runs inside that call and members are written
    // afterwards, so it must not delete the inspector directly.
    closingByCommand_ = true;
    close();
    closingByCommand_ = false;
}

bool TMBFormulaInspector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == bodyEditor_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Only Ctrl is tested, so Ctrl+Shift+Return applies too. Returning true keeps the key from
        // also reaching the text edit.
        if (enter && key->modifiers().testFlag(Qt::ControlModifier)) {
            apply();
            return true;
        }
        // During a composition Escape goes on to the editor's own handling and the inspector stays
        // open.
        if (key->key() == Qt::Key_Escape && !composing()) {
            cancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMBFormulaInspector::closeEvent(QCloseEvent* event)
{
    // A click elsewhere must not end a composition by closing the editor; Cancel and Apply may.
    if (!closingByCommand_ && composing()) {
        event->ignore();
        return;
    }
    event->accept();
    // Only the first accepted close tells the delegate; a repeated close event is accepted but
    // stops here.
    if (std::exchange(closed_, true))
        return;
    if (delegateLifetime_)
        delegate_->formulaInspectorDidClose(*this);
}

} // namespace TMB
