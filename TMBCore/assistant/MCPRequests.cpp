// The answering half of the MCP server: JSON-RPC checks, "initialize", "ping", "tools/list" and the five
// document tools. Tools reach only documents open in the application, found by identity; edits name the
// exact text they were made against, so a document that changed since the client read it is never
// overwritten. Every access is journaled; a direct edit or save needs the highest access level.

#include "TMBCore/assistant/TMBMCPServer.h"

#include "TMBCore/assistant/AssistantText.h"
#include "TMBCore/assistant/MCPServerShared.h"
#include "TMBCore/assistant/TMBMCPError.h"

#include <chrono>
#include <cmath>

namespace TMB::Loftra {

namespace {

using nlohmann::json;

// Takes one parsed JSON-RPC message through envelope checks, method dispatch and a tool call, and
// builds the answer. Bad parameters leave as InvalidParams and become JSON-RPC errors, while other
// exceptions from a tool become ordinary results marked isError. Both edit tools share one
// validation; a proposal is then handed to the document's review, whereas a direct edit is parked
// in continuation_ as a work step and an answer step. Those steps run at once or are left for
// later, and the work must finish before the answer is asked for. The server remembers its
// proposals through weak pointers and finds them again through the open documents.
const char* const offMainThread = "Editor requests must run on the application main thread.";
const char* const invalidRequest = "Invalid JSON-RPC request.";
const char* const invalidIdentifier = "Invalid JSON-RPC request identifier.";
const char* const booleanIdentifier = "A boolean is not a JSON-RPC identifier.";
const char* const disabled = "Tambrel MCP is disabled in Settings.";
const char* const paramsNotObject = "Parameters must be an object.";
const char* const initializeMembers = "Initialize requires protocolVersion, capabilities and clientInfo.";
const char* const unknownMethod = "Method not found.";
const char* const toolCallShape = "A tool call needs a name and object arguments.";
const char* const unknownTool = "Unknown tool.";
const char* const missingArgument = "A required tool argument is missing.";
const char* const unknownArgument = "Unknown tool argument.";
const char* const wrongArgumentType = "A tool argument has the wrong type.";

const char* const notOpen =
    "Open this document in Tambrel before accessing it. Arbitrary file paths are not authorized.";
const char* const requestedNotOpen = "Open the requested document in Tambrel before accessing it.";
const char* const changedOrInvalid =
    "The document changed or the replacement text is invalid. Read it again before preparing this edit.";
const char* const badRange = "The edit range must be whole UTF-16 offsets inside the current document.";
const char* const directEditsOff = "Direct MCP editing is disabled. Use proposeEdit for native review.";
const char* const savingOff =
    "Saving requires direct editing, which is disabled. The assistant may only read and propose edits for native "
    "review.";
const char* const staleSave = "The save base is stale. Read the current document before saving.";
const char* const noDestination = "Choose a document destination in Tambrel before saving.";
const char* const notSaved = "The document could not be saved.";
const char* const changesNothing = "The proposed edit does not change the document.";
const char* const tooManyProposals = "Review or dismiss pending proposals before preparing more.";
const char* const goneOrAmbiguous = "The proposed document is no longer open or its identity is ambiguous.";
const char* const staleProposal = "The proposal is stale. Read the changed document and prepare a new edit.";
const char* const editUnrecorded =
    "The edit was applied, but its completion metadata could not be recorded. Undo is available; the document has "
    "not been saved.";
const char* const reviewPreconditions = "Enable MCP and review proposals on the application main thread.";
const char* const operationFailed = "Operation failed.";
const char* const defaultActionName = "MCP Edit";
const char* const untitled = "Untitled";

// Proposals one server may keep pending: 128 at most and 32 MiB of retained text over all of them.
constexpr std::size_t maxProposals = 128;
constexpr std::size_t maxProposalBytes = 33'554'432;

json result(const json& id, json value)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

double secondsSince1970()
{
    // Wall-clock time with a fractional part, used for the "at" field of journal records.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

json toolSuccess(json structured)
{
    // The same value is sent twice, as text and as structured content. Elements of a braced list
    // are evaluated in order, so the text is made before the value is moved away; swapping the two
    // would serialize an emptied value.
    return {{"content", json::array({{{"type", "text"}, {"text", TMBCompactJSON(structured)}}})},
            {"isError", false},
            {"structuredContent", std::move(structured)}};
}

json toolFailure(std::string_view message)
{
    return {{"content", json::array({{{"type", "text"}, {"text", message.empty() ? operationFailed : message}}})},
            {"isError", true}};
}

// A tool argument that failed the schema check: answered as a JSON-RPC error, not as a tool failure.
struct InvalidParams {
    // Points at one of the constant texts above, so nothing is owned or copied. The type does not
    // derive from std::exception, which lets it pass the handlers that turn exceptions into tool
    // failures.
    const char* message;
};

const json& initializeResult()
{
    // Built on the first call and then shared by every later initialize answer.
    static const json value = {
        {"protocolVersion", TMBMCPProtocolVersion},
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"serverInfo", {{"name", "Tambrel"}, {"version", "1.0"}}},
        {"instructions",
         "Only open Tambrel documents are accessible. Read the latest Markdown before edits; proposals require native "
         "human review. Direct edits require the app preference. Saving is explicit."}};
    return value;
}

// Missing arguments are looked for before unknown or mistyped ones, so a call with both faults is
// told about the missing one. The type check knows two cases: a property declared "integer" takes
// a number, and every other property takes a string.
void checkArguments(const json& tool, const json& arguments)
{
    const json& schema = tool.at("inputSchema");
    for (const auto& required : schema.at("required")) {
        if (!arguments.contains(required.get<std::string>()))
            throw InvalidParams{missingArgument};
    }
    const json& properties = schema.at("properties");
    for (const auto& [key, value] : arguments.items()) {
        const auto property = properties.find(key);
        if (property == properties.end())
            throw InvalidParams{unknownArgument};
        const bool wantsInteger = property->at("type") == "integer";
        // Any JSON number passes for an integer here, 1.5 included; wholeOffset decides later
        // whether the value is whole and in range.
        if (wantsInteger ? !value.is_number() : !value.is_string())
            throw InvalidParams{wrongArgumentType};
    }
}

// A whole, non-negative, finite offset; booleans never reach here (the schema check refuses them).
std::optional<std::uint64_t> wholeOffset(const json& value)
{
    // Tested first because the library counts unsigned values as integers too, and reading a very
    // large one as signed would change its value.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(number)) : std::nullopt;
    }
    const double number = value.get<double>();
    // A client may send 12.0 and get 12, while 1.5 and -1.0 give nothing. The upper bound stays
    // below 2 to the 53rd, about 9.007e15, up to which a double holds every whole number exactly,
    // so the cast loses nothing.
    if (!std::isfinite(number) || number < 0 || std::floor(number) != number || number > 9.0e15)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

} // namespace

// An edit that passed validatedEdit, held entirely as copies. It names its document by identity
// instead of by pointer, so whoever uses it has to look the document up again.
struct TMBMCPServer::ValidatedEdit {
    std::string documentUUID;
    std::string baseData;
    std::string data;
    TMBHunkRange range;
    std::string actionName;
    std::string clientName;
    std::string clientVersion;
};

bool TMBMCPServer::isStoppingOrOff() const
{
    {
        // The lock covers only the stopping flag and is released before the host is asked for its
        // access level.
        std::lock_guard guard(shared_->lock);
        if (shared_->stopping)
            return true;
    }
    return host_.access() == TMBAssistantAccess::off;
}

// Returns nothing in two cases: the message had no id and so expects no answer, or the answer was
// deferred and waits in continuation_. The checks run from the envelope inward, and their order
// decides which error a message with several faults receives.
std::optional<json> TMBMCPServer::handleRequest(const json& message, TMBRequestText text)
{
    const auto idEntry = message.is_object() ? message.find("id") : message.end();
    const bool hasId = message.is_object() && idEntry != message.end();
    // Comes before everything else because the rest reads host and document state that belongs to
    // the main thread. The id is echoed as it came, before its type has been checked.
    if (!shared_->mainThread->isMainThread())
        return detail::rpcError(-32603, offMainThread, hasId ? *idEntry : json());
    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0" || !message.contains("method") ||
        !message.at("method").is_string()) {
        // The id is answered as null because the message as a whole was not accepted. A JSON array
        // ends here too, so batches are refused.
        return detail::rpcError(-32600, invalidRequest, nullptr);
    }
    if (hasId) {
        if (idEntry->is_boolean())
            return detail::rpcError(-32600, booleanIdentifier, nullptr);
        // A null id is accepted as an id and gets an answer, unlike a missing one.
        if (!idEntry->is_string() && !idEntry->is_number() && !idEntry->is_null()) {
            return detail::rpcError(-32600, invalidIdentifier, nullptr);
        }
    }
    // Without an id the message is a notification: it is dropped without dispatch, so even a
    // tools/call sent this way has no effect.
    if (!hasId)
        return std::nullopt;
    const json& id = *idEntry;
    // Applies to each method below, so ping and initialize are also answered with the disabled
    // error.
    if (isStoppingOrOff())
        return detail::rpcError(-32000, disabled, id);
    // Missing parameters count as an empty object, but an explicit null is kept as null and
    // refused by the next check.
    const json params = message.value("params", json::object());
    if (!params.is_object())
        return detail::rpcError(-32602, paramsNotObject, id);

