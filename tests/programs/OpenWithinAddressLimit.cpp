// Opens a Markdown file the way the application does (offscreen, through the workspace controller,
// into a shown writing window) after limiting the process's address space to what it holds plus a
// headroom, lets the window show itself, then prints the window's status line and the length of the
// document's text in UTF-16 units, one per line, and exits normally. Run by a test with a document too
// large for the headroom: the application must refuse to show what does not fit, and go on.
//
// Usage: tmb-open-within-address-limit <file> <headroom in MiB>

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The address space the process holds now, from /proc/self/statm (in pages).
std::size_t heldAddressSpace()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').front().toULongLong() * std::size_t(sysconf(_SC_PAGESIZE));
}

// Long enough for the window to show and lay out all it can on a busy machine: the program ends as
// soon as the page is laid out whole or refuses what does not fit.
constexpr qint64 settleMilliseconds = 170000;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TMB::TMBWorkspaceController controller;

    // Each thread that allocates would otherwise reserve an arena of 64 MiB of address space it mostly
    // never uses; with one arena the limit stands for the memory the process takes.
    mallopt(M_ARENA_MAX, 1);
    const std::size_t headroom = std::strtoull(argv[2], nullptr, 10) << 20;
    const rlimit limit{.rlim_cur = heldAddressSpace() + headroom, .rlim_max = RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;

    TMB::TMBWritingDocument* opened = nullptr;
    controller.openDocumentWithContentsOfFile(QString::fromLocal8Bit(argv[1]), true,
                                              [&opened](TMB::TMBDocument* document, bool, auto) {
                                                  opened = dynamic_cast<TMB::TMBWritingDocument*>(document);
                                              });
    if (!opened || opened->presentingWindows().isEmpty())
        return 4;
    QElapsedTimer settling;
    settling.start();
    TMB::TMBWritingWindow* window = opened->presentingWindows().front();
    // Other sentences may come and go on the status line meanwhile (this program keeps no history).
    const auto settled = [window] {
        const auto& shown = window->writingPage()->surface()->presentation();
        return window->statusText() == QLatin1String(TMB::TMBLayoutOutOfMemoryMessage) ||
               (shown && !shown->frame.deferredFrom);
    };
    while (!settled() && settling.elapsed() < settleMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("%s\n%zu\n", window->statusText().toUtf8().constData(), opened->loftraSession().buffer.text->size());
    return 0;
}
