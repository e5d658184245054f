// tmb-mcp-test-endpoint: the MCP endpoint around one open document, without the application, for the
// end-to-end test that drives it with a real MCP client.
//   tmb-mcp-test-endpoint --mcp                    the stdio relay, as the application program runs it
//   tmb-mcp-test-endpoint <file.md> <level 0-2>    serves the file as an open document; prints "ready" once
//                                                  listening; each line "state" on standard input prints
//                                                  the document's state as JSON; end of input quits.

#include "tests/assistant/AssistantTestSupport.h"

#include <fstream>
#include <iostream>
#include <sstream>

using namespace TMB::Testing;

namespace {

class FileDocument : public FakeDocument {
public:
    FileDocument(std::string text, std::filesystem::path path) : FakeDocument(std::move(text)), path_(std::move(path))
    {
    }
    void save() override
    {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text_;
        edited_ = false;
    }

private:
    std::filesystem::path path_;
};

json stateOf(FileDocument& document)
{
    json undoNames = json::array();
    for (const auto& step : document.undoSteps_)
        undoNames.push_back(step.actionName);
    json proposals = json::array();
    for (const auto& proposal : document.review_.proposals()) {
        proposals.push_back({{"uuid", proposal->uuid()}, {"parts", proposal->parts().size()}});
    }
    return {{"text", document.text_}, {"undo", undoNames}, {"proposals", proposals}, {"edited", document.edited_}};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--mcp")
        return TMBMCPRunStdioRelay();
    if (argc != 3) {
        std::cerr << "usage: tmb-mcp-test-endpoint --mcp | <file.md> <access level 0-2>\n";
        return 2;
    }
    const std::filesystem::path path = argv[1];
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    FileDocument document(contents.str(), path);
    document.name_ = path.filename().string();
    FakeHost host;
    host.access_ = static_cast<TMBAssistantAccess>(std::stoi(argv[2]));
    host.documents_ = {&document};
    auto mainThread = std::make_shared<ExecutorThread>();
    auto server = std::make_unique<TMBMCPServer>(host, mainThread);
    try {
        mainThread->runVoid([&] { server->start(); });
    } catch (const TMBMCPError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "state")
            std::cout << mainThread->run([&] { return stateOf(document); }).dump() << std::endl;
    }
    mainThread->runVoid([&] { server.reset(); });
    return 0;
}
