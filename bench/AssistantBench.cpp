// Round trips through the MCP socket as a client sees them: reading a whole document and applying a
// one-letter edit to it (which carries the whole expected text, is checked, journaled twice with a flush
// each, applied and answered). The document sizes run from 10 K to 2 M units (a read answer holds the text twice, so
// larger documents exceed one message); the goal at 1 MB is 20 ms for the read and 10 ms for the edit.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "support/ProseDocument.h"
#include "tests/assistant/AssistantTestSupport.h"

#include <benchmark/benchmark.h>

using namespace TMB::Testing;

namespace {

struct Endpoint {
    TemporaryFolder home;
    FakeHost host;
    FakeDocument document;
    std::shared_ptr<ExecutorThread> mainThread = std::make_shared<ExecutorThread>();
    std::unique_ptr<TMBMCPServer> server;
    std::unique_ptr<SocketClient> client;

    explicit Endpoint(std::size_t units) : document(TMBToUTF8(TMB::Bench::proseDocument(units)))
    {
        host.documents_ = {&document};
        server = std::make_unique<TMBMCPServer>(
            host, mainThread, TMBMCPServerSettings{.home = home.path(), .journalDirectory = home.path()});
        mainThread->runVoid([&] { server->start(); });
        client = std::make_unique<SocketClient>(home.path() / ".tmb-mcp" / "mcp.sock");
        client->request(initializeMessage());
        client->send(initializedNotice());
    }
    ~Endpoint()
    {
        client.reset();
        mainThread->runVoid([&] { server.reset(); });
        eventually([&] { return mainThread.use_count() == 1; });
    }
};

// The answer line is only looked at, not parsed: the client's own parsing is not the endpoint's time.
bool succeeded(const std::optional<std::string>& answer)
{
    return answer && answer->find("\"isError\":false") != std::string::npos;
}

void readDocument(benchmark::State& state)
{
    Endpoint endpoint(static_cast<std::size_t>(state.range(0)));
    const std::string request = toolCall(1, "readDocument", {{"documentUUID", *endpoint.document.uuid_}}).dump() + "\n";
    for (auto _ : state) {
        endpoint.client->sendRaw(request);
        if (!succeeded(endpoint.client->readLine()))
            state.SkipWithError("the read failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * endpoint.document.text_.size()));
}

// Types one letter in the middle and deletes it again, in turn, so the document keeps its size.
void applyOneLetter(benchmark::State& state)
{
    Endpoint endpoint(static_cast<std::size_t>(state.range(0)));
    std::u16string text = TMBFromUTF8(endpoint.document.text_);
    const std::size_t middle = text.size() / 2;
    bool typed = false;
    const auto requestLine = [&] {
        return toolCall(1, "applyEdit",
                        {{"documentUUID", *endpoint.document.uuid_},
                         {"expectedMarkdown", TMBToUTF8(text)},
                         {"markdown", typed ? "" : "e"},
                         {"rangeStart", middle},
                         {"rangeLength", typed ? 1 : 0}})
                   .dump() +
               "\n";
    };
    std::string request = requestLine();
    for (auto _ : state) {
        endpoint.client->sendRaw(request);
        if (!succeeded(endpoint.client->readLine()))
            state.SkipWithError("the edit failed");
        state.PauseTiming();
        if (typed) {
            text.erase(middle, 1);
        } else {
            text.insert(middle, u"e");
        }
        typed = !typed;
        request = requestLine();
        endpoint.mainThread->runVoid([&] { endpoint.document.undoSteps_.clear(); });
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * endpoint.document.text_.size()));
}

} // namespace

BENCHMARK(readDocument)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(applyOneLetter)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