    const std::string method = message.at("method").get<std::string>();
    try {
        if (method == "initialize")
            return result(id, initialize(params));
        if (method == "ping")
            return result(id, json::object());
        if (method == "tools/list")
            return result(id, {{"tools", TMBMCPTools()}});
        if (method == "tools/call") {
            json called = callTool(params, text);
            // No continuation means the tool has finished and its result can be sent now.
            if (!continuation_)
                return result(id, std::move(called));
            // Adds the outer layer to the deferred answer: callTool has already wrapped it as a
            // tool result, and this puts the JSON-RPC envelope around it. The id is captured by
            // copy because the message may be gone when the answer is made.
            continuation_->answer = [answer = std::move(continuation_->answer), id] { return result(id, answer()); };
            // continuation_ stays set here, holding both the work and the finished form of the
            // answer.
            if (deferring_)
                return std::nullopt;
            // Moved into a local and cleared before it runs, so the next request does not mistake
            // this continuation for its own.
            Continuation rest = std::move(*continuation_);
            continuation_.reset();
            rest.work();
            return rest.answer();
        }
    } catch (const InvalidParams& invalid) {
        return detail::rpcError(-32602, invalid.message, id);
    }
    // Reached only when no method name matched.
    return detail::rpcError(-32601, unknownMethod, id);
}

