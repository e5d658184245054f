// The tools the endpoint offers and how a client's name is cleaned before it is shown or journaled.

#include "TMBCore/assistant/TMBMCPServer.h"

#include "TMBCore/assistant/AssistantText.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

namespace TMB::Loftra {

namespace {

// Client labels are shown in one line of the assistant pane.
constexpr std::size_t clientLabelLimit = 64;

nlohmann::json tool(const char* name, const char* description, const nlohmann::json& properties,
                    const std::vector<std::string>& required, bool readOnly, bool destructive)
{
    // nlohmann turns a braced list of pairs that start with a string into an object, so this
    // nesting becomes the JSON as written. The schema tells the client which arguments to send;
    // nothing here checks them.
    return {{"name", name},
            {"description", description},
            {"inputSchema",
             {{"type", "object"}, {"properties", properties}, {"required", required}, {"additionalProperties", false}}},
            {"annotations", {{"readOnlyHint", readOnly}, {"destructiveHint", destructive}}}};
}

} // namespace

// The list is built on the first call and shared afterwards. C++ runs a local static's initializer
// once even when threads race, and the reference stays valid until the program exits.
const nlohmann::json& TMBMCPTools()
{
    static const nlohmann::json tools = [] {
        const nlohmann::json text = {{"type", "string"}};
        const nlohmann::json offset = {{"type", "integer"}, {"minimum", 0}};
        // Both edit tools share this schema, so a change here reaches proposeEdit and applyEdit
        // alike.
        const nlohmann::json edit = {{"documentUUID", text}, {"expectedMarkdown", text}, {"markdown", text},
                                     {"actionName", text},   {"rangeStart", offset},     {"rangeLength", offset}};
        // Leaves out actionName, which makes it the one optional argument of an edit.
        const std::vector<std::string> editRequired = {"documentUUID", "expectedMarkdown", "markdown", "rangeStart",
                                                       "rangeLength"};
        // The last two arguments of each entry are the read-only and destructive hints.
        // listDocuments passes an explicit empty object for its properties, because bare braces
        // would become null.
        return nlohmann::json::array(
            {tool("listDocuments", "List currently open Tambrel documents authorized for this local client.",
                  nlohmann::json::object(), {}, true, false),
             tool("readDocument", "Read an open document's current Markdown and revision hash.",
                  {{"documentUUID", text}}, {"documentUUID"}, true, false),
             tool("proposeEdit",
                  "Prepare an exact-base UTF-16 range edit for native human review; does not edit or save.", edit,
                  editRequired, false, false),
             tool("applyEdit",
                  "Apply an exact-base UTF-16 range edit only when direct editing is enabled; one Undo, no save.", edit,
                  editRequired, false, true),
             tool("saveDocument",
                  "Explicitly save the current open document in place when its Markdown matches the expected base; "
                  "only when direct editing is enabled.",
                  {{"documentUUID", text}, {"expectedMarkdown", text}}, {"documentUUID", "expectedMarkdown"}, false,
                  true)});
    }();
    return tools;
}

// Makes one line of a name the client chose itself. For example, "\n Foo\t" first becomes "
// Foo\t" and then "Foo"; a text of blanks alone ends up empty.
std::string TMBMCPClientLabel(std::string_view text)
{
    const std::u16string units = TMBFromUTF8(text);
    std::u16string joined;
    joined.reserve(units.size());
    for (const char16_t unit : units) {
        // Covers line feed, vertical tab, form feed and carriage return, then next line and the
        // Unicode line and paragraph separators. Each becomes one space, so "\r\n" leaves two.
        const bool lineBreak = (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
        joined.push_back(lineBreak ? u' ' : unit);
    }
    // Trimmed after the replacement, so line breaks at either end go too, and before the
    // shortening, so outer blanks use up none of the 64. The view points into `joined`, which must
    // stay unchanged until the return.
    std::u16string_view trimmed = joined;
    const auto blank = [](char16_t unit) { return unit == u' ' || unit == u'\t'; };
    while (!trimmed.empty() && blank(trimmed.front()))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && blank(trimmed.back()))
        trimmed.remove_suffix(1);
    return TMBToUTF8(detail::shortenedLabel(trimmed, clientLabelLimit));
}

} // namespace TMB::Loftra
