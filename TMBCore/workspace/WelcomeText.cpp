// The welcome text. Its shortcuts are the menu bar's keys as Linux writes them.

#include "TMBCore/workspace/TMBWelcomeText.h"

#include <QString>

namespace TMB {

namespace {

// Holds the welcome document as one UTF-16 raw string literal and returns it as UTF-8 Markdown.
// Quotes and backslashes stand for themselves in it, and the heading starts right after the
// opening parenthesis so that the text has no blank first line. A closing parenthesis followed
// directly by a double quote would end the literal early.
constexpr char16_t welcomeText[] = uR"(# Welcome to Tambrel

Write as you would in any text editor. Tambrel keeps your document in plain Markdown, so every other program can read it too.

## Writing

Type "# " at the start of a line for a heading and "- " for a list. Wrap words in * for *italic* or ** for **bold**. Select text to see the formatting bar, or turn on **PRO** for every tool.

## Views

| Command | Shortcut | What it does |
| --- | --- | --- |
| Focus | Ctrl+D | Hides the panels and dims the other paragraphs |
| Section Cards | Alt+Ctrl+K | Shows each section as a card you can reorder |
| Markdown Source | Ctrl+/ | Shows the Markdown next to the page |
| Layouts | Ctrl+1 Ctrl+2 Ctrl+3 | Files and Outline, Outline only, or the editor only |

## Folders

- File → Open Folder (Alt+Ctrl+O) works with a folder of Markdown files and images.
- Open Quickly (Shift+Ctrl+O) finds a document by name, and Find in Folder (Shift+Ctrl+F) searches every file.
- Drag headings in the Outline to move whole sections, or fold them to see the structure.
- Link documents with a wiki link such as `[[Name]]`; Ctrl-click opens a link.

Save this example with Ctrl+S to keep your changes.
)";

} // namespace

QByteArray TMBWelcomeMarkdown()
{
    // fromUtf16 gets no length, so it reads up to the literal's terminating zero. The arrows in
    // the text become three bytes in UTF-8.
    return QString::fromUtf16(welcomeText).toUtf8();
}

} // namespace TMB
