/*
 * Gives tests files, pictures and shell commands to work with. ScratchFolder creates its folder on
 * construction and deletes it with its contents on destruction. solidPNG and storedZipEntries make
 * and take apart data in memory. programAvailable and epubcheckCommand rest on runCommand, which
 * goes through the shell, so names and paths put into a command need shellQuoted first.
 */
#include "support/PublishFixtures.h"

#include "TMBCore/platform/graphics/Image.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>
#include <sys/wait.h>

namespace TMB::Testing {

namespace {

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::uint32_t little(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    // Starts at the highest byte: 0A 01 gives 0x01, then 0x010A, or 266. The cast to unsigned char
    // stops a byte such as 0x80 from being sign-extended.
    for (int index = size - 1; index >= 0; --index)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + index));
    return value;
}

} // namespace

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tmb-publish-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("no scratch folder");
    path_ = std::filesystem::canonical(pattern);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& relative, const std::string& bytes) const
{
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string solidPNG(int width, int height)
{
    const Graphics::Image image = Graphics::Image::create(width, height);
    {
        auto context = image.drawingContext();
        cairo_set_source_rgb(context.get(), 0.2, 0.4, 0.8);
        cairo_paint(context.get());
    }
    std::string png;
    cairo_surface_write_to_png_stream(image.surface(), appendToString, &png);
    return png;
}

std::map<std::string, std::string> storedZipEntries(const std::string& archive)
{
    std::map<std::string, std::string> entries;
    std::size_t at = 0;
    // Walks the local headers, each 30 bytes followed by the name and then the data, with no extra
    // field expected between them. An 8-byte name with 20 bytes of data puts the next header 58
    // bytes further on. Another signature ends the walk.
    while (at + 30 <= archive.size() && little(archive, at, 4) == 0x04034B50) {
        const std::uint32_t size = little(archive, at + 18, 4);
        const std::uint32_t nameLength = little(archive, at + 26, 2);
        const std::string name = archive.substr(at + 30, nameLength);
        entries[name] = archive.substr(at + 30 + nameLength, size);
        at += 30 + nameLength + size;
    }
    return entries;
}

std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::stringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

CommandResult runCommand(const std::string& command)
{
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        result.output.append(buffer, count);
    // release comes first so that the unique_ptr does not close the pipe again; its own pclose
    // serves when append throws.
    const int status = pclose(pipe.release());
    // A command ended by a signal has no exit code and yields -1, as a failed popen does.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool programAvailable(const std::string& program)
{
    return runCommand("command -v " + shellQuoted(program) + " >/dev/null").status == 0;
}

std::string epubcheckCommand()
{
    const std::filesystem::path jar = "/usr/share/java/epubcheck.jar";
    if (std::filesystem::exists(jar) && programAvailable("java"))
        return "java -jar " + shellQuoted(jar.string());
    return "epubcheck";
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char character : text) {
        // Inside single quotes the shell has no escape, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (character == '\'') {
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    return quoted + "'";
}

} // namespace TMB::Testing
