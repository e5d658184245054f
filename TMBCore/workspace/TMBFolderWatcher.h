#pragma once
// Watches a set of folders through inotify and reports that something inside one of them changed: an
// item created, deleted, renamed or moved, or a file written. One descriptor serves every folder;
// QFileSystemWatcher is not used because it does not report files written in place inside a
// watched folder. Links are never followed: a folder reached through a symbolic link is not watched.

#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace TMB {

class TMBFolderWatcher {
public:
    explicit TMBFolderWatcher(std::function<void()> changed);
    ~TMBFolderWatcher();
    TMBFolderWatcher(const TMBFolderWatcher&) = delete;
    TMBFolderWatcher& operator=(const TMBFolderWatcher&) = delete;

    // Watches exactly these folders from now on.
    void watch(const QStringList& folders);
    std::size_t watchedCount() const { return watches_.size(); }

private:
    void readEvents();

    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<QString, int> watches_;
    std::function<void()> changed_;
};

} // namespace TMB