// Checks the handshake and remembers the client's name and version for its connection. These are
// the names that later journal records and proposals carry; a repeated initialize on the same
// connection replaces them.
json TMBMCPServer::initialize(const json& params)
{
    const auto client = params.find("clientInfo");
    // The order of the conditions matters: each member is known to exist, and clientInfo to be an
    // object, before anything inside it is read.
    const bool complete = params.contains("protocolVersion") && params.at("protocolVersion").is_string() &&
                          params.contains("capabilities") && params.at("capabilities").is_object() &&
                          client != params.end() && client->is_object() && client->contains("name") &&
                          client->at("name").is_string() && client->contains("version") &&
                          client->at("version").is_string();
    if (!complete)
        throw InvalidParams{initializeMembers};
    // A request handled outside any connection is filed under -1. The host is told of a change
    // only for a real connection.
    connectionClients_[activeConnection_.value_or(-1)] = {
        .name = TMBMCPClientLabel(client->at("name").get<std::string>()),
        .version = TMBMCPClientLabel(client->at("version").get<std::string>())};
    if (activeConnection_)
        host_.clientsDidChange();
    return initializeResult();
}

// Runs one tool and shapes its outcome. A malformed call, an unknown tool or bad arguments throw
// InvalidParams, while a tool that was started and failed gives a normal result with isError set,
// which the client can read as text.
json TMBMCPServer::callTool(const json& params, TMBRequestText text)
{
    const auto name = params.find("name");
    const json arguments = params.value("arguments", json::object());
    if (name == params.end() || !name->is_string() || !arguments.is_object())
        throw InvalidParams{toolCallShape};
    const json& tools = TMBMCPTools();
    const auto tool =
        std::find_if(tools.begin(), tools.end(), [&](const json& entry) { return entry.at("name") == *name; });
    if (tool == tools.end())
        throw InvalidParams{unknownTool};
    checkArguments(*tool, arguments);
    // The text that arrived is no longer exactly what the client sent, so it cannot stand for the
    // document's exact contents. The refusal covers every tool, after the argument check, and is a
    // tool failure that keeps the request's id.
    if (text == TMBRequestText::loneSurrogatesReplaced)
        return toolFailure(changedOrInvalid);
    try {
        json value = runTool(name->get<std::string>(), arguments);
        if (continuation_) {
            // The deferred answer runs after this function has returned, when the catch below can
            // no longer help. It therefore carries its own handler, so that a refused edit still
            // becomes a tool failure.
            continuation_->answer = [answer = std::move(continuation_->answer)] {
                try {
                    return toolSuccess(answer());
                } catch (const std::exception& failure) {
                    return toolFailure(failure.what());
                }
            };
            // A placeholder: handleRequest sees continuation_ and does not use this value.
            return json();
        }
        return toolSuccess(std::move(value));
    } catch (const std::exception& failure) {
        return toolFailure(failure.what());
    }
}

