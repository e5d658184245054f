// Closing a document gives back what it held: its session, layout and drawings, through every cache
// that kept a part of them while its window was open.

#include "TMBCore/platform/memory/TMBLargeDocumentMemory.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "memory/AllocatorStatistics.h"
#include "support/QtTestApplication.h"

#include <QScrollArea>

#include <gtest/gtest.h>

#include <string>

namespace TMB {
namespace {

using Testing::allocatorControl;
using Testing::liveHeapBytes;

// A writer's document of about `bytes` bytes: headings, wrapped prose with links and emphasis, lists,
// a quote, code and a table.
QByteArray document(std::size_t bytes)
{
    const std::string section = "## A section\n\n"
                                "Prose that wraps over the page's width, with a [link](https://example.com) and\n"
                                "*emphasis*, written on for a while so that it takes two lines of the page.\n\n"
                                "- an item\n- another item with `code`\n\n> a quote\n\n```\nint main() {}\n```\n\n"
                                "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    std::string text;
    while (text.size() < bytes)
        text += section;
    return QByteArray::fromStdString(text);
}

// Opens the document in its window, lays all of it out, and closes it again.
void openLayOutAndClose(const QByteArray& data, std::size_t* heldOpen = nullptr)
{
    TMBWorkspaceController controller;
    auto* opened = new TMBWritingDocument(nullptr);
    TMBDocumentError error;
    ASSERT_TRUE(opened->readFromData(data, TMBMarkdownDocumentType, &error));
    controller.addDocument(opened);
    opened->makeWindowControllers();
    opened->showWindows();
    auto* host = dynamic_cast<QScrollArea*>(opened->presentingWindows().front()->writingPage()->widget());
    auto* page = dynamic_cast<TMBWritingInputView*>(host ? host->widget() : nullptr);
    ASSERT_TRUE(page);
    page->finishDeferredLayout();
    page->repaint();
    QCoreApplication::processEvents();
    if (heldOpen)
        *heldOpen = liveHeapBytes();
    opened->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

TEST(WindowMemoryTest, ClosingADocumentGivesBackWhatItHeld)
{
    if (!allocatorControl())
        GTEST_SKIP() << "the allocator is not jemalloc";
    Testing::qtTestApplication();
    // What any first document makes once (fonts, glyph caches, the framework's own) stays.
    openLayOutAndClose(document(20'000));
    const std::size_t before = liveHeapBytes();
    std::size_t open = 0;
    // Below the size whose opening fills huge pages: the huge-page test of this program wants them fresh.
    openLayOutAndClose(document(TMB::Memory::TMBLargeDocumentMemory::largeDocumentBytes - 10'000), &open);
    const std::size_t after = liveHeapBytes();
    ASSERT_GT(open, before);
    EXPECT_LE(double(after) - double(before), 0.02 * double(open - before))
        << "held open " << open - before << " bytes, after closing " << double(after) - double(before);
}

} // namespace
} // namespace TMB
