// The commits of one file, from `git log --follow` with NUL-separated records. The log is outside
// input: a header that is not a commit hash stops the parse (the commits before it are kept), and
// names and subjects that are not UTF-8 are read as Latin-1 so they still show. Paths stay bytes
// as the file system gives them: Linux file names are not normalised, so neither are they here.

#include "TMBCore/history/HistoryInternal.h"
#include "TMBCore/history/TMBGit.h"
#include "TMBCore/history/TMBVersionTimeline.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <system_error>

namespace TMB::Loftra {

namespace {

// The log format in TMBReadFileCommits writes this byte as %x1f between the header fields, so the
// two must change together.
constexpr char fieldSeparator = '\x1f';

// The parts are views into the given text, which must outlive them. N separators give N + 1 parts,
// empty ones included: "a,b," split at a comma gives "a", "b" and "", and an empty text gives one
// empty part.
std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

// UTF-8 as it is; other bytes read as Latin-1.
std::string displayText(std::string_view bytes)
{
    if (detail::isUTF8(bytes))
        return std::string(bytes);
    std::string text;
    // The byte must be unsigned here, or values from 0x80 up could turn negative and shift
    // wrongly. Latin-1 0xE9 (é) becomes 0xC0 | 3 = 0xC3 followed by 0x80 | 0x29 = 0xA9, its
    // two-byte UTF-8 form.
    for (const unsigned char byte : bytes) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

bool isCommitHash(std::string_view text)
{
    // Git writes SHA-1 names with 40 digits and SHA-256 names with 64, in lower case; abbreviated
    // or upper-case hashes are refused.
    return (text.size() == 40 || text.size() == 64) &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "M", "A", "R100", "C075", …: a letter of the name-status set and up to three digits.
bool isChangeStatus(std::string_view token)
{
    // A commit header starts with at least 40 hash digits, so the length limit of 4 keeps it from
    // passing as a status and ends the status loop at the next commit. For a lone letter the digit
    // search starts at the end of the token and finds nothing to refuse.
    return !token.empty() && token.size() <= 4 && std::string_view("ABCDMRTUX").find(token.front()) != std::string_view::npos &&
           token.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

double secondsSince1970(std::string_view text)
{
    // from_chars leaves the value alone when it finds no number, so such a text gives 0.
    double seconds = 0;
    std::from_chars(text.data(), text.data() + text.size(), seconds);
    return seconds;
}

} // namespace

TMBFileCommits TMBParseFileLog(std::string_view output, std::string currentPath, const std::filesystem::path& repository)
{
    std::vector<std::string_view> tokens = splitAt(output, '\0');
    for (std::string_view& token : tokens) {
        // Line breaks before a token are dropped so that a hash or a status letter stands first,
        // where the checks below look for it.
        while (token.starts_with('\n'))
            token.remove_prefix(1);
    }
    TMBFileCommits result;
    std::size_t index = 0;
    while (index < tokens.size()) {
        const std::string_view header = tokens[index++];
        // A closing NUL leaves an empty last token, and empty output is one empty token, which
        // ends as a successful read without commits.
        if (header.empty())
            continue;
        const std::vector<std::string_view> fields = splitAt(header, fieldSeparator);
        if (fields.size() < 4 || !isCommitHash(fields[0])) {
            result.status = TMBProjectHistoryStatus::unreadable;
            return result;
        }
        std::optional<std::string> renameSource;
        while (index < tokens.size() && isChangeStatus(tokens[index])) {
            const std::string_view status = tokens[index];
            const bool twoPaths = status.front() == 'R' || status.front() == 'C';
            const std::size_t paths = twoPaths ? 2 : 1;
            // A record cut off before its last path ends the parse, but its commit is still kept.
            // With R100 at index 5 the paths are at 6 and 7, so at least 8 tokens are needed.
            if (index + paths >= tokens.size()) {
                index = tokens.size();
                break;
            }
            // The old path comes first and the new one second. Only a rename that ends at the path
            // followed so far changes the path for older commits.
            if (status.front() == 'R' && tokens[index + 2] == currentPath)
                renameSource = std::string(tokens[index + 1]);
            index += 1 + paths;
        }
        std::string title;
        // A subject may itself contain the separator, so everything from the fourth field on is
        // joined again with the separators put back.
        for (std::size_t field = 3; field < fields.size(); ++field) {
            if (field > 3)
                title.push_back(fieldSeparator);
            title += fields[field];
        }
        title = displayText(title);
        result.commits.push_back({
            .identifier = std::string(fields[0]),
            .kind = TMBVersionKind::commit,
            .date = secondsSince1970(fields[1]),
            .author = fields[2].empty() ? std::nullopt : std::optional(displayText(fields[2])),
            .title = title.empty() ? std::string(TMBNoDescriptionTitle) : title,
            .shortHash = std::string(fields[0].substr(0, 7)),
            .documentUUID = std::nullopt,
            .path = currentPath,
            .repository = repository,
        });
        // The log runs from newest to oldest, so the old name applies only from the next record
        // on. After R100 a.md b.md this commit keeps b.md and the older ones get a.md.
        if (renameSource)
            currentPath = std::move(*renameSource);
    }
    result.status = TMBProjectHistoryStatus::read;
    return result;
}

TMBFileCommits TMBReadFileCommits(const std::filesystem::path& file)
{
    std::error_code failure;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, failure);
    if (failure || !resolved.has_filename())
        return {.commits = {}, .status = TMBProjectHistoryStatus::noFile};
    const std::filesystem::path folder = resolved.parent_path();
    // Opening the folder tells a refused permission apart from other failures; errno is read
    // before another call can change it.
    if (DIR* opened = ::opendir(folder.c_str())) {
        ::closedir(opened);
    } else {
        return {.commits = {}, .status = errno == EPERM || errno == EACCES ? TMBProjectHistoryStatus::notPermitted
                                                            : TMBProjectHistoryStatus::notRepository};
    }
    std::optional<std::filesystem::path> root;
    for (std::filesystem::path candidate = folder; !candidate.empty(); candidate = candidate.parent_path()) {
        // The link itself is examined, not its target, and any kind of entry counts, since .git is
        // a plain file in linked worktrees and submodules.
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate / ".git", failure))) {
            root = candidate;
            break;
        }
        // The parent of the root path is the root path itself, so without this stop the loop would
        // never end.
        if (candidate == candidate.root_path())
            break;
    }
    if (!root)
        return {.commits = {}, .status = TMBProjectHistoryStatus::notRepository};
    if (!TMBGitExecutable())
        return {.commits = {}, .status = TMBProjectHistoryStatus::unreadable};
    std::string prefix = root->string();
    // The slash keeps /work/repo from matching /work/repo2/a.md. A repository at / already ends in
    // one, and a second would match nothing.
    if (!prefix.ends_with('/'))
        prefix.push_back('/');
    const std::string& path = resolved.string();
    if (!path.starts_with(prefix) || path.size() == prefix.size())
        return {.commits = {}, .status = TMBProjectHistoryStatus::notRepository};
    const std::string relative = path.substr(prefix.size());
    // The fields must stay in the order the parser reads: hash, committer time, author, subject.
    // The "--" keeps a file name that starts with a dash from being read as an option.
    const std::optional<std::string> log = TMBGitRead(*root, {
        "log", "--no-color", "--no-textconv", "--no-ext-diff", "--follow", "-n",
        std::to_string(TMBMaximumListedCommits), "-z", "--name-status",
        "--format=%H%x1f%ct%x1f%an%x1f%s", "--", relative,
    });
    if (!log)
        return {.commits = {}, .status = TMBProjectHistoryStatus::unreadable};
    return TMBParseFileLog(*log, relative, *root);
}

} // namespace TMB::Loftra