json TMBMCPServer::runTool(const std::string& name, const json& arguments)
{
    // Handled before the lookup because it concerns no single document and has no documentUUID to
    // read.
    if (name == "listDocuments")
        return listDocuments();
    TMBMCPDocument* found = document(arguments.at("documentUUID").get<std::string>());
    if (!found)
        throw TMBMCPError(notOpen);
    if (name == "readDocument")
        return readDocument(*found);
    if (name == "saveDocument")
        return saveDocument(*found, arguments);
    if (name == "applyEdit")
        return applyEdit(arguments);
    // Needs no name test, since callTool has already refused names that are not in the tool list.
    return proposeEdit(arguments);
}

// Finds the one open document with this identity. The wanted identity is put in upper case, so a
// client may send it in either case, but each document's own is compared as it stands. A document
// without an identity matches nothing.
TMBMCPDocument* TMBMCPServer::document(std::string_view documentUUID)
{
    const std::string wanted = detail::upperASCII(documentUUID);
    TMBMCPDocument* match = nullptr;
    for (TMBMCPDocument* candidate : host_.openDocuments()) {
        if (candidate->documentUUID() != wanted)
            continue;
        if (match)
            return nullptr; // an identity held by two documents reaches neither
        match = candidate;
    }
    return match;
}

// Appends first and tells the host afterwards, so the host hears only of records that were stored.
// A failed append throws, and each caller decides what that means: before a save or an edit it
// stops the operation, afterwards it becomes a warning, and for reads and proposals it is ignored.
void TMBMCPServer::logOperation(const json& record)
{
    TMBMCPAppendOperation(settings_.journalDirectory, record);
    if (const auto uuid = record.find("documentUUID"); uuid != record.end() && uuid->is_string()) {
        host_.activityDidChange(uuid->get<std::string>());
    }
}

json TMBMCPServer::listDocuments()
{
    json documents = json::array();
    for (TMBMCPDocument* candidate : host_.openDocuments()) {
        const std::optional<std::string> uuid = candidate->documentUUID();
        // Asking document() for the same identity leaves out documents that have none or share one
        // with another. A client is thus offered only identities that its later calls can reach.
        if (!uuid || document(*uuid) != candidate)
            continue;
        const std::string title = candidate->displayName();
        documents.push_back({{"documentUUID", *uuid},
                             {"title", title.empty() ? untitled : title},
                             {"modified", candidate->isEdited()}});
    }
    return {{"documents", std::move(documents)}};
}

json TMBMCPServer::readDocument(TMBMCPDocument& document)
{
    // Read once, so the hash and the returned text describe the same bytes.
    const std::string markdown = document.currentMarkdownData();
    const std::string uuid = document.documentUUID().value_or("");
    const std::string hash = TMBMCPHash(markdown);
    try {
        logOperation({{"operationUUID", TMBMCPNewUUID()},
                      {"documentUUID", uuid},
                      {"kind", "mcp-read"},
                      {"baseHash", hash},
                      {"stage", "read"},
                      {"at", secondsSince1970()},
                      {"client", currentClientName()}});
    } catch (const std::exception&) {
        // Reads are journaled as well as the journal allows; they change nothing.
    }
    return {{"documentUUID", uuid}, {"markdown", markdown}, {"hash", hash}};
}

