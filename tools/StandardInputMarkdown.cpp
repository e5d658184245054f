#include "tools/StandardInputMarkdown.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <cstdio>
#include <string_view>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TMB::Tools {

std::u16string readStandardInputMarkdown(const std::function<void(std::size_t bytes)>& beforeDecoding)
{
    const auto decoded = [&beforeDecoding](std::string_view bytes) {
        if (beforeDecoding)
            beforeDecoding(bytes.size());
        return Loftra::TMBDecodeMarkdownFile(bytes).text;
    };
    struct stat status {};
    const off_t offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && offset >= 0 && status.st_size > offset) {
        // A file is decoded straight from its mapping: reading it into a buffer first would fill
        // as much fresh memory as the file is long, only to be dropped after decoding.
        const auto size = static_cast<std::size_t>(status.st_size);
        void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, STDIN_FILENO, 0);
        if (mapped != MAP_FAILED) {
            const std::string_view bytes(static_cast<const char*>(mapped), size);
            std::u16string text = decoded(bytes.substr(static_cast<std::size_t>(offset)));
            munmap(mapped, size);
            return text;
        }
    }
    std::string bytes;
    char chunk[1 << 16];
    while (const std::size_t read = std::fread(chunk, 1, sizeof chunk, stdin)) {
        bytes.append(chunk, read);
    }
    return decoded(bytes);
}

} // namespace TMB::Tools
