// The footer's word count and reading time, the outline's section counts and summary, the backlinks,
// and the source-changes summary. All of it is recomputed 0.4 s after the writer pauses, never while
// the views do not show the session's text; the counting and the comparison run on the thread pool
// over immutable texts, and a result made for an older request (its generation) is dropped.

#include "TMBCore/window/TMBShownDocument.h"
#include "TMBCore/window/TMBSourceChanges.h"
#include "TMBCore/window/TMBWindowWorkspace.h"
#include "TMBCore/window/TMBWordCount.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace TMB {

namespace {

constexpr int wordCountDelayMilliseconds = 400;
constexpr int backlinkLimit = 8;

// The diff sheet's size and its smallest.
constexpr QSize sourceChangesSize{720, 480};
constexpr QSize sourceChangesMinimumSize{420, 260};

QByteArray utf8Of(const Loftra::TMBPieceText& text)
{
    const std::string bytes = Loftra::TMBToUTF8(text.view());
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Runs `work` on the thread pool and hands its result to `apply` on the window's thread, while the window lives.
template <typename Work, typename Apply>
void offMainThread(QObject* window, Work work, Apply apply)
{
    QThreadPool::globalInstance()->start([owner = QPointer<QObject>(window), work = std::move(work),
                                          apply = std::move(apply)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, apply = std::move(apply), result = std::move(result)]() mutable {
                if (owner)
                    apply(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace

void TMBWritingWindow::scheduleWordCount()
{
    wordCountTimer_.start(wordCountDelayMilliseconds);
}

bool TMBWritingWindow::viewsShowSession() const
{
    const TMBWritingInputView* input = writingInputView();
    return !shown_.commitFailed && !refreshing_ && !(page_ && page_->hasMarkedText()) && !sourceView_->isComposing() &&
           input && input->isPresentationCurrent();
}

void TMBWritingWindow::updateWordCount()
{
    wordCountTimer_.stop();
    if (!shownWritingDocument() || !isVisible())
        return;
    if (!viewsShowSession())
        return scheduleWordCount();
    updateSourceChanges();
    refreshOutline();

    // Section counts go to the outline's rows, so they are made only while the outline shows.
    std::vector<std::uint64_t> offsets;
    std::vector<int> levels;
    for (const TMBOutlineHeading& heading : outlinePanelOpen() ? outlineHeadings_ : std::vector<TMBOutlineHeading>{}) {
        offsets.push_back(heading.offset);
        levels.push_back(heading.level);
    }
    std::size_t tables = 0;
    std::size_t codeBlocks = 0;
    for (const Loftra::TMBVisualBlock& block : session_->visualMap()->blocks) {
        tables += block.kind == Loftra::TMBBlockKind::table;
        codeBlocks += block.kind == Loftra::TMBBlockKind::fencedCode || block.kind == Loftra::TMBBlockKind::indentedCode;
    }
    outlineSummary_->setText(TMBOutlineSummaryText(outlineHeadings_.size(), tables, codeBlocks));
    outlineSummary_->setHidden(outlineSummary_->text().isEmpty());

    const std::uint64_t generation = ++wordCountGeneration_;
    const std::shared_ptr<const Loftra::TMBPieceText> text = session_->visualMap()->text;
    offMainThread(
        this, [text, offsets = std::move(offsets)] { return TMBCountWords(text->view(), offsets); },
        [this, generation, levels = std::move(levels)](TMBWordCounts counts) {
            if (generation != wordCountGeneration_)
                return;
            wordCount_->setText(TMBWordCountText(counts.total));
            if (!levels.empty() && levels.size() == outlineHeadings_.size()) {
                const std::vector<std::uint64_t> sections = TMBSectionWords(levels, counts);
                for (std::size_t heading = 0; heading < sections.size(); ++heading)
                    outlineHeadings_[heading].words = sections[heading];
                reloadOutlineRows();
            }
        });
    refreshBacklinks();
}

QString TMBWritingWindow::wordCountText() const
{
    return wordCount_->text();
}

QString TMBWritingWindow::sourceChangesTitle() const
{
    return sourceChanges_->isHidden() ? QString() : sourceChanges_->defaultAction()->text();
}

void TMBWritingWindow::cancelDelayedCounts()
{
    wordCountTimer_.stop();
    ++wordCountGeneration_;
    ++sourceChangesGeneration_;
}

void TMBWritingWindow::sourceBaselineChanged()
{
    scheduleWordCount();
}

void TMBWritingWindow::projectIndexChanged()
{
    refreshBacklinks();
}

void TMBWritingWindow::refreshBacklinks()
{
    const TMBShownDocument* shown = shownWritingDocument();
    TMBWindowWorkspace* workspace = TMBSharedWorkspace();
    QStringList backlinks;
    if (shown && !shown->shownFilePath().isEmpty() && !projectPath_.isEmpty() && outlinePanelOpen() && workspace)
        backlinks = workspace->backlinksToDocument(shown->shownFilePath());
    // The list is asked for after every count and index scan; buttons built again under the pointer
    // would lose a click that is under way.
    backlinks_->setHidden(backlinks.isEmpty());
    if (backlinks == shownBacklinks_)
        return;
    shownBacklinks_ = backlinks;
    while (QLayoutItem* item = backlinks_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (backlinks.isEmpty())
        return;
    auto* caption = new QLabel(QStringLiteral("LINKED FROM"), backlinks_);
    QFont captionFont = caption->font();
    captionFont.setPointSizeF(11 * 0.75 * 1.25);
    captionFont.setWeight(QFont::DemiBold);
    caption->setFont(captionFont);
    backlinks_->layout()->addWidget(caption);
    for (const QString& path : backlinks.mid(0, backlinkLimit)) {
        auto* link = new QToolButton(backlinks_);
        link->setText(QFileInfo(path).completeBaseName());
        link->setToolTip(path);
        link->setAutoRaise(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("color: palette(link);"));
        connect(link, &QToolButton::clicked, this, [path] {
            if (TMBWindowWorkspace* opener = TMBSharedWorkspace())
                opener->openDocument(path);
        });
        backlinks_->layout()->addWidget(link);
    }
}

QByteArray TMBWritingWindow::sourceBaselineData() const
{
    const TMBShownDocument* shown = shownWritingDocument();
    return shown ? shown->sourceBaselineData().value_or(QByteArray()) : QByteArray();
}

QByteArray TMBWritingWindow::sourceCurrentData() const
{
    return utf8Of(*session_->buffer.text);
}

void TMBWritingWindow::updateSourceChanges()
{
    const std::uint64_t generation = ++sourceChangesGeneration_;
    const TMBShownDocument* shown = shownWritingDocument();
    sourceChanges_->setVisible(shown && !shown->shownFilePath().isEmpty());
    // The text is encoded on the pool too: a large document's bytes take longer than a turn of the window.
    offMainThread(
        this,
        [baseline = sourceBaselineData(), text = session_->buffer.text] {
            return TMBSourceChangesTitle(baseline, utf8Of(*text));
        },
        [this, generation](const QString& title) {
            if (generation == sourceChangesGeneration_)
                sourceChanges_->defaultAction()->setText(title);
        });
}

void TMBWritingWindow::showSourceChanges()
{
    // Only one sheet at a time: another (a versions comparison) keeps it closed.
    for (const QDialog* dialog : findChildren<QDialog*>())
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return;
    const TMBShownDocument* shown = shownWritingDocument();
    const QString name = shown ? shown->shownDisplayName() : QStringLiteral("Document");
    auto* sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Source Changes"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->resize(sourceChangesSize);
    sheet->setMinimumSize(sourceChangesMinimumSize);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 16);
    auto* text = new QPlainTextEdit(sheet);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(12 * 0.75);
    text->setFont(fixed);
    text->setAccessibleName(QStringLiteral("Source changes"));
    text->setPlainText(TMBSourceChangesText(sourceBaselineData(), sourceCurrentData(), name));
    column->addWidget(text, 1);
    auto* done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setDefault(true);
    done->setFixedSize(100, 28);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    column->addWidget(done, 0, Qt::AlignRight);
    sheet->open();
}

} // namespace TMB
