"""A folder of 30 Markdown files opened as a project in a real window: the files sidebar lists them,
clicks open members in the one window, and a rename from the sidebar's context menu renames the file
on disk while the open document follows it. Screenshots of the window go to the session's folder
(kept with --keep)."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import find_window, launch, title, wait_for  # noqa: E402

# Where the sidebar's first row sits in the window, and the height of a row (the sidebar's layout).
FIRST_ROW = (90, 175)
ROW_HEIGHT = 24
FILE_COUNT = 30


def open_folder(session, name):
    """Writes a folder of FILE_COUNT chapters and a notes folder, starts the application on it."""
    folder = session.path(name)
    os.makedirs(os.path.join(folder, "Notes"))
    for number in range(1, FILE_COUNT):
        with open(os.path.join(folder, f"Chapter {number}.md"), "w") as file:
            file.write(f"# Chapter {number}\n\nText of chapter {number}. #draft\n")
    with open(os.path.join(folder, "Notes", "Ideas.md"), "w") as file:
        file.write("# Ideas\n")
    launch(session, folder)
    find_window(session, name)
    return folder


def click_row(session, index, button="1"):
    x, y = FIRST_ROW
    session.xdotool("mousemove", "--window", session.window, "--sync", str(x), str(y + index * ROW_HEIGHT),
                    "click", button)


def members_open_by_click(session, keep):
    """Rows: Notes, Chapter 1 … Chapter 29 (natural order). Clicking rows shows each in the window."""
    open_folder(session, "Book")
    seen = []
    for row in (1, 2, 10, 3):
        click_row(session, row)
        wait_for(lambda: title(session).startswith("Chapter"))
        time.sleep(0.2)
        seen.append(title(session))
    session.screenshot(os.path.join(session.folder, "members.png"))
    return seen, ["Chapter 1.md", "Chapter 2.md", "Chapter 10.md", "Chapter 3.md"]


def rename_from_the_context_menu(session, keep):
    folder = open_folder(session, "Book")
    click_row(session, 2)
    wait_for(lambda: title(session) == "Chapter 2.md")
    click_row(session, 2, button="3")
    time.sleep(0.4)
    # The context menu: Open, Show in File Manager, Open in, Rename… (the fourth item).
    session.key("Down Down Down Down Return")
    time.sleep(0.6)
    session.key("ctrl+a")
    session.type("Opening.md")
    session.key("Return")
    renamed = wait_for(lambda: os.path.exists(os.path.join(folder, "Opening.md")))
    wait_for(lambda: title(session) == "Opening.md")
    session.screenshot(os.path.join(session.folder, "renamed.png"))
    return ((renamed, os.path.exists(os.path.join(folder, "Chapter 2.md")), title(session)),
            (True, False, "Opening.md"))


SCENARIOS = [
    ("clicks open members in the folder window", members_open_by_click),
    ("rename from the context menu", rename_from_the_context_menu),
]


if __name__ == "__main__":
    desktop.run_in_sessions(SCENARIOS)
