"""Publish Folder Again in the real window: a folder whose publish profile names an output folder is
published from the File menu into the PDF, the HTML site and the EPUB named after the folder; an edit
saved in a chapter and the command run again replace those three with the new text, and a file of the
writer's in the output folder is left as it was.
"""

import json
import os
import time
import zipfile

from desktop import find_window, launch, run_in_sessions, title, wait_for


def publish_again(session):
    # File > Publish > Publish Folder Again (the submenu's third item).
    session.key("alt+f p Down Down Return")


def site_text(folder):
    """Every page of the published site, read as one text."""
    pages = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(".html"):
                with open(os.path.join(root, name), encoding="utf-8") as page:
                    pages.append(page.read())
    return "\n".join(pages)


def book_text(path):
    with zipfile.ZipFile(path) as book:
        return "\n".join(book.read(name).decode("utf-8") for name in book.namelist() if name.endswith(".xhtml"))


def outputs_say(output, words):
    """Whether the site and the EPUB both hold `words`, and the PDF is there."""
    try:
        return (os.path.getsize(os.path.join(output, "Book.pdf")) > 0
                and words in site_text(os.path.join(output, "Book"))
                and words in book_text(os.path.join(output, "Book.epub")))
    except (OSError, zipfile.BadZipFile, KeyError, UnicodeDecodeError):
        return False


def published_twice_with_the_saved_edit(session, keep):
    folder = session.path("Book")
    os.makedirs(os.path.join(folder, ".tambrel"))
    for number in (1, 2):
        with open(os.path.join(folder, f"Chapter {number}.md"), "w") as file:
            file.write(f"# Chapter {number}\n\nText of chapter {number}.\n")
    with open(os.path.join(folder, ".tambrel", "publish.json"), "w") as file:
        json.dump({"profile": {"output": "Published", "version": 1}}, file)
    output = os.path.join(folder, "Published")
    os.makedirs(output)
    with open(os.path.join(output, "notes.txt"), "w") as file:
        file.write("The writer's own notes.\n")

    launch(session, folder)
    find_window(session, "Book", settle=0.8)
    session.key("ctrl+shift+o")
    time.sleep(0.5)
    session.type("chapter 1")
    time.sleep(0.3)
    session.key("Return")
    wait_for(lambda: title(session) == "Chapter 1.md")
    time.sleep(0.5)

    publish_again(session)
    first = wait_for(lambda: outputs_say(output, "Text of chapter 2."), 60)

    session.key("ctrl+End")
    session.type(" Added before the second run.")
    session.save(os.path.join(folder, "Chapter 1.md"))
    publish_again(session)
    second = wait_for(lambda: outputs_say(output, "Added before the second run."), 60)

    with open(os.path.join(output, "notes.txt")) as file:
        notes = file.read()
    listed = sorted(name for name in os.listdir(output) if not name.startswith("."))
    return (first, second, notes, listed), (True, True, "The writer's own notes.\n",
                                            ["Book", "Book.epub", "Book.pdf", "notes.txt"])


run_in_sessions([("publish a folder again after a saved edit", published_twice_with_the_saved_edit)])
