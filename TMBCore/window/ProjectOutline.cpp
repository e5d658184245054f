// The outline's project scope: the chapters of the folder in publish order, each followed by its
// headings. A heading of the shown chapter moves the caret in the page; one of another chapter opens
// that chapter at the heading. Rows are read again whenever the project says its chapters changed.

#include "TMBCore/window/TMBOutline.h"
#include "TMBCore/window/TMBRowWidgetsInView.h"
#include "TMBCore/window/TMBShownDocument.h"
#include "TMBCore/window/TMBWindowWorkspace.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>

namespace TMB {

namespace {

constexpr int rowHeight = 26;

QWidget* chapterRow(const TMBProjectOutlineRow& row)
{
    // The title is escaped because the label reads rich text: a title such as "A < B" would
    // otherwise be taken as markup.
    QString text = QStringLiteral("<b>%1</b>").arg(row.title.toHtmlEscaped());
    if (!row.folder.isEmpty())
        text += QStringLiteral("&nbsp;&nbsp;<small><font color=\"%1\">%2</font></small>")
                    .arg(QPalette().color(QPalette::PlaceholderText).name(), row.folder.toHtmlEscaped());
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::RichText);
    label->setContentsMargins(4, 0, 4, 0);
    // Ignoring the width hint lets a long title be cut at the edge instead of asking the list for
    // more room.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The tool tip shows the part after the last slash: "part1/intro.md" gives "intro.md".
    label->setToolTip(row.path.section(QLatin1Char('/'), -1));
    return label;
}

QWidget* headingRow(const TMBOutlineHeading& heading)
{
    auto* label = new QLabel(heading.title);
    // The extra 20 sets even the outermost headings to the right of their chapter's title, which
    // starts at 4.
    label->setContentsMargins(TMBOutlineIndent(heading.level) + 20, 0, 8, 0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setForegroundRole(heading.level > 2 ? QPalette::PlaceholderText : QPalette::WindowText);
    label->setToolTip(heading.title);
    return label;
}

} // namespace

void TMBWritingWindow::enableProjectScope()
{
    // In the scope buttons id 0 is the document and id 1 the project, the same ids that
    // setProjectOutline checks.
    QAbstractButton* project = outlineScope_->button(1);
    project->setEnabled(!projectPath_.isEmpty());
    project->setToolTip(projectPath_.isEmpty() ? QStringLiteral("Open the folder to see the project outline.")
                                               : QStringLiteral("Chapters of the folder in Publish order"));
    // When the folder goes away while its outline is shown, the list falls back to the document.
    if (projectPath_.isEmpty() && projectOutline_)
        setProjectOutline(false);
}

void TMBWritingWindow::setProjectOutline(bool project)
{
    // A request for the project without a folder ends in the document scope, and the button
    // checked below follows the result, not the request.
    projectOutline_ = project && !projectPath_.isEmpty();
    outlineScope_->button(projectOutline_ ? 1 : 0)->setChecked(true);
    outlineList_->setAccessibleName(projectOutline_ ? QStringLiteral("Project outline") : QStringLiteral("Document outline"));
    if (projectOutline_) {
        // The order matters: rebuildProjectRows takes the shown chapter's headings from
        // outlineHeadings_, so these are brought up to date before the rows are built.
        refreshOutline();
        reloadProjectChapters();
    } else {
        reloadOutlineRows();
    }
}

void TMBWritingWindow::reloadProjectChapters()
{
    if (!projectOutline_)
        return;
    TMBWindowWorkspace* workspace = TMBSharedWorkspace();
    // Without a workspace the list of chapters is empty, and the hint takes the place of the rows.
    projectChapters_ = workspace ? workspace->chapterPathsForProject(projectPath_) : QStringList();
    rebuildProjectRows();
}

// Builds the rows from the chapters already held in projectChapters_, so a change in headings
// alone does not need the chapter list read again; reloadProjectChapters does that first and then
// comes here.
void TMBWritingWindow::rebuildProjectRows()
{
    const TMBShownDocument* shown = shownWritingDocument();
    TMBWindowWorkspace* workspace = TMBSharedWorkspace();
    // The shown chapter's headings come from the window, the others from the workspace through the
    // callback. With no document shown the path is empty and every chapter goes through the
    // callback.
    projectRows_ = TMBProjectOutlineRows(projectPath_, projectChapters_, shown ? shown->shownFilePath() : QString(),
                                         outlineHeadings_, [workspace](const QString& path) {
                                             return workspace ? workspace->headingsForDocument(path)
                                                              : std::vector<TMBOutlineHeading>();
                                         });
    outlineList_->clear();
    for (std::size_t index = 0; index < projectRows_.size(); ++index) {
        const TMBProjectOutlineRow& row = projectRows_[index];
        auto* item = new QListWidgetItem(outlineList_);
        // Each item carries its index in projectRows_. The list and the vector are therefore
        // replaced together and must keep the same order.
        item->setData(Qt::UserRole, qulonglong(index));
        // The visible text sits in a separate label, so the item itself has to give screen readers
        // its name.
        item->setData(Qt::AccessibleTextRole, row.chapter ? row.title : row.heading.title);
        item->setSizeHint(QSize(0, rowHeight));
        // Chapters head their group and are not chosen; nothing is dragged in this scope.
        item->setFlags(row.chapter ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    TMBMakeRowWidgetsInView(outlineList_, [this](QListWidgetItem* item) -> QWidget* {
        const auto index = std::size_t(item->data(Qt::UserRole).toULongLong());
        // The factory looks up projectRows_ when a widget is made, not when it is installed, so an
        // index beyond the present rows gives no widget.
        if (index >= projectRows_.size())
            return nullptr;
        const TMBProjectOutlineRow& row = projectRows_[index];
        return row.chapter ? chapterRow(row) : headingRow(row.heading);
    });
    showOutlineHint();
}

void TMBWritingWindow::showOutlineHint()
{
    if (!projectOutline_) {
        outlineEmpty_->setText(QStringLiteral("Headings appear here as you write. Start a line with # to add one."));
        // In the document scope the hint depends on the headings, in the project scope on the
        // rows.
        outlineEmpty_->setVisible(outlineHeadings_.empty());
        return;
    }
    outlineEmpty_->setText(projectPath_.isEmpty() ? QStringLiteral("Open the folder to see the project outline.")
                                                  : QStringLiteral("No Markdown documents in this folder."));
    outlineEmpty_->setVisible(projectRows_.empty());
}

void TMBWritingWindow::goToProjectRow(std::size_t index)
{
    // The index is tested after the commit, because a commit can change the text and with it the
    // rows.
    if (!commitPendingText() || index >= projectRows_.size())
        return;
    // The row is copied because moving to a heading or opening a chapter can rebuild projectRows_,
    // which would leave a reference dangling.
    const TMBProjectOutlineRow row = projectRows_[index];
    if (row.chapter)
        return;
    if (row.shownHeading)
        return goToHeading(*row.shownHeading);
    if (TMBWindowWorkspace* workspace = TMBSharedWorkspace())
        workspace->openDocumentAt(row.path,
                                  row.heading.slug.isEmpty()
                                      ? std::nullopt
                                      : std::optional(Loftra::TMBRevealLocation::withHeading(row.heading.slug.toStdU16String())),
                                  this);
}

} // namespace TMB
