// The layers of the framework, checked on the sources themselves: a file of TMBCore/<folder>/ may
// include only folders below its own layer (or its own editing group), and the engine never
// includes Qt. The build links the subsystems in the same order; this test catches an include that
// points the other way before it turns into a tangle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Layer {
    int rank;
    bool engine; // plain C++: no Qt
};

// Folders on one rank may include each other only when they form a group that calls itself
// (structural editing, clipboard and writing-mode edits); otherwise only lower ranks.
const std::map<std::string, Layer>& layers()
{
    static const std::map<std::string, Layer> table = {
        {"platform/crypto", {.rank = 0, .engine = true}},
        {"platform/files", {.rank = 0, .engine = true}},
        {"platform/graphics", {.rank = 0, .engine = true}},
        {"markdown", {.rank = 0, .engine = true}},
        {"platform/memory", {.rank = 0, .engine = true}},
        {"platform/plist", {.rank = 0, .engine = true}},
        {"platform/text", {.rank = 1, .engine = true}},
        {"formula", {.rank = 2, .engine = true}},
        {"session", {.rank = 3, .engine = true}},
        {"structure", {.rank = 4, .engine = true}},
        {"clipboard", {.rank = 4, .engine = true}},
        {"writing", {.rank = 4, .engine = true}},
        {"layout", {.rank = 5, .engine = true}},
        {"history", {.rank = 6, .engine = true}},
        {"publish", {.rank = 7, .engine = true}},
        {"assistant", {.rank = 7, .engine = true}},
        {"cloud", {.rank = 7, .engine = true}},
        {"cloud/webdav", {.rank = 7, .engine = false}}, // the WebDAV back end over Qt Network
        {"views", {.rank = 8, .engine = true}},          // input controller, caret planner, navigation
        {"views/widgets", {.rank = 8, .engine = false}}, // the page's widgets over that engine
        {"window", {.rank = 9, .engine = false}},
        {"workspace", {.rank = 10, .engine = false}},
    };
    return table;
}

bool editingGroup(const std::string& folder)
{
    return folder == "structure" || folder == "clipboard" || folder == "writing";
}

// A Qt part beside its engine folder builds on that engine.
bool ownEngine(const std::string& from, const std::string& to)
{
    return from.rfind(to + "/", 0) == 0;
}

// The editing group calls across its folders only through the internal headers of its shared helpers.
bool internalHeader(const std::string& target)
{
    return target.size() > 10 && target.compare(target.size() - 10, 10, "Internal.h") == 0;
}

// The subsystem folder of a path below TMBCore/ ("platform/text/Line.h" -> "platform/text"); the
// deepest folder that holds it ("views/widgets/X.h" -> "views/widgets").
std::optional<std::string> folderOf(const std::string& path)
{
    std::optional<std::string> deepest;
    for (const auto& [folder, layer] : layers()) {
        if (path.rfind(folder + "/", 0) == 0 && (!deepest || folder.size() > deepest->size()))
            deepest = folder;
    }
    return deepest;
}

// Every include of `text` that the layers forbid for a file in `folder`, one sentence each.
std::vector<std::string> forbiddenIncludes(const std::string& folder, const std::string& text)
{
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    static const std::regex qtHeader(R"(^(Q[A-Za-z]+|Qt[A-Za-z]+/.*)$)");
    std::vector<std::string> found;
    const Layer& own = layers().at(folder);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, include))
            continue;
        const std::string target = match[2];
        if (own.engine && match[1] == "<" && std::regex_match(target, qtHeader)) {
            found.push_back(folder + " is engine code and includes Qt: " + target);
            continue;
        }
        // Our own headers are spelled from the top of the tree; only generated tables sit beside a file.
        const bool generatedTable = target.size() > 4 && target.compare(target.size() - 4, 4, ".inc") == 0;
        if (match[1] == "\"" && target.rfind("TMBCore/", 0) != 0 && !generatedTable) {
            found.push_back(folder + " includes " + target + ", which is not spelled TMBCore/...");
            continue;
        }
        if (target.rfind("TMBCore/", 0) != 0)
            continue;
        const auto targetFolder = folderOf(target.substr(8));
        if (!targetFolder) {
            found.push_back(folder + " includes a folder outside the layers: " + target);
            continue;
        }
        if (*targetFolder == folder || ownEngine(folder, *targetFolder))
            continue;
        if (editingGroup(folder) && editingGroup(*targetFolder)) {
            if (!internalHeader(target))
                found.push_back(folder + " includes " + target + " across the editing group, not its internal header");
            continue;
        }
        if (layers().at(*targetFolder).rank >= own.rank) {
            found.push_back(folder + " includes " + target + ", which is not below it");
        }
    }
    return found;
}

TEST(IncludeLayers, CheckerFindsPlantedFaults)
{
    struct Case {
        const char* name;
        const char* folder;
        const char* text;
        size_t faults;
    };
    const Case cases[] = {
        {"downward include", "session", "#include \"TMBCore/markdown/TMBMarkdown.h\"\n", 0},
        {"own folder", "layout", "#include \"TMBCore/layout/TMBLayout.h\"\n", 0},
        {"editing group", "structure", "#include \"TMBCore/writing/WritingInternal.h\"\n", 0},
        {"editing group past its internal header", "clipboard", "#include \"TMBCore/writing/FaceMarkdown.h\"\n", 1},
        {"not spelled from the top", "layout", "#include \"TMBLayout.h\"\n", 1},
        {"a generated table", "markdown", "#include \"CaseFoldingTable.inc\"\n", 0},
        {"upward include", "markdown", "#include \"TMBCore/session/TMBSession.h\"\n", 1},
        {"same rank, other group", "markdown", "  # include \"TMBCore/platform/graphics/Color.h\"\n", 1},
        {"Qt in the engine", "layout", "#include <QWidget>\n#include <QtCore/QString>\n", 2},
        {"Qt in the page's engine", "views", "#include <QWidget>\n", 1},
        {"Qt in the page's widgets", "views/widgets", "#include <QWidget>\n", 0},
        {"widgets on their engine", "views/widgets", "#include \"TMBCore/views/TMBViews.h\"\n", 0},
        {"engine on its widgets", "views", "#include \"TMBCore/views/widgets/TMBWritingInputView.h\"\n", 1},
        {"unknown folder", "session", "#include \"TMBCore/elsewhere/X.h\"\n", 1},
        {"system headers", "markdown", "#include <vector>\n#include <unicode/ubrk.h>\n", 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(forbiddenIncludes(testCase.folder, testCase.text).size(), testCase.faults);
    }
}

TEST(IncludeLayers, EveryFrameworkFileIncludesOnlyDownward)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(TMB_SOURCE_DIR) / "TMBCore";
    size_t filesChecked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        const auto folder = folderOf(relative);
        ASSERT_TRUE(folder) << relative << " lies in no known subsystem folder";
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        for (const std::string& fault : forbiddenIncludes(*folder, text.str())) {
            ADD_FAILURE() << relative << ": " << fault;
        }
        ++filesChecked;
    }
    EXPECT_GT(filesChecked, 50u);
}

} // namespace
