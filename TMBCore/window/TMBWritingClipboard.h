#pragma once
// The writing page's Copy, Cut and Paste on the system clipboard. A copied writing fragment travels as
// plain text, as Markdown ("text/markdown") and as our private payload: a binary property list under
// TMBWritingFragmentMimeType holding "version" 1, the fragment's Markdown and the file URL of the document
// it came from ("origin", empty when it has no file). Paste prefers the private payload, then Markdown,
// then plain text (what other programs offer).

#include "TMBCore/session/TMBSession.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QClipboard;
class QMimeData;

namespace TMB {

inline constexpr char TMBWritingFragmentMimeType[] = "application/x-com.tambrel.loftra.visual-markdown";
inline constexpr char TMBMarkdownMimeType[] = "text/markdown";

// What a paste found on the clipboard.
struct TMBClipboardFragment {
    enum class Kind { fragment, markdown, plainText };
    Kind kind = Kind::plainText;
    std::u16string markdown;      // the fragment's Markdown, or the plain text for Kind::plainText
    std::u16string text;          // the plain text offered beside it
    std::string origin;           // the file URL of the document it was copied from; empty when unknown
};

std::unique_ptr<QMimeData> TMBWritingFragmentMimeData(const Loftra::TMBWritingFragment& fragment,
                                                      const std::filesystem::path& origin);
// Refuses our private payload when it is not what we write, with "The clipboard content is invalid".
std::optional<TMBClipboardFragment> TMBClipboardFragmentFromMimeData(const QMimeData& data);

// The entry points of the writing page. `document` is the file the session shows (empty when unsaved).
// Copy and Cut put nothing on the clipboard for a caret; every refusal is thrown with its sentence, and
// the session is then unchanged. A fragment from another document (or from an unsaved one) has its relative
// link destinations resolved against the file it came from and its relative picture destinations against
// that file's folder; without a saved file to resolve against, the paste is refused.
void TMBCopyWritingSelection(const Loftra::TMBLoftraSession& session, const Loftra::TMBSelectionSet& selection,
                             const std::filesystem::path& document, QClipboard& clipboard);
void TMBCutWritingSelection(Loftra::TMBLoftraSession& session, const Loftra::TMBSelectionSet& selection,
                            const std::filesystem::path& document, QClipboard& clipboard);
void TMBPasteIntoWritingSelection(Loftra::TMBLoftraSession& session, const Loftra::TMBSelectionSet& selection,
                                  const std::filesystem::path& document, const QMimeData& data);

} // namespace TMB
