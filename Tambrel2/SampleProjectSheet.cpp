// The sample-project sheet: a title, a line of explanation, the folder name and its location, a
// status line when something of that name is already there, and Cancel beside the default button.
// Everything the sheet shows is derived from the typed name each time it changes; nothing is kept.

#include "Tambrel2/SampleProjectSheet.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace TMB {

namespace {

constexpr int sheetWidth = 460;
constexpr int padding = 20;
constexpr int spacing = 14;
// Only the starting text of the field. It passes the same checks as a typed name, so the sheet may
// open already saying "Open Existing" or with the button disabled.
const QString proposedName = QStringLiteral("Tambrel Sample");

class SampleProjectForm final : public QWidget {
public:
    // Both callbacks must be callable, as they are invoked without a check. The form gets no
    // parent here; the widgets made below become its children through the layouts, so the raw
    // pointers kept to them own nothing.
    SampleProjectForm(const QString& directoryPath, const QString& locationLabel,
                      std::function<void(const QString&)> onConfirm, std::function<void()> onCancel)
        : directoryPath_(directoryPath), onConfirm_(std::move(onConfirm)), onCancel_(std::move(onCancel))
    {
        setObjectName(QStringLiteral("TMBSampleProjectSheet"));
        setFixedWidth(sheetWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(padding, padding, padding, padding);
        column->setSpacing(spacing);

        auto* title = new QLabel(QStringLiteral("Open Sample Project"));
        QFont titleFont = title->font();
        // Scaled from the label's own font, so the title keeps its proportion when the system font
        // is larger or smaller.
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
        titleFont.setWeight(QFont::DemiBold);
        title->setFont(titleFont);
        column->addWidget(title);
        auto* subtitle = new QLabel(QStringLiteral("Tambrel copies the sample project to a folder you can edit."));
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        subtitle->setWordWrap(true);
        column->addWidget(subtitle);

        auto* form = new QFormLayout;
        name_ = new QLineEdit(proposedName);
        name_->setObjectName(QStringLiteral("TMBSampleFolderName"));
        form->addRow(QStringLiteral("Folder name"), name_);
        auto* location = new QLabel(locationLabel);
        location->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QStringLiteral("Location"), location);
        column->addLayout(form);

        // Icon and text share one widget so that a single setVisible hides both, and the column
        // then gives the row no space.
        statusRow_ = new QWidget;
        auto* status = new QHBoxLayout(statusRow_);
        status->setContentsMargins(0, 0, 0, 0);
        statusIcon_ = new QLabel;
        statusText_ = new QLabel;
        statusText_->setObjectName(QStringLiteral("TMBSampleFolderStatus"));
        statusText_->setWordWrap(true);
        statusText_->setForegroundRole(QPalette::PlaceholderText);
        status->addWidget(statusIcon_, 0, Qt::AlignTop);
        status->addWidget(statusText_, 1);
        column->addWidget(statusRow_);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        confirm_ = new QPushButton;
        confirm_->setObjectName(QStringLiteral("TMBSampleConfirm"));
        // The form is a plain QWidget, which does not click a default button on Return; the
        // returnPressed connection below does that.
        confirm_->setDefault(true);
        buttons->addWidget(cancel);
        buttons->addWidget(confirm_);
        column->addLayout(buttons);

        connect(cancel, &QPushButton::clicked, this, [this] { onCancel_(); });
        connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
        // This is the form's own update(), which hides QWidget::update(); it recomputes the
        // contents rather than asking for a repaint.
        connect(name_, &QLineEdit::textChanged, this, [this] { update(); });
        // Return confirms only while the default button is enabled; the field itself does nothing.
        connect(name_, &QLineEdit::returnPressed, this, [this] {
            if (confirm_->isEnabled())
                confirm();
        });
        // The proposed name was set before textChanged was connected, so without this call the
        // button would have no label and the empty status row would show.
        update();
    }

protected:
    // Escape cancels, from the field or anywhere else in the sheet.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            onCancel_();
            return;
        }
        // The base class ignores keys it does not handle, which lets them travel on to the parent
        // widget.
        QWidget::keyPressEvent(event);
    }

private:
    // Needs every child widget to exist, so the constructor calls it last.
    void update()
    {
        const TMBSampleFolderState state = TMBSampleFolderStateOf(directoryPath_, name_->text());
        const QString name = TMBSampleFolderName(name_->text());
        confirm_->setText(state == TMBSampleFolderState::folder ? QStringLiteral("Open Existing")
                                                                : QStringLiteral("Copy and Open"));
        // Validity is asked separately because an invalid name also gives the state none: "a/b"
        // shows no status row, yet must not be confirmed.
        confirm_->setEnabled(TMBIsValidSampleFolderName(name_->text()) && state != TMBSampleFolderState::file);
        statusRow_->setVisible(state != TMBSampleFolderState::none);
        if (state == TMBSampleFolderState::file) {
            statusIcon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
            statusText_->setText(QStringLiteral("A file named “") + name +
                                 QStringLiteral("” already exists there. Choose another name."));
        } else if (state == TMBSampleFolderState::folder) {
            statusIcon_->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16));
            statusText_->setText(QStringLiteral("A folder named “") + name +
                                 QStringLiteral("” already exists there. It will be opened as it is."));
        }
    }

    // Hands over the trimmed name alone, without the state last shown, so the receiver has to find
    // out for itself whether the folder exists.
    void confirm() { onConfirm_(TMBSampleFolderName(name_->text())); }

    // Used only to look up the typed name; the location the writer sees is the separate label
    // text.
    const QString directoryPath_;
    std::function<void(const QString&)> onConfirm_;
    std::function<void()> onCancel_;
    QLineEdit* name_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

} // namespace

QString TMBSampleFolderName(const QString& typed)
{
    return typed.trimmed();
}

bool TMBIsValidSampleFolderName(const QString& typed)
{
    const QString name = TMBSampleFolderName(typed);
    // The leading "." test also turns away "." and "..", which would mean the folder itself and
    // its parent. Since trimming comes first, "   " counts as empty and " .a" as beginning with a
    // dot, while "a.b" passes.
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(u':');
}

TMBSampleFolderState TMBSampleFolderStateOf(const QString& directoryPath, const QString& typed)
{
    // Must come before the lookup: joined to the directory, an empty name would give the directory
    // itself and be reported as an existing folder.
    if (!TMBIsValidSampleFolderName(typed))
        return TMBSampleFolderState::none;
    const QFileInfo item(QDir(directoryPath).filePath(TMBSampleFolderName(typed)));
    // QFileInfo follows symbolic links, so a link to a folder counts as a folder and one whose
    // target is gone counts as none.
    if (!item.exists())
        return TMBSampleFolderState::none;
    return item.isDir() ? TMBSampleFolderState::folder : TMBSampleFolderState::file;
}

// The caller takes over the returned widget, which has no parent yet. main installs this function
// as the workspace's sheet factory, so its signature has to keep fitting that setter.
QWidget* makeSampleProjectSheet(const QString& directoryPath, const QString& locationLabel,
                                std::function<void(const QString&)> onConfirm, std::function<void()> onCancel)
{
    return new SampleProjectForm(directoryPath, locationLabel, std::move(onConfirm), std::move(onCancel));
}

} // namespace TMB
