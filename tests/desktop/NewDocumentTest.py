"""File ▸ New in the real window: a save panel in the default folder (Documents/Tambrel in the writer's
home) names the new file, which opens and saves what is typed; without a history store the new file is
kept and an alert offers Retry History and Keep Saved File. Screenshots go to the session's folder
(kept with --keep)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import find_window, read_bytes, wait_for  # noqa: E402


def window_shown(session, name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=session.environment,
                           capture_output=True, text=True)
    return bool(found.stdout.strip())


def window_screenshot(session, name, png_name):
    """One window as a PNG: the root window's dump leaves dialogs black on this display."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=session.environment,
                           capture_output=True, text=True).stdout.split()
    if found:
        subprocess.run(["import", "-window", found[-1], os.path.join(session.folder, png_name)],
                       env=session.environment, check=False)


def name_the_new_file(session, name):
    session.key("ctrl+n")
    find_window(session, "New Markdown Document")
    window_screenshot(session, "New Markdown Document", "new-panel.png")
    session.key("ctrl+a")
    session.type(name)
    session.key("Return")


def new_asks_for_the_file_in_the_default_folder(session):
    session.open("notes.md", b"Notes.\n")
    name_the_new_file(session, "Chapter.md")
    find_window(session, "Chapter.md")
    session.type("Hello")
    path = session.path("Documents/Tambrel/Chapter.md")
    return session.save(path), b"Hello"


def without_history_the_new_file_is_kept_and_retry_is_offered(session):
    # A file where the history folder belongs: the store cannot open.
    with open(os.path.join(session.folder, "data", "Tambrel"), "w") as blocker:
        blocker.write("not a folder")
    session.open("notes.md", b"Notes.\n")
    name_the_new_file(session, "Kept.md")
    path = session.path("Documents/Tambrel/Kept.md")
    alert_shown = wait_for(lambda: window_shown(session, "^Tambrel$")) and os.path.exists(path)
    time.sleep(0.5)
    window_screenshot(session, "^Tambrel$", "retry-history.png")
    # Retry History is the default; the store is still missing, so a second alert says the file is intact.
    session.key("Return")
    time.sleep(1.0)
    window_screenshot(session, "^Tambrel$", "still-unavailable.png")
    session.key("Return")
    time.sleep(0.5)
    return (alert_shown, read_bytes(path), window_shown(session, "Kept.md")), (True, b"", False)


SCENARIOS = [
    ("New asks for the file in the default folder", new_asks_for_the_file_in_the_default_folder),
    ("without history the new file is kept and Retry History is offered",
     without_history_the_new_file_is_kept_and_retry_is_offered),
]


if __name__ == "__main__":
    desktop.run_in_sessions([(name, lambda session, keep, run=run: run(session)) for name, run in SCENARIOS])
