"""Searching a project in a real window: Open Quickly (Ctrl+Shift+O) finds a chapter by a few typed
letters and opens it in the folder's window; Find in Folder (Ctrl+Shift+F) searches the text of every
document in the files sidebar and Return opens the hit; the settings window (Ctrl+,) shows the default
folder and the assistant switches. Screenshots go to the session's folder (kept with --keep)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import find_window, launch, title, wait_for  # noqa: E402


def open_folder(session, name):
    folder = session.path(name)
    os.makedirs(os.path.join(folder, "Notes"))
    for number in range(1, 13):
        with open(os.path.join(folder, f"Chapter {number}.md"), "w") as file:
            file.write(f"# Chapter {number}\n\nText of chapter {number}.\n")
    with open(os.path.join(folder, "Notes", "Ideas.md"), "w") as file:
        file.write("# Ideas\n\nThe lighthouse keeper's STRASSE.\n\nA second lighthouse.\n")
    with open(os.path.join(folder, "Chapter 7.md"), "a") as file:
        file.write("\nShe walked down the Straße to the lighthouse.\n")
    launch(session, folder)
    find_window(session, name, settle=0.8)
    return folder


def visible_window(session, name):
    try:
        return session.xdotool("search", "--onlyvisible", "--name", name)
    except subprocess.CalledProcessError:
        return ""


def quick_open(session, keep):
    open_folder(session, "Book")
    session.key("ctrl+shift+o")
    wait_for(lambda: visible_window(session, "Quick Open"))
    session.type("ch1")
    time.sleep(0.4)
    session.screenshot(os.path.join(session.folder, "quick-open.png"))
    # Under Xvfb without a window manager a second top-level window drawn over the first reads black
    # in a capture of the whole screen (a plain Qt program shows the same); the panel's own window is
    # captured as well so that its rows can be looked at.
    panel = visible_window(session, "Quick Open").split()[0]
    dump = os.path.join(session.folder, "quick-open-panel.xwd")
    subprocess.run(["xwd", "-id", panel, "-silent", "-out", dump], env=session.environment, check=True)
    subprocess.run(["convert", dump, os.path.join(session.folder, "quick-open-panel.png")], check=True)
    os.remove(dump)
    session.key("Down Return")
    wait_for(lambda: title(session).startswith("Chapter 1"))
    time.sleep(0.3)
    shown = title(session)
    session.key("ctrl+shift+o")
    wait_for(lambda: visible_window(session, "Quick Open"))
    session.type("idea")
    time.sleep(0.3)
    session.key("Escape")
    time.sleep(0.3)
    closed = not visible_window(session, "Quick Open")
    return (shown, closed), ("Chapter 10.md", True)


def find_in_folder(session, keep):
    open_folder(session, "Book")
    session.key("ctrl+shift+f")
    time.sleep(0.5)
    session.type("strasse")
    session.key("Return")
    time.sleep(1.0)
    session.screenshot(os.path.join(session.folder, "find-in-folder.png"))
    # Tab moves into the list (its first row, the file row of Chapter 7); Down selects the line row.
    session.key("Tab Down Return")
    wait_for(lambda: title(session) == "Chapter 7.md")
    time.sleep(0.5)
    session.screenshot(os.path.join(session.folder, "find-opened.png"))
    return title(session), "Chapter 7.md"


def settings_window(session, keep):
    open_folder(session, "Book")
    session.key("ctrl+comma")
    shown = wait_for(lambda: visible_window(session, "Tambrel Settings"))
    time.sleep(0.5)
    session.screenshot(os.path.join(session.folder, "settings.png"))
    return shown, True


SCENARIOS = [
    ("quick open finds and opens a chapter", quick_open),
    ("find in folder opens the hit", find_in_folder),
    ("the settings window shows", settings_window),
]


if __name__ == "__main__":
    desktop.run_in_sessions(SCENARIOS)