// Saves only the text the client says it has seen. One record is written as "prepared" before the
// save and again as "saved" or "refused" after it, under the same operationUUID, so a "prepared"
// record without a partner shows an operation whose end was not recorded.
json TMBMCPServer::saveDocument(TMBMCPDocument& document, const json& arguments)
{
    if (host_.access() != TMBAssistantAccess::directEdits)
        throw TMBMCPError(savingOff);
    // Runs before the text is read, so the comparison uses the document as it stands after any
    // change on disk has been dealt with.
    document.reconcileExternalChange();
    const std::string current = document.currentMarkdownData();
    if (arguments.at("expectedMarkdown").get<std::string>() != current)
        throw TMBMCPError(staleSave);
    if (!document.hasFileLocation())
        throw TMBMCPError(noDestination);
    const std::string uuid = document.documentUUID().value_or("");
    const std::string operationUUID = TMBMCPNewUUID();
    json record = {{"operationUUID", operationUUID},  {"documentUUID", uuid}, {"kind", "mcp-save"},
                   {"baseHash", TMBMCPHash(current)}, {"stage", "prepared"},  {"at", secondsSince1970()},
                   {"client", currentClientName()}};
    logOperation(record); // no record, no save

    // The failure is kept instead of passed on at once, because the second record has to be
    // written first.
    std::optional<std::string> saveFailure;
    try {
        document.save();
    } catch (const std::exception& failure) {
        saveFailure = failure.what();
    }
    record["stage"] = saveFailure ? "refused" : "saved";
    record["at"] = secondsSince1970();
    // By now the save has already succeeded or failed, so a journal failure cannot undo it and is
    // only reported.
    std::optional<std::string> warning;
    try {
        logOperation(record);
    } catch (const std::exception& failure) {
        warning = failure.what();
    }
    // When both the save and its record failed, the client hears of the save; the journal's
    // message is dropped.
    if (saveFailure)
        throw TMBMCPError(saveFailure->empty() ? notSaved : *saveFailure);
    json saved = {
        {"saved", true}, {"documentUUID", uuid}, {"hash", TMBMCPHash(current)}, {"operationUUID", operationUUID}};
    if (warning)
        saved["provenanceWarning"] = *warning;
    return saved;
}

// The checks shared by applyEdit and proposeEdit: the document is open, the client's base is byte
// for byte the current text, both texts are valid UTF-8, and the range fits the base. It changes
// no text of its own accord and returns copies only.
TMBMCPServer::ValidatedEdit TMBMCPServer::validatedEdit(const json& arguments)
{
    TMBMCPDocument* target = document(arguments.at("documentUUID").get<std::string>());
    if (!target)
        throw TMBMCPError(requestedNotOpen);
    target->reconcileExternalChange();
    const std::string expected = arguments.at("expectedMarkdown").get<std::string>();
    const std::string replacement = arguments.at("markdown").get<std::string>();
    const std::string current = target->currentMarkdownData();
    // The range is counted in UTF-16 units, so the base is decoded here to measure it; the
    // replacement is only checked for validity.
    const std::optional<std::u16string> expectedText = detail::strictUTF16(expected);
    if (!expectedText || !detail::isValidUTF8(replacement) || expected != current)
        throw TMBMCPError(changedOrInvalid);

    const std::optional<std::uint64_t> start = wholeOffset(arguments.at("rangeStart"));
    const std::optional<std::uint64_t> length = wholeOffset(arguments.at("rangeLength"));
    const std::uint64_t textLength = expectedText->size();
    // The length is compared with what remains after the start, because adding the two first could
    // overflow. In a text of 10 units, start 8 with length 2 is accepted and length 3 is refused,
    // while start 10 with length 0 is a valid insertion point at the end. A surrogate pair in
    // units 1 and 2 rules out offset 2 as either end.
    if (!start || !length || *start > textLength || *length > textLength - *start ||
        detail::splitsScalar(*expectedText, *start) || detail::splitsScalar(*expectedText, *start + *length)) {
        throw TMBMCPError(badRange);
    }
    const auto action = arguments.find("actionName");
    return {.documentUUID = target->documentUUID().value_or(""),
            .baseData = expected,
            .data = replacement,
            .range = {.location = *start, .length = *length},
            .actionName = action != arguments.end() ? action->get<std::string>() : defaultActionName,
            .clientName = currentClientName(),
            .clientVersion = currentClientVersion()};
}

