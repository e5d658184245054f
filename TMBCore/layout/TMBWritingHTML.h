#pragma once
// The standalone HTML page of a document: the rendered Markdown inside a fixed page template with an
// inline stylesheet that follows the session's writing mode. The document window exports it as HTML.

#include "TMBCore/session/TMBLoftraSession.h"

#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

// The page's stylesheet, one line.
std::string_view TMBWritingHTMLStylesheet();

// The UTF-8 bytes of the page; without a title the page is titled "Tambrel2".
std::string TMBWritingHTMLData(const TMBLoftraSession& session, const std::optional<std::string>& title);

} // namespace TMB::Loftra
