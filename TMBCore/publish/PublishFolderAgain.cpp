// Publish Folder Again. The output folder is reached from the project folder one component at a time
// without following a symbolic link, and every later step works inside that one open folder, so
// nothing outside it is ever written, moved or removed. A publication is first written under a
// hidden temporary name beside its target and then exchanged with it in one step (renameat2 with
// RENAME_EXCHANGE; where the file system cannot exchange, the old one is moved aside first); the
// old one, now under the temporary name, is removed only after its fingerprint proved it is the one
// the record vouches for, and swapped back otherwise.

#include "TMBCore/publish/TMBPublishFolderAgain.h"

#include "TMBCore/platform/files/TMBFileDescriptor.h"
#include "TMBCore/publish/PublishFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

namespace fs = std::filesystem;

constexpr int recordVersion = 1;

[[noreturn]] void refuse(const std::string& sentence)
{
    throw std::invalid_argument(sentence);
}

// The open output folder; paths below it go through the descriptor, never through the folder's name.
class OutputFolder {
public:
    OutputFolder(const fs::path& project, const fs::path& relative)
    {
        folder_ = TMBFileDescriptor(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder_.valid())
            refuse("Could not open the folder " + project.string() + ": " + std::strerror(errno) + ".");
        for (const fs::path& component : relative) {
            if (::mkdirat(folder_.get(), component.c_str(), 0777) != 0 && errno != EEXIST)
                refuse("Could not make the output folder " + relative.string() + ": " + std::strerror(errno) + ".");
            TMBFileDescriptor next(
                ::openat(folder_.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid())
                refuse("The output folder " + relative.string() +
                       " is a symbolic link or not a folder, so nothing was published.");
            folder_ = std::move(next);
        }
    }

    int descriptor() const { return folder_.get(); }
    // A path that reaches `name` through the open folder, for the library calls that take paths.
    fs::path operator/(const std::string& name) const
    {
        return fs::path("/proc/self/fd") / std::to_string(folder_.get()) / name;
    }

private:
    TMBFileDescriptor folder_;
};

std::optional<struct stat> statusOf(const OutputFolder& folder, const std::string& name)
{
    struct stat status {};
    if (::fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

// What an item is, to the byte: a file by its hash; a folder by every entry below it (kind, relative
// path, a file's hash, a link's target), in name order.
std::string fingerprint(const fs::path& item)
{
    std::error_code failure;
    const fs::file_status status = fs::symlink_status(item, failure);
    if (fs::is_regular_file(status))
        return "file " + TMBPublishHash(TMBReadFileBytes(item).value_or(std::string()));
    if (!fs::is_directory(status))
        return "other";
    std::vector<std::string> entries;
    for (auto walk = fs::recursive_directory_iterator(item, failure); !failure && walk != fs::end(walk);
         walk.increment(failure)) {
        const fs::path& path = walk->path();
        const std::string relative = path.lexically_relative(item).generic_string();
        const fs::file_status entry = walk->symlink_status(failure);
        if (fs::is_symlink(entry))
            entries.push_back("link " + relative + " " + fs::read_symlink(path, failure).string());
        else if (fs::is_directory(entry))
            entries.push_back("folder " + relative);
        else
            entries.push_back("file " + relative + " " +
                              TMBPublishHash(TMBReadFileBytes(path).value_or(std::string())));
    }
    if (failure)
        return "unreadable";
    std::sort(entries.begin(), entries.end());
    std::string listing;
    for (const std::string& entry : entries)
        listing += entry + "\n";
    return "folder " + TMBPublishHash(listing);
}

nlohmann::json readRecord(const OutputFolder& folder)
{
    TMBFileDescriptor file(
        ::openat(folder.descriptor(), std::string(TMBPublishedRecordName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::optional<std::string> bytes =
        file.valid() ? TMBReadFileBytes(fs::path("/proc/self/fd") / std::to_string(file.get())) : std::nullopt;
    nlohmann::json record = nlohmann::json::parse(bytes.value_or(std::string()), nullptr, false);
    if (!record.is_object() || !record.contains("outputs") || !record["outputs"].is_object())
        record = {{"version", recordVersion}, {"outputs", nlohmann::json::object()}};
    return record;
}

// Whether what stands under `name` may be replaced: nothing, or exactly what the record vouches for.
void checkReplaceable(const OutputFolder& folder, const nlohmann::json& record, const std::string& name,
                      const std::string& output)
{
    const std::optional<struct stat> status = statusOf(folder, name);
    if (!status)
        return;
    if (S_ISLNK(status->st_mode))
        refuse(name + " in " + output + " is a symbolic link, so it was left in place and nothing was published.");
    const auto vouched = record["outputs"].find(name);
    if (vouched == record["outputs"].end() || !vouched->is_string() || *vouched != fingerprint(folder / name))
        refuse(name + " in " + output +
               " was not published by Tambrel or was changed since, so it was left in place and nothing was "
               "published. Move it away, then publish again.");
}

void removeItem(const fs::path& item)
{
    std::error_code ignored;
    fs::remove_all(item, ignored);
}

// Puts the written item `temporary` in place of `name`; the old item is removed once proven ours.
void replace(const OutputFolder& folder, const std::string& temporary, const std::string& name,
             const std::string& expected)
{
    const int at = folder.descriptor();
    if (!statusOf(folder, name)) {
        if (::renameat2(at, temporary.c_str(), at, name.c_str(), RENAME_NOREPLACE) != 0)
            refuse("Could not put " + name + " in place: " + std::strerror(errno) + ".");
        return;
    }
    std::string old = temporary;
    if (::renameat2(at, temporary.c_str(), at, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            refuse("Could not put " + name + " in place: " + std::strerror(errno) + ".");
        // No exchange on this file system: move the old one aside, then the new one in.
        old = "." + name + "-old-" + TMBNewUUID();
        if (::renameat2(at, name.c_str(), at, old.c_str(), RENAME_NOREPLACE) != 0)
            refuse("Could not put " + name + " in place: " + std::strerror(errno) + ".");
        if (::renameat2(at, temporary.c_str(), at, name.c_str(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            ::renameat2(at, old.c_str(), at, name.c_str(), RENAME_NOREPLACE);
            refuse("Could not put " + name + " in place: " + std::strerror(error) + ".");
        }
    }
    // Something else may have taken the old one's place between the check and the exchange.
    if (fingerprint(folder / old) != expected) {
        ::renameat2(at, old.c_str(), at, name.c_str(), RENAME_EXCHANGE);
        refuse(name + " changed while it was being replaced, so it was left in place.");
    }
    removeItem(folder / old);
}

} // namespace

void TMBPublishFolderAgain(const TMBPublicationSource& source, const fs::path& project, const std::string& output)
{
    const fs::path relative = fs::path(output).lexically_normal();
    if (relative.empty() || relative.is_absolute() || relative == "." || *relative.begin() == "..")
        refuse("Choose an output folder inside the project folder, not the project folder itself.");
    fs::path normal = project.lexically_normal();
    if (normal.filename().empty())
        normal = normal.parent_path();
    const std::string name = normal.filename().string();
    if (name.empty() || name == "." || name == "..")
        refuse("Publish Folder Again could not finish.");

    TMBPublishController controller(source.chapters);
    controller.setAuthorizedResourceRoots(source.resourceRoots);
    controller.setPictureLoader(source.pictures);
    controller.setSettings(source.settings);
    controller.rebuildPreview();

    const OutputFolder folder(project, relative);
    nlohmann::json record = readRecord(folder);
    struct Target {
        std::string name;
        std::function<void(const fs::path&)> write;
    };
    const Target targets[] = {
        {name + ".pdf", [&](const fs::path& file) { controller.writeDisplayedPDFToURL(file); }},
        {name, [&](const fs::path& site) { controller.writeHTMLToDirectory(site); }},
        {name + ".epub", [&](const fs::path& file) { controller.writeDisplayedEPUBToURL(file); }},
    };
    for (const Target& target : targets)
        checkReplaceable(folder, record, target.name, output);
    for (const Target& target : targets) {
        const std::string temporary = "." + target.name + "-" + TMBNewUUID();
        try {
            target.write(folder / temporary);
            const std::string written = fingerprint(folder / temporary);
            const std::string expected = record["outputs"].value(target.name, std::string());
            replace(folder, temporary, target.name, expected);
            record["outputs"][target.name] = written;
            TMBWriteFileAtomically(folder / std::string(TMBPublishedRecordName), record.dump(2) + "\n");
        } catch (...) {
            removeItem(folder / temporary);
            throw;
        }
    }
}

} // namespace TMB::Loftra
