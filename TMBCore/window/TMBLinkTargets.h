#pragma once
// Where a link written in a document may lead when the writer opens it. Web and mail addresses open
// in the desktop's applications; a local file next to the document opens in its default application
// unless it is a program or a desktop launcher (a link never starts a program). Links inside the
// document, to other documents of a folder and wiki links are followed by the folder's workspace.

#include "TMBCore/session/TMBSession.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace TMB {

// A link run's destination at a writing offset (the run holds it, an image inside a link does not).
struct TMBLinkAtOffset {
    QString destination;
    bool wiki = false;
};
std::optional<TMBLinkAtOffset> TMBLinkAt(const Loftra::TMBLoftraSession& session, std::uint64_t offset);

// Either an address to open outside or the sentence that says why the link is not opened.
struct TMBLinkTarget {
    std::optional<QUrl> open;
    QString refusal;
};
// `documentPath` is the document's file, empty for a document that has none.
TMBLinkTarget TMBResolveLink(const TMBLinkAtOffset& link, const QString& documentPath);

// Hands an address to the desktop (QDesktopServices) until another opener is installed.
void TMBOpenOnDesktop(const QUrl& url);
void TMBSetDesktopOpener(std::function<void(const QUrl&)> opener);

} // namespace TMB
