#pragma once
// The small file and byte services publishing is built on: SHA-256 and Base64 texts, new UUIDs,
// private temporary folders, atomic writes, moves that never replace, and the failure sentence type.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string TMBPublishHash(std::string_view bytes);
// Standard Base64 without line breaks.
std::string TMBBase64Encode(std::string_view bytes);
// Strict decoding: nothing for a character outside the alphabet, a wrong length or misplaced padding.
std::optional<std::string> TMBBase64Decode(std::string_view text);
// A new random (version 4) UUID in its upper-case text form.
std::string TMBNewUUID();

// Reads a whole regular file; nothing when it cannot be read.
std::optional<std::string> TMBReadFileBytes(const std::filesystem::path& path);
// Writes through a private temporary file in the same folder that then replaces `path` in one step.
// Throws std::invalid_argument describing the failure.
void TMBWriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// Moves a file or folder to `destination` only when nothing is there (renameat2 without replacing;
// across file systems a copy that is then removed). Throws std::invalid_argument on failure.
void TMBMoveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

// A folder made with mkdtemp (mode 0700, an unpredictable name) below the user's temporary
// directory; removed with everything in it when the owner goes away.
class TMBTemporaryFolder {
public:
    // Throws std::invalid_argument when the folder cannot be made.
    explicit TMBTemporaryFolder(std::string_view prefix);
    ~TMBTemporaryFolder();
    TMBTemporaryFolder(const TMBTemporaryFolder&) = delete;
    TMBTemporaryFolder& operator=(const TMBTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace TMB::Loftra