// Prepares a direct edit without installing it. Everything up to the "prepared" record happens
// now; the costly proof and the installation are left in continuation_ as two steps, and the
// outcome is recorded by the second.
json TMBMCPServer::applyEdit(const json& arguments)
{
    if (host_.access() != TMBAssistantAccess::directEdits)
        throw TMBMCPError(directEditsOff);
    const ValidatedEdit edit = validatedEdit(arguments);
    const std::string operationUUID = TMBMCPNewUUID();

    // The validated edit holds only the identity, so the document is found again and its text
    // compared once more after reconciling.
    TMBMCPDocument* target = document(edit.documentUUID);
    if (!target)
        throw TMBMCPError(goneOrAmbiguous);
    target->reconcileExternalChange();
    const std::string current = target->currentMarkdownData();
    if (current != edit.baseData)
        throw TMBMCPError(staleProposal);
    json record = {{"operationUUID", operationUUID},
                   {"documentUUID", edit.documentUUID},
                   {"kind", "mcp-edit"},
                   {"baseHash", TMBMCPHash(current)},
                   {"replacementHash", TMBMCPHash(edit.data)},
                   {"rangeStart", edit.range.location},
                   {"rangeLength", edit.range.length},
                   {"stage", "prepared"},
                   {"at", secondsSince1970()},
                   {"client", edit.clientName}};
    logOperation(record); // an edit the journal cannot record does not happen

    // The parse and proof of a large edit take seconds: they run on the connection's thread, on a copy of
    // the document; the main thread only installs the result, and refuses it if the document changed in
    // the meantime (the writer typed, or another client's edit was installed first).
    const std::shared_ptr<TMBPreparedEdit> prepared =
        target->prepareMarkdownEdit(edit.data, edit.range, edit.baseData, edit.actionName);
    // Shared by both steps: prove stores a failure here and install reads it. While it is empty,
    // nothing has gone wrong.
    auto refusal = std::make_shared<std::optional<std::string>>();
    // Exceptions are held back instead of thrown, so that a failed proof still reaches install and
    // is journaled as refused.
    auto prove = [prepared, refusal] {
        try {
            prepared->prove();
        } catch (const std::exception& failure) {
            *refusal = failure.what();
        }
    };
    // Holds its own copies because applyEdit has returned by the time this runs. It is mutable
    // because it completes the "prepared" record in place, keeping the operationUUID so both
    // records belong together.
    auto install = [this, prepared, refusal, record, operationUUID, documentUUID = edit.documentUUID]() mutable {
        TMBMCPDocument* installed = nullptr;
        if (!*refusal) {
            // Looked up afresh, since the document may have been closed, or its identity become
            // ambiguous, while the proof ran.
            installed = document(documentUUID);
            try {
                if (!installed)
                    throw TMBMCPError(goneOrAmbiguous);
                prepared->install();
            } catch (const std::exception& failure) {
                *refusal = failure.what();
            }
        }
        record["stage"] = *refusal ? "refused" : "applied";
        record["at"] = secondsSince1970();
        // With no refusal the lookup must have succeeded, so the pointer is valid here. The hash
        // is taken after installation and so describes the resulting text.
        if (!*refusal)
            record["resultHash"] = TMBMCPHash(installed->sessionMarkdownData());
        bool recorded = true;
        // The edit is already in the document, so a journal failure is turned into a warning in
        // the answer.
        try {
            logOperation(record);
        } catch (const std::exception&) {
            recorded = false;
        }
        // Thrown only after the refusal was recorded; the wrapper made in callTool turns it into a
        // tool failure.
        if (*refusal)
            throw TMBMCPError(**refusal);
        json applied = {{"applied", true}, {"operationUUID", operationUUID}, {"saved", false}};
        if (!recorded)
            applied["provenanceWarning"] = editUnrecorded;
        return applied;
    };
    // The first part is the work and the second the answer; callTool and handleRequest wrap only
    // the second.
    continuation_ = Continuation{std::move(prove), std::move(install)};
    return json();
}

