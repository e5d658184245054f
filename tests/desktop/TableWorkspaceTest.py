"""The table workspace and the formula editor in the real window: a cell typed in the grid and a
formula body typed in the editor reach the file with every other byte unchanged.

Set TMB_DESKTOP_SHOTS to a folder to keep a screenshot of the open grid and of the open editor."""

import os
import time

from desktop import run_actions, run_scenarios

TABLE = b"Intro\n\n| a | b |\n| :---: | --- |\n| c | d |\n\nEnd\n"
FORMULA = b"Area $r^2$ here.\n\nEnd\n"


def shot(session, name):
    folder = os.environ.get("TMB_DESKTOP_SHOTS")
    if folder:
        time.sleep(0.5)
        session.screenshot(os.path.join(folder, name))


def typed_cell(session, path):
    # Format > Table > Open in Table Workspace… (the menu's last item), then the body cell "d".
    run_actions(session, path, [("key", "ctrl+Home Down Down"), ("wait", 0.3), ("key", "alt+o t Up Return"),
                                ("wait", 0.5), ("key", "Down Right Return"), ("type", "new")])
    shot(session, "table-workspace.png")
    run_actions(session, path, [("key", "Return"), ("wait", 0.3), ("key", "Escape"), ("wait", 0.3)])
    return session.save(path), TABLE.replace(b"| c | d |", b"| c | new |")


def edited_formula(session, path):
    # The caret on the formula, then Format > Insert > Formula… (the submenu's last item).
    run_actions(session, path, [("key", "ctrl+Home Right Right Right Right Right Right"), ("wait", 0.3),
                                ("key", "alt+o i Up Return"), ("wait", 0.5), ("key", "ctrl+a"),
                                ("type", "\\pi r^2")])
    shot(session, "formula-editor.png")
    run_actions(session, path, [("key", "ctrl+Return"), ("wait", 0.3)])
    return session.save(path), FORMULA.replace(b"$r^2$", b"$\\pi r^2$")


run_scenarios([
    ("a cell typed in the table workspace", TABLE, typed_cell),
    ("a formula body typed in the formula editor", FORMULA, edited_formula),
])
