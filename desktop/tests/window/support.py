"""Helpers for the tests of the real program under Xvfb (run through ./isolated)."""

import ctypes
import ctypes.util
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

DEADLINE = 30.0


def wait_for(what, predicate, timeout=DEADLINE, step=0.05):
    """Polls predicate until it gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


def whole_text(file):
    """All that was written to the file, read from its start without moving its offset: the
    program writes at the offset it shares with this open file, so a seek here would make its
    next line land over earlier ones."""
    chunks, offset = [], 0
    while chunk := os.pread(file.fileno(), 1 << 16, offset):
        chunks.append(chunk)
        offset += len(chunk)
    return b"".join(chunks).decode(errors="replace")


class Program:
    """The program started with a data directory of its own; killed at the latest on exit."""

    def __init__(self, binary, data_dir, args=(), env=None):
        self.output = tempfile.TemporaryFile()
        self.errors = tempfile.TemporaryFile()
        env = {key: value for key, value in
               dict(os.environ, MORVALE_DATA_DIR=data_dir, **(env or {})).items()
               if value is not None}  # None removes a variable
        self.process = subprocess.Popen([binary, *args], env=env, stdout=self.output,
                                        stderr=self.errors, start_new_session=True)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def stdout(self):
        return whole_text(self.output)

    def stderr(self):
        return whole_text(self.errors)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.running():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], check=True,
                          capture_output=True, text=True, timeout=10).stdout


def bus_name_of(pid):
    """The unique D-Bus name that the process holds, or None."""
    names = re.findall(r"':[0-9.]+'", gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                                            "/org/freedesktop/DBus", "--method",
                                            "org.freedesktop.DBus.ListNames"))
    for quoted in names:
        name = quoted.strip("'")
        try:
            owner = gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        except subprocess.CalledProcessError:
            continue  # gone meanwhile
        if int(re.findall(r"\d+", owner)[-1]) == pid:
            return name
    return None


class TrayMenu:
    """The tray icon's menu as a tray host sees it, over dbusmenu."""

    PATH = "/org/ayatana/NotificationItem/morvale/Menu"

    def __init__(self, pid):
        self.name = wait_for("the tray menu on the bus", lambda: self._exported(pid))

    def _exported(self, pid):
        name = bus_name_of(pid)
        if name is None:
            return None
        try:
            self._layout(name)
        except subprocess.CalledProcessError:
            return None
        return name

    def _layout(self, name):
        return gdbus("--dest", name, "--object-path", self.PATH, "--method",
                     "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label']")

    def items(self):
        """(item id, label) of the root's children, in menu order."""
        layout = self._layout(self.name)
        return [(int(i), label) for i, label in
                re.findall(r"<\((\d+), \{'label': <'([^']*)'>\}", layout)]

    def click(self, label, ends_program=False):
        """Clicks an item. An item that ends the program may end it before the call's reply
        leaves, so then a failed call is no failure of its own."""
        ids = [i for i, text in self.items() if text == label]
        assert ids, f"no tray item {label!r} in {self.items()}"
        try:
            gdbus("--dest", self.name, "--object-path", self.PATH, "--method",
                  "com.canonical.dbusmenu.Event", "--", str(ids[0]), "clicked", "<0>", "0")
        except subprocess.CalledProcessError:
            if not ends_program:
                raise


def quit_from_tray(menu, pid):
    """Quits through the tray menu and waits for the program to end. It may not be this test's
    child (WebKitWebDriver starts it), so a zombie counts as ended."""
    menu.click("Avsluta / Quit", ends_program=True)
    wait_for("the program to end", lambda: gone(pid))


def gone(pid):
    """Whether the process has ended: a zombie counts, as its parent may not be this test."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return "zombie" in f.read()
    except OSError:
        return True


def descendants(pid):
    """The processes below pid, as far as they are still there."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue  # a process may end while it is looked at
        for task in tasks:
            try:  # and a thread between the listing and the reading
                with open(f"/proc/{p}/task/{task}/children") as f:
                    children = [int(child) for child in f.read().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


def visible_windows(pid, name="Morvale"):
    """Ids of the mapped top-level windows of the process with this exact title."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                            f"^{re.escape(name)}$"], capture_output=True, text=True, timeout=10)
    return [int(w) for w in found.stdout.split()]


def window_geometry(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], check=True, capture_output=True,
                         text=True, timeout=10).stdout
    field = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), \
        field("Height")


def close_window(window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does (Xvfb has none)."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    display = xlib.XOpenDisplay(None)
    assert display, "cannot open the X display"
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """A WebKitWebDriver session that drives the program's own window."""

    def __init__(self, binary, data_dir, args=()):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=dict(os.environ, MORVALE_DATA_DIR=data_dir),
                                       start_new_session=True)
        self.session = None
        wait_for("WebKitWebDriver", self._ready)
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--test-automation", *args]}}}}
        self.session = self._call("POST", "/session", capabilities)["sessionId"]

    def _ready(self):
        try:
            return self._call("GET", "/status")["ready"]
        except (urllib.error.URLError, ConnectionError):
            return False

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=DEADLINE) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.read().decode()}") from None

    def call(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args):
        """Calls window.__MORVALE__.invoke in the page: ("ok", value) or ("error", reason)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__MORVALE__.invoke(arguments[0], arguments[1]).then("
            "  (value) => done(['ok', value]),"
            "  (reason) => done(['error', reason]));", command, args)

    def program_pid(self):
        """The program that the driver started (its only child)."""
        children = []
        for task in os.listdir(f"/proc/{self.driver.pid}/task"):
            with open(f"/proc/{self.driver.pid}/task/{task}/children") as f:
                children += [int(pid) for pid in f.read().split()]
        assert len(children) == 1, children
        return children[0]

    def close(self):
        try:
            if self.session is not None:
                self._call("DELETE", f"/session/{self.session}")
        finally:
            os.killpg(self.driver.pid, signal.SIGKILL)
            self.driver.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def page_settled(driver):
    """Waits until the page shows a snapshot: its loading screen is gone and a page is up."""
    wait_for("the page to settle", lambda: driver.execute(
        "return !document.querySelector('.loading-screen') &&"
        " !!document.querySelector('.page-wrap')"), step=0.1)


def open_page(driver, view):
    """Opens a page from the sidebar ("day", "insights", "clients", "settings")."""
    driver.execute("document.querySelector(`.nav-item[data-view=\"${arguments[0]}\"]`).click()",
                   view)
    wait_for(f"the {view} page", lambda: driver.execute(
        "return document.querySelector('.nav-item.active')?.dataset.view") == view)


def web_process(pid, other_than=()):
    """The pid of the program's web process (one not in `other_than`), once it has one."""
    def find():
        for p in descendants(pid):
            try:
                with open(f"/proc/{p}/comm") as f:
                    if f.read().strip() == "WebKitWebProces" and p not in other_than:
                        return p
            except OSError:
                pass  # a process may end while it is looked at
        return None
    return wait_for("the web process", find)


def press_keys(pid, *keys):
    """Real X key events into the program's window, as a user's keyboard sends them (xdotool
    key names: "1", "Tab", "Right", "Return"). The window takes the input focus first."""
    [window] = wait_for("the program's window", lambda: visible_windows(pid))[:1]
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=30)