// Without a copy of its own to prove on, a document applies the edit when it is installed.
std::shared_ptr<TMBPreparedEdit> TMBMCPDocument::prepareMarkdownEdit(std::string_view replacement, TMBHunkRange range,
                                                                     std::string_view expected,
                                                                     const std::string& actionName)
{
    // The strings are copied because the views passed in may end before install is called. The
    // document is held by reference, so this object must not be installed after the document is
    // gone.
    class AppliedOnInstall final : public TMBPreparedEdit {
    public:
        AppliedOnInstall(TMBMCPDocument& document, std::string_view replacement, TMBHunkRange range,
                         std::string_view expected, const std::string& actionName)
            : document_(document),
              replacement_(replacement),
              range_(range),
              expected_(expected),
              actionName_(actionName)
        {
        }
        // With nothing to prove beforehand, a problem with the edit first shows when install
        // applies it.
        void prove() override {}
        void install() override { document_.applyMarkdownData(replacement_, range_, expected_, actionName_, {}); }

    private:
        TMBMCPDocument& document_;
        std::string replacement_;
        TMBHunkRange range_;
        std::string expected_;
        std::string actionName_;
    };
    return std::make_shared<AppliedOnInstall>(*this, replacement, range, expected, actionName);
}

// Places the edit in the document's review instead of applying it. Unlike applyEdit it asks for no
// particular access level, so it works whenever the assistant is not off.
json TMBMCPServer::proposeEdit(const json& arguments)
{
    const ValidatedEdit edit = validatedEdit(arguments);
    std::shared_ptr<TMBProposal> proposal = TMBProposal::make(edit.baseData, edit.range, edit.data,
                                                              {.kind = TMBProposalSource::assistant,
                                                               .name = edit.clientName,
                                                               .version = edit.clientVersion,
                                                               .actionName = edit.actionName});
    if (!proposal)
        throw TMBMCPError(changesNothing);

    // The existing proposals are counted without the new one, while the byte total starts with the
    // new one's size.
    std::size_t count = 0;
    std::size_t retained = proposal->retainedByteCount();
    forEachOwnProposal([&](const std::shared_ptr<TMBProposal>& own, TMBMCPDocument&) {
        ++count;
        retained += own->retainedByteCount();
    });
    // With 127 proposals pending one more is accepted, and with 128 it is refused. A total of
    // exactly 33,554,432 bytes still fits.
    if (count >= maxProposals || retained > maxProposalBytes)
        throw TMBMCPError(tooManyProposals);

    // The proposal's journal: the server may be gone by the time the writer reviews it.
    proposal->setJournal([weakShared = std::weak_ptr<Shared>(shared_), operationUUID = proposal->operationUUID(),
                          documentUUID = edit.documentUUID, client = edit.clientName](const json& record) {
        // The closure holds no ownership, so a waiting proposal does not keep the server's shared
        // state alive. Once that state or the server in it is gone, records are dropped silently.
        const std::shared_ptr<Shared> shared = weakShared.lock();
        if (!shared || !shared->server)
            return;
        json stored = TMBMCPStoredRecord(record);
        // Set after the stored form is made, so these values replace any the record brought along.
        // The time is that of the review step, not of the proposal's arrival.
        stored["operationUUID"] = operationUUID;
        stored["documentUUID"] = documentUUID;
        stored["at"] = secondsSince1970();
        stored["client"] = client;
        shared->server->logOperation(stored);
    });
    proposals_.push_back(proposal);
    TMBMCPDocument* target = document(edit.documentUUID);
    target->review().addProposal(proposal);
    try {
        logOperation({{"operationUUID", proposal->operationUUID()},
                      {"documentUUID", edit.documentUUID},
                      {"kind", "mcp-propose"},
                      {"baseHash", TMBMCPHash(edit.baseData)},
                      {"stage", "proposed"},
                      {"at", secondsSince1970()},
                      {"client", edit.clientName}});
    } catch (const std::exception&) {
        // The proposal itself waits for the writer; its record is best effort.
    }
    // Reached even when the journal failed, because the proposal is already listed in the
    // document's review.
    host_.proposalsDidChange();
    return {{"proposalUUID", proposal->uuid()}, {"requiresReview", true}, {"applied", false}};
}

