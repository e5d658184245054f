// Folder changes through inotify, read on the main thread when the descriptor is readable.

#include "TMBCore/workspace/TMBFolderWatcher.h"

#include <QSet>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace TMB {

namespace {

// The last two flags are conditions, not events: adding a watch fails when the path is not a
// directory or is itself a symbolic link.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                        IN_DONT_FOLLOW;

} // namespace

TMBFolderWatcher::TMBFolderWatcher(std::function<void()> changed)
    : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), changed_(std::move(changed))
{
    // Without a descriptor no notifier is made and watch() returns at once, so the object stays
    // inert instead of failing.
    if (descriptor_ < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

TMBFolderWatcher::~TMBFolderWatcher()
{
    // The notifier goes first because it must not keep polling a descriptor number that has been
    // closed; closing then drops the remaining watches.
    notifier_.reset();
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void TMBFolderWatcher::watch(const QStringList& folders)
{
    if (descriptor_ < 0)
        return;
    const QSet<QString> wanted(folders.begin(), folders.end());
    for (auto watch = watches_.begin(); watch != watches_.end();) {
        if (wanted.contains(watch->first)) {
            ++watch;
            continue;
        }
        // Folders no longer listed are dropped first, which frees their watches before new ones
        // are added against the system limit.
        inotify_rm_watch(descriptor_, watch->second);
        watch = watches_.erase(watch);
    }
    for (const QString& folder : folders) {
        if (watches_.count(folder))
            continue;
        // A folder that cannot be watched (gone meanwhile, or the watch limit reached) is left out;
        // the next scan lists it again.
        const int watch = inotify_add_watch(descriptor_, folder.toLocal8Bit().constData(), watchedEvents);
        if (watch >= 0)
            watches_.emplace(folder, watch);
    }
}

void TMBFolderWatcher::readEvents()
{
    // The bytes are discarded: the callback takes no arguments, so the whole queue is drained and
    // a burst of events becomes one call.
    alignas(inotify_event) std::array<char, 16384> buffer;
    bool any = false;
    for (;;) {
        const ssize_t length = ::read(descriptor_, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        any = true;
    }
    if (any && changed_)
        changed_();
}

} // namespace TMB
