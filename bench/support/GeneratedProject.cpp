// The 10,000-file project of the folder benchmarks.

#include "support/GeneratedProject.h"

#include "support/MarkdownCorpus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace TMB::Bench {

namespace {

constexpr std::size_t fileBytes = 10'000;

} // namespace

// The first call writes the files and later calls return the same object. The folder is a static
// of its own, declared first because the initializer below needs its path, and its destructor
// removes the files at exit. The object is not deleted, so the reference stays valid.
const GeneratedProject& generatedProject()
{
    static QTemporaryDir folder;
    static const GeneratedProject* made = [] {
        auto* generated = new GeneratedProject{.root = folder.path(), .bytes = 0};
        std::vector<std::string> bodies;
        for (std::uint32_t seed = 1; seed <= 8; ++seed)
            bodies.push_back(markdownCorpus(fileBytes, seed));
        const QDir root(generated->root);
        for (int part = 0; part < generatedFolderCount; ++part) {
            const QString name = QStringLiteral("Part %1").arg(part);
            root.mkpath(name);
            for (int file = 0; file < generatedFilesPerFolder; ++file) {
                // Eight bodies are shared in turn: part 3, file 7 takes index 10 % 8 = 2, the body
                // of seed 3. The link names the next chapter, so file 19 points to a Chapter 20
                // that no folder holds.
                const std::string text = "# Chapter " + std::to_string(file) + "\n\n#draft #part" +
                                         std::to_string(part) + " see [[Chapter " + std::to_string(file + 1) +
                                         "]]\n\n" + bodies[std::size_t(part + file) % bodies.size()];
                QFile out(root.filePath(QStringLiteral("%1/Chapter %2.md").arg(name).arg(file)));
                out.open(QIODevice::WriteOnly);
                out.write(text.data(), qint64(text.size()));
                generated->bytes += text.size();
            }
        }
        return generated;
    }();
    return *made;
}

} // namespace TMB::Bench