// Visits the proposals that this server made and that an open document still lists. One that was
// taken off its document's list is passed over, even if something else keeps it alive. Limits,
// summaries and acceptance all rest on this walk.
void TMBMCPServer::forEachOwnProposal(
    const std::function<void(const std::shared_ptr<TMBProposal>&, TMBMCPDocument&)>& visit)
{
    // Expired entries are dropped on each walk, which keeps the list from growing as proposals
    // come and go.
    std::erase_if(proposals_, [](const std::weak_ptr<TMBProposal>& proposal) { return proposal.expired(); });
    for (TMBMCPDocument* candidate : host_.openDocuments()) {
        // A copy: the visit may withdraw proposals from the document.
        const std::vector<std::shared_ptr<TMBProposal>> listed = candidate->review().proposals();
        for (const auto& proposal : listed) {
            // Two pointers share an owner when neither orders before the other. This compares a
            // weak pointer with a shared one without locking it, and leaves out proposals in the
            // same list that came from elsewhere, such as changes on disk.
            const bool own = std::any_of(proposals_.begin(), proposals_.end(), [&](const auto& weak) {
                return !weak.owner_before(proposal) && !proposal.owner_before(weak);
            });
            if (own)
                visit(proposal, *candidate);
        }
    }
}

std::vector<std::shared_ptr<TMBProposal>> TMBMCPServer::ownProposals()
{
    // The result holds shared pointers, so these proposals stay alive as long as the caller keeps
    // the list.
    std::vector<std::shared_ptr<TMBProposal>> own;
    forEachOwnProposal([&](const std::shared_ptr<TMBProposal>& proposal, TMBMCPDocument&) { own.push_back(proposal); });
    return own;
}

std::vector<TMBPendingProposalSummary> TMBMCPServer::pendingProposals()
{
    std::vector<TMBPendingProposalSummary> pending;
    forEachOwnProposal([&](const std::shared_ptr<TMBProposal>& proposal, TMBMCPDocument& holder) {
        pending.push_back({.proposalUUID = proposal->uuid(),
                           .documentUUID = holder.documentUUID().value_or(""),
                           .actionName = proposal->actionName(),
                           .clientName = proposal->sourceName(),
                           .receivedAt = proposal->receivedAt()});
    });
    // Oldest first; proposals received at the same moment keep the order of the walk.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& first, const auto& second) { return first.receivedAt < second.receivedAt; });
    return pending;
}

// Accepts all parts of one of this server's proposals. Failed preconditions and an unknown
// proposal are thrown, while whatever the review reports is handed back unchanged as the return
// value.
std::optional<std::string> TMBMCPServer::acceptProposal(const std::string& proposalUUID)
{
    if (!shared_->mainThread->isMainThread() || isStoppingOrOff())
        throw TMBMCPError(reviewPreconditions);
    std::shared_ptr<TMBProposal> found;
    TMBMCPDocument* holder = nullptr;
    forEachOwnProposal([&](const std::shared_ptr<TMBProposal>& proposal, TMBMCPDocument& candidate) {
        // Takes the first match and keeps a shared pointer to it, so the proposal outlives the
        // walk and any change to the document's list.
        if (!found && proposal->uuid() == proposalUUID) {
            found = proposal;
            holder = &candidate;
        }
    });
    if (!found)
        throw TMBMCPError(TMBProposalNoLongerPending);
    // Done before accepting, so the parts are applied to the document as it stands after any
    // change on disk.
    holder->reconcileExternalChange();
    return holder->review().acceptAllParts(found);
}

std::vector<TMBRecentOperation> TMBMCPServer::recentOperations(std::string_view documentUUID, std::size_t limit) const
{
    // Reads the same journal folder that logOperation appends to.
    return TMBMCPRecentOperations(settings_.journalDirectory, documentUUID, limit);
}

} // namespace TMB::Loftra
