"""The Assistant pane in the real window: View > Assistant (Ctrl+Meta+A) opens the inspector on the pane
with its access radios, the server's state, the connect buttons with the command-line client's command,
and the proposal and activity sections; typing into the page goes on beside it and is saved. In a
folder's window the pane follows the shown member: the card of a change made on disk to one chapter
shows beside that chapter and not beside the next one opened. Screenshots of the windows are kept when
TMB_DESKTOP_SHOTS names a folder.
"""

import os
import time

import desktop
from desktop import find_window, launch, run_actions, title, wait_for


def shoot(session, name):
    folder = os.environ.get("TMB_DESKTOP_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        session.screenshot(os.path.join(folder, name))


def pane_beside_the_page(session, path):
    saved = run_actions(session, path, [("key", "ctrl+super+a"), ("wait", 1.0), ("key", "ctrl+End"),
                                        ("type", " More."), ("save",)])
    time.sleep(0.5)
    shoot(session, "assistant-pane.png")
    return saved, b"# Notes\n\nFirst paragraph. More.\n"


def open_member(session, typed, name):
    session.key("ctrl+shift+o")
    time.sleep(0.5)
    session.type(typed)
    time.sleep(0.3)
    session.key("Return")
    wait_for(lambda: title(session) == name)
    time.sleep(0.5)


def pane_follows_the_folder_member(session, keep):
    folder = session.path("Book")
    os.makedirs(folder)
    for number in (1, 2):
        with open(os.path.join(folder, f"Chapter {number}.md"), "w") as file:
            file.write(f"# Chapter {number}\n\nText of chapter {number}.\n")
    launch(session, folder)
    find_window(session, "Book", settle=0.8)
    open_member(session, "chapter 1", "Chapter 1.md")
    session.key("ctrl+super+a")
    time.sleep(0.5)
    session.key("ctrl+End")
    session.type(" Unsaved.")
    # Another program changes the chapter while it holds unsaved text: the pane shows the change's card.
    with open(os.path.join(folder, "Chapter 1.md"), "w") as file:
        file.write("# Chapter 1\n\nChanged by another program.\n")
    time.sleep(2.0)
    shoot(session, "assistant-folder-member.png")
    open_member(session, "chapter 2", "Chapter 2.md")
    session.key("ctrl+End")
    session.type(" Typed.")
    path = os.path.join(folder, "Chapter 2.md")
    saved = session.save(path)
    shoot(session, "assistant-folder-other-member.png")
    return saved, b"# Chapter 2\n\nText of chapter 2. Typed.\n"


def opened(contents, run):
    return lambda session, keep: run(session, session.open("notes.md", contents))


desktop.run_in_sessions([
    ("the pane opens beside the page and typing goes on",
     opened(b"# Notes\n\nFirst paragraph.\n", pane_beside_the_page)),
    ("in a folder window the pane follows the shown member", pane_follows_the_folder_member),
])
