"""The tools around the page in the real window: a heading link followed and Back (Ctrl+[ and
Alt+Left) by where typed text lands, focus and cards modes that leave the text as typed, and the
outline. With TMB_SCREENSHOTS set to a folder, each scenario leaves a screenshot there to look at."""

import os

from desktop import run_actions, run_scenarios

LINKED = b"# Notes\n\nSee [the end](#the-end) now.\n\n## The end\n\nLast line.\n"


def screenshot(session, name):
    folder = os.environ.get("TMB_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        session.screenshot(os.path.join(folder, name + ".png"))


def scenario(name, before, actions, after, picture=None):
    def run(session, path):
        steps = list(actions)
        if picture:
            run_actions(session, path, steps)
            screenshot(session, picture)
            steps = []
        steps.append(("save",))
        return run_actions(session, path, steps), after
    return name, before, run


SCENARIOS = [
    # ctrl+Home, Down, then Right five times puts the caret in "See the end", on the link's text. The
    # link selects the heading's line (Left puts the caret at its start).
    scenario("a heading link moves the caret to the heading; Back returns to the link",
             LINKED,
             [("key", "ctrl+Home Down Right Right Right Right Right ctrl+Return"), ("wait", 0.3), ("key", "Left"),
              ("type", "X"),
              ("key", "ctrl+bracketleft"), ("wait", 0.3), ("type", "Y")],
             b"# Notes\n\nSee [tYhe end](#the-end) now.\n\n## XThe end\n\nLast line.\n"),
    scenario("Alt+Left goes back as well",
             LINKED,
             [("key", "ctrl+Home Down Right Right Right Right Right ctrl+Return"), ("wait", 0.3),
              ("key", "alt+Left"), ("wait", 0.3), ("type", "Y")],
             b"# Notes\n\nSee [tYhe end](#the-end) now.\n\n## The end\n\nLast line.\n"),
    scenario("focus mode leaves the text as typed",
             b"# Notes\n\nFirst paragraph of the notes.\n\nSecond paragraph.\n",
             [("key", "ctrl+d"), ("wait", 0.3), ("key", "ctrl+End"), ("type", " More.")],
             b"# Notes\n\nFirst paragraph of the notes.\n\nSecond paragraph. More.\n",
             picture="focus-mode"),
    scenario("cards mode leaves the text as typed",
             b"# One\n\nFirst section.\n\n# Two\n\nSecond section.\n",
             [("key", "ctrl+alt+k"), ("wait", 0.3), ("key", "ctrl+End"), ("type", " More.")],
             b"# One\n\nFirst section.\n\n# Two\n\nSecond section. More.\n",
             picture="cards-mode"),
    scenario("the outline opens beside the page",
             b"# Book\n\nIntro.\n\n## Part one\n\nText of part one.\n\n### Detail\n\nMore.\n\n## Part two\n\nEnd.\n",
             [("key", "ctrl+super+o"), ("wait", 0.8), ("key", "ctrl+End"), ("type", "!")],
             b"# Book\n\nIntro.\n\n## Part one\n\nText of part one.\n\n### Detail\n\nMore.\n\n## Part two\n\nEnd.!\n",
             picture="outline"),
    scenario("the format palette stands by a selection",
             b"# Notes\n\nSelect these words here.\n",
             [("key", "ctrl+Home Down shift+End"), ("wait", 0.5)],
             b"# Notes\n\nSelect these words here.\n",
             picture="palette"),
]

run_scenarios(SCENARIOS)
