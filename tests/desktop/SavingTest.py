"""Saving in the real window keeps what other programs and the writer put on disk.

Each case opens a file, lets another program act on it while the window is open, types and saves with
Ctrl+S, and compares the bytes of every file involved.
"""

import os
import time

from desktop import read_bytes, run_scenarios


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def dismiss_alert(session):
    """Presses Return in the alert the window shows, then gives the document window the keys again."""
    alerts = [window for window in session.xdotool("search", "--onlyvisible", "--name", ".*").split()
              if window != session.window]
    if alerts:
        session.xdotool("windowfocus", "--sync", alerts[-1])
        session.key("Return")
        time.sleep(0.5)
    session.xdotool("windowfocus", "--sync", session.window)
    time.sleep(0.3)
    return bool(alerts)


def latin1_over_edits(session, path):
    session.key("ctrl+End")
    session.type("s")
    write(path, b"Caf\xe9 cr\xe8me\n")  # another program writes Latin-1 over the file
    time.sleep(1.5)
    session.key("ctrl+s")  # asks: an alert says why, and nothing is saved
    time.sleep(1.5)
    first = read_bytes(path)
    alerted = dismiss_alert(session)
    second = session.save(path)
    kept = read_bytes(os.path.join(os.path.dirname(path), "notes (from disk).md.orig"))
    return (first, alerted, second, kept), (b"Caf\xe9 cr\xe8me\n", True, b"Bases\n", b"Caf\xe9 cr\xe8me\n")


def renamed_while_open(session, path):
    moved = os.path.join(os.path.dirname(path), "renamed.md")
    os.rename(path, moved)
    time.sleep(1.5)
    session.key("ctrl+End")
    session.type("s")
    saved = session.save(moved)
    return (saved, os.path.exists(path)), (b"Bases\n", False)


def hard_link_shares_the_text(session, path):
    other = os.path.join(os.path.dirname(path), "other name.md")
    os.link(path, other)
    session.key("ctrl+End")
    session.type("s")
    saved = session.save(path)
    return (saved, read_bytes(other), os.stat(path).st_ino == os.stat(other).st_ino), (b"Bases\n", b"Bases\n", True)


def quit_ends_the_program(session, path):
    session.key("ctrl+q")
    deadline = time.monotonic() + 20
    while session.process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    return session.process.poll() is not None, True


BASE = b"Base\n"

CASES = [
    ("Latin-1 from another program is kept beside, the first Ctrl+S asks, the second saves", BASE, latin1_over_edits),
    ("a file renamed while open is saved under its new name", BASE, renamed_while_open),
    ("a hard link sees the saved text", BASE, hard_link_shares_the_text),
    ("Ctrl+Q ends the program", BASE, quit_ends_the_program),
]


run_scenarios(CASES)
