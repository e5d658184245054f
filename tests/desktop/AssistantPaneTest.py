"""The Assistant pane in the real window: View > Assistant (Ctrl+Meta+A) opens the inspector on the pane
with its access radios, the server's state, the connect buttons with the command-line client's command,
and the proposal and activity sections; typing into the page goes on beside it and is saved. A
screenshot of the window is kept when TMB_DESKTOP_SHOTS names a folder.
"""

import os
import time

from desktop import run_actions, run_scenarios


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


run_scenarios([("the pane opens beside the page and typing goes on", b"# Notes\n\nFirst paragraph.\n",
                pane_beside_the_page)])
