#pragma once
// Where a link written in a document may lead when the writer opens it. Web and mail addresses open
// in the desktop's applications; a heading of the document ("#slug") is revealed in it; a Markdown
// file opens in Tambrel (at its "#slug" heading); another local file next to the document opens in its
// default application unless it is a program or a desktop launcher (a link never starts a program).
// Wiki links are followed by the folder's workspace.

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

inline const QString TMBFollowLinksInFolderSentence = QStringLiteral("Open the document's folder to follow links.");

// An address to open outside, a Markdown file to open in Tambrel, a heading to reveal (in that file, or
// here without one), or the sentence that says why the link is not opened.
struct TMBLinkTarget {
    std::optional<QUrl> open;
    QString refusal;
    QString document;
    std::optional<QString> heading;
};
// `documentPath` is the document's file, empty for a document that has none.
TMBLinkTarget TMBResolveLink(const TMBLinkAtOffset& link, const QString& documentPath);

// Hands an address to the desktop (QDesktopServices) until another opener is installed.
void TMBOpenOnDesktop(const QUrl& url);
void TMBSetDesktopOpener(std::function<void(const QUrl&)> opener);

} // namespace TMB
