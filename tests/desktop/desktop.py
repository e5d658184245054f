"""Drives the real application in a real X window, as a writer would.

Each session starts its own Xvfb (the display number is chosen by the server, so sessions run side by
side), gives the application a fresh home, runtime and config folder of its own (no running instance,
settings or history leaks in or out), and sends keys with xdotool. Tests compare the bytes of the file
after Ctrl+S.

A case is a table row: a name, the file's bytes before, a list of actions, and the bytes expected after.
An action is ("type", text), ("key", "ctrl+End Return ..."), ("click", x, y) in the window's
coordinates, ("save",) or ("wait", seconds).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# How long the application may take to show its window, and to write a save, on a loaded machine.
WINDOW_TIMEOUT_S = 60
SAVE_TIMEOUT_S = 20
# Pause between keys; xdotool's default of 12 ms is enough for the application to keep up.
KEY_DELAY_MS = 12


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="path of the Tambrel2 program")
    parser.add_argument("--keep", action="store_true", help="keep the session's folder for inspection")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    return parser.parse_args()


class Display:
    """An Xvfb server on a display number of its own choosing, started again when it does not answer.

    Under load a server can announce a number whose socket a server on that number before it, still going
    away, then removes: no client reaches it. A client must connect before the display is handed out.
    """

    def __init__(self, width=1280, height=900):
        for _ in range(3):
            self._start(width, height)
            if self._answers():
                return
            self.close()
        raise RuntimeError("no Xvfb server answered")

    def _start(self, width, height):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def _answers(self):
        """Whether a client connects now and again a moment later."""
        environment = dict(os.environ, DISPLAY=self.name)
        for _ in range(2):
            time.sleep(0.2)
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=environment, capture_output=True).returncode:
                return False
        return True

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Session:
    """One application process in its own folders, on one display."""

    def __init__(self, app, keep=False):
        self.app = os.path.abspath(app)
        self.keep = keep
        self.folder = tempfile.mkdtemp(prefix="tmb-desktop-")
        self.display = Display()
        self.environment = self._environment()
        self.process = None

    def _environment(self):
        environment = {key: value for key, value in os.environ.items()
                       if not key.startswith(("XDG_", "QT_", "DISPLAY", "WAYLAND"))}
        for name in ("home", "runtime", "config", "data", "cache", "tmp"):
            os.makedirs(os.path.join(self.folder, name), mode=0o700)
        environment.update({
            "HOME": os.path.join(self.folder, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.folder, "runtime"),
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
            "XDG_DATA_HOME": os.path.join(self.folder, "data"),
            "XDG_CACHE_HOME": os.path.join(self.folder, "cache"),
            # A session ends with SIGTERM, which leaves the program's temporary folders behind: keep
            # them inside the session's folder, which is removed.
            "TMPDIR": os.path.join(self.folder, "tmp"),
            "DISPLAY": self.display.name,
            "QT_QPA_PLATFORM": "xcb",
        })
        return environment

    def path(self, name):
        return os.path.join(self.folder, "home", name)

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.environment, check=True,
                              capture_output=True, text=True).stdout.strip()

    def windows(self, name):
        """The visible windows whose title matches name, waiting until there is one.

        Polls instead of xdotool's --sync: a window that closes while xdotool reads it (a dialog going
        away) ends xdotool with an X error, which is not an answer.
        """
        deadline = time.monotonic() + WINDOW_TIMEOUT_S
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.environment,
                                   capture_output=True, text=True).stdout.split()
            if found:
                return found
            if self.process and self.process.poll() is not None:
                said = self.process.stderr.read().decode(errors="replace").strip().splitlines()[-20:]
                raise RuntimeError(f"the application ended ({self.process.returncode}) before showing {name!r}; "
                                   "it said:\n" + "\n".join(said))
            time.sleep(0.1)
        raise RuntimeError(f"no visible window named {name!r} within {WINDOW_TIMEOUT_S} s")

    def open(self, file_name, contents):
        """Writes the file, starts the application on it and focuses its window."""
        path = self.path(file_name)
        with open(path, "wb") as file:
            file.write(contents)
        self.process = subprocess.Popen([self.app, path], env=self.environment, cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.window = self.windows(file_name)[0]
        self.xdotool("windowfocus", "--sync", self.window)
        # Let the page finish its first layout before keys arrive.
        time.sleep(0.3)
        return path

    def type(self, text):
        self.xdotool("type", "--delay", str(KEY_DELAY_MS), "--", text)

    def key(self, keys):
        self.xdotool("key", "--delay", str(KEY_DELAY_MS), *keys.split())

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.window, "--sync", str(x), str(y), "click", "1")

    def save(self, path):
        """Ctrl+S, then waits until the file's bytes change (or settle when nothing changed)."""
        before = read_bytes(path)
        before_stat = os.stat(path)
        self.key("ctrl+s")
        deadline = time.monotonic() + SAVE_TIMEOUT_S
        while time.monotonic() < deadline:
            time.sleep(0.05)
            try:
                stat = os.stat(path)
            except FileNotFoundError:
                continue
            if (stat.st_mtime_ns, stat.st_ino, stat.st_size) != (
                    before_stat.st_mtime_ns, before_stat.st_ino, before_stat.st_size):
                time.sleep(0.1)
                return read_bytes(path)
        return before

    def screenshot(self, png_path):
        """The whole display as a PNG (xwd, converted by ImageMagick where it is installed)."""
        dump = png_path + ".xwd"
        subprocess.run(["xwd", "-root", "-silent", "-out", dump], env=self.environment, check=True)
        subprocess.run(["convert", dump, png_path], check=True)
        os.remove(dump)

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.display.close()
        if not self.keep:
            shutil.rmtree(self.folder, ignore_errors=True)


