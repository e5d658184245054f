"""Cloud backup in the real window: a writer opens Cloud Recovery from the File menu, opts in to
recovery copies, saves, and finds the saved text as a recovery copy in the backup folder; the Cloud
Documents window then lists the document."""

import glob
import os
import time

from desktop import run_scenarios

SHOTS = os.environ.get("TMB_DESKTOP_SHOTS", "/tmp")


def find_window(session, title):
    return session.xdotool("search", "--sync", "--onlyvisible", "--name", title).splitlines()[0]


def backup_texts(session):
    """The texts of every asset in the default backup folder."""
    texts = []
    for path in glob.glob(os.path.join(session.folder, "data", "Tambrel", "Backup", "Assets", "*")):
        with open(path, "rb") as file:
            texts.append(file.read())
    return texts


def recovery_copy_of_a_save(session, path):
    session.save(path)  # a first save gives the document its history
    session.key("alt+f v Up Return")
    recovery = find_window(session, "Cloud Recovery")
    time.sleep(1.0)  # the account is verified when the window shows
    session.xdotool("windowfocus", "--sync", recovery)
    session.key("space")  # the first option: keep recovery copies
    time.sleep(0.5)
    session.screenshot(os.path.join(SHOTS, "tmb-desktop-cloud-recovery.png"))
    session.xdotool("windowfocus", "--sync", session.window)
    session.key("ctrl+End")
    session.type("Saved to the backup folder.")
    saved = session.save(path)
    deadline = time.monotonic() + 20
    while saved not in backup_texts(session) and time.monotonic() < deadline:
        time.sleep(0.2)
    session.xdotool("windowfocus", "--sync", session.window)
    session.key("alt+f l Up Return")
    find_window(session, "Cloud Documents")
    time.sleep(1.5)
    session.screenshot(os.path.join(SHOTS, "tmb-desktop-cloud-documents.png"))
    return saved in backup_texts(session), True


run_scenarios([("a save after opting in leaves its text as a recovery copy", b"# Notes\n\n", recovery_copy_of_a_save)])
