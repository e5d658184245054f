"""Cloud backup in the real window: a writer opens Cloud Recovery from the File menu, opts in to
recovery copies, saves, and finds the saved text as a recovery copy in the backup folder; the Cloud
Documents window then lists the document. A writer who chooses another backup folder in the settings
window finds the next copy there."""

import glob
import os
import time

from desktop import run_scenarios

SHOTS = os.environ.get("TMB_DESKTOP_SHOTS", "/tmp")


def find_window(session, title):
    return session.windows(title)[0]


def default_backup_folder(session):
    return os.path.join(session.folder, "data", "Tambrel", "Backup")


def backup_texts(folder):
    """The texts of every asset in a backup folder."""
    texts = []
    for path in glob.glob(os.path.join(folder, "Assets", "*")):
        with open(path, "rb") as file:
            texts.append(file.read())
    return texts


def click_in(session, window, x, y):
    session.xdotool("mousemove", "--window", window, "--sync", str(x), str(y), "click", "1")


def opt_in_and_save(session, path, folder):
    """Opts the document in to recovery copies and saves; answers whether the saved text reached the folder."""
    session.key("alt+f v Up Return")
    recovery = find_window(session, "Cloud Recovery")
    time.sleep(1.0)  # the account is verified when the window shows
    # The first option, keep recovery copies, clicked (another window may hold the keyboard).
    click_in(session, recovery, 35, 142)
    time.sleep(0.5)
    session.screenshot(os.path.join(SHOTS, "tmb-desktop-cloud-recovery.png"))
    session.xdotool("windowfocus", "--sync", session.window)
    session.key("ctrl+End")
    session.type("Saved to the backup folder.")
    saved = session.save(path)
    deadline = time.monotonic() + 20
    while saved not in backup_texts(folder) and time.monotonic() < deadline:
        time.sleep(0.2)
    return saved in backup_texts(folder)


def recovery_copy_of_a_save(session, path):
    session.save(path)  # a first save gives the document its history
    kept = opt_in_and_save(session, path, default_backup_folder(session))
    session.xdotool("windowfocus", "--sync", session.window)
    session.key("alt+f l Up Return")
    find_window(session, "Cloud Documents")
    time.sleep(1.5)
    session.screenshot(os.path.join(SHOTS, "tmb-desktop-cloud-documents.png"))
    return kept, True


def backup_folder_chosen_in_settings(session, path):
    session.save(path)
    chosen = os.path.join(session.folder, "home", "Backups on a disk")
    session.key("ctrl+comma")
    settings = find_window(session, "Tambrel Settings")
    session.xdotool("windowfocus", "--sync", settings)
    time.sleep(0.5)
    geometry = session.xdotool("getwindowgeometry", "--shell", settings)
    width = int(dict(line.split("=") for line in geometry.splitlines())["WIDTH"])
    # The Cloud Backup section ends the window (its status line below may wrap): the folder field,
    # then the button that uses the shown choice.
    click_in(session, settings, 150, 558)
    session.key("ctrl+a")
    session.type(chosen)
    click_in(session, settings, width - 98, 711)
    time.sleep(1.0)
    session.screenshot(os.path.join(SHOTS, "tmb-desktop-cloud-settings.png"))
    session.xdotool("windowfocus", "--sync", session.window)
    kept = opt_in_and_save(session, path, chosen)
    return (kept, bool(backup_texts(default_backup_folder(session)))), (True, False)


run_scenarios([
    ("a save after opting in leaves its text as a recovery copy", b"# Notes\n\n", recovery_copy_of_a_save),
    ("a backup folder chosen in the settings receives the next copy", b"# Notes\n\n", backup_folder_chosen_in_settings),
])