def launch(session, *arguments):
    """Starts the application with these arguments (a folder opens as a project)."""
    session.process = subprocess.Popen([session.app, *arguments], env=session.environment, cwd=session.folder,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def find_window(session, name, settle=0.5):
    """Waits for the visible window whose title holds name, focuses it and lets it settle."""
    session.window = session.windows(name)[0]
    session.xdotool("windowfocus", "--sync", session.window)
    time.sleep(settle)


def title(session):
    return session.xdotool("getwindowname", session.window)


def wait_for(test, seconds=10):
    """Polls test until it holds or the seconds run out; answers whether it held."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(0.1)
    return False


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def run_actions(session, path, actions):
    result = read_bytes(path)
    for action in actions:
        kind = action[0]
        if kind == "type":
            session.type(action[1])
        elif kind == "key":
            session.key(action[1])
        elif kind == "click":
            session.click(action[1], action[2])
        elif kind == "save":
            result = session.save(path)
        elif kind == "wait":
            time.sleep(action[1])
        else:
            raise ValueError(f"unknown action {kind}")
    return result


def run_in_sessions(scenarios):
    """Runs each scenario in a fresh application and prints a closing line; exits non-zero on a failure.

    A scenario is a name and a function of (session, keep) answering (got, expected); keep is true when
    the application's folder is kept for a look afterwards.
    """
    arguments = parse_arguments()
    passed = failed = 0
    for name, run in scenarios:
        if arguments.only and arguments.only not in name:
            continue
        session = Session(arguments.app, keep=arguments.keep)
        try:
            got, expected = run(session, arguments.keep)
        finally:
            session.close()
        if got == expected:
            passed += 1
            print(f"ok      {name}")
        else:
            failed += 1
            print(f"FAILED  {name}\n  expected {expected!r}\n  got      {got!r}")
        if arguments.keep:
            print(f"        kept {session.folder}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


def run_scenarios(scenarios, file_name="notes.md"):
    """Runs scenarios that start from one opened file, through run_in_sessions.

    A scenario is a name, the file's bytes when the application opens it, and a function of
    (session, path) answering (got, expected).
    """
    def opened(contents, run):
        return lambda session, keep: run(session, session.open(file_name, contents))
    run_in_sessions([(name, opened(contents, run)) for name, contents, run in scenarios])


def run_cases(cases, file_name="notes.md"):
    """Runs table rows through run_scenarios.

    A case is a dict with "name", "before" (bytes), "actions" and "after" (bytes). Ctrl+S is added
    at the end when the actions do not save themselves.
    """
    def scenario(case):
        def run(session, path):
            actions = list(case["actions"])
            if not any(action[0] == "save" for action in actions):
                actions.append(("save",))
            return run_actions(session, path, actions), case["after"]
        return case["name"], case["before"], run
    run_scenarios([scenario(case) for case in cases], file_name)
