# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""Debian's Chromium, headless, driven over the DevTools protocol on
--remote-debugging-pipe, with the Python standard library alone: no browser
is downloaded, nothing but the page is reached.

  with Browser(profile_dir) as b:
      page = b.open_page(url)
      page.evaluate("1 + 1")
"""
import base64
import json
import os
import queue
import shutil
import subprocess
import threading
import time

# Flags that keep the browser from reaching anything on its own.
QUIET_FLAGS = [
    "--headless=new",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-quic",
    "--disable-default-apps",
    "--disable-extensions",
    "--no-default-browser-check",
    "--disable-features=Translate,MediaRouter,OptimizationHints",
    "--metrics-recording-only",
    "--password-store=basic",
    "--use-mock-keychain",
    "--window-size=1100,800",
]


def find_chromium():
    """The browser: $CHROMIUM, else chromium on PATH, else Debian's path."""
    for candidate in (os.environ.get("CHROMIUM"), shutil.which("chromium"), "/usr/bin/chromium"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


class ProtocolError(Exception):
    pass


class Browser:
    def __init__(self, profile_dir, chromium=None, env=None):
        self.profile_dir = profile_dir
        self.chromium = chromium or find_chromium()
        self.env = env
        self.next_id = 0
        self.replies = {}
        self.events = []           # every event, in order: (session, method, params)
        self.lock = threading.Condition()
        self.proc = None
        # The browser's own messages, where TOL_CHROMIUM_LOG names a file for them.
        self.log = open(os.environ["TOL_CHROMIUM_LOG"], "a") if os.environ.get("TOL_CHROMIUM_LOG") else subprocess.DEVNULL

    def __enter__(self):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        args = [self.chromium, "--remote-debugging-pipe", f"--user-data-dir={self.profile_dir}", *QUIET_FLAGS]
        # The sandbox needs a user without root's rights; as root it cannot start.
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")

        def pipes():
            # The browser reads commands from descriptor 3 and writes to 4. A
            # pipe may already be 3, where dup2 does nothing and the pipe would
            # stay close-on-exec: both are made inheritable.
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        self.proc = subprocess.Popen(args, preexec_fn=pipes, close_fds=False, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.out = os.fdopen(to_browser_w, "wb", buffering=0)
        self.inp = os.fdopen(from_browser_r, "rb", buffering=0)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        return self

    def __exit__(self, *exc):
        try:
            self.call("Browser.close", timeout=10)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()

    def _read(self):
        buffer = b""
        while True:
            chunk = self.inp.read(1 << 16)
            if not chunk:
                break
            buffer += chunk
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                m = json.loads(message)
                with self.lock:
                    if "id" in m:
                        self.replies[m["id"]] = m
                    else:
                        self.events.append((m.get("sessionId"), m["method"], m.get("params", {})))
                    self.lock.notify_all()
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def send(self, method, params=None, session=None):
        with self.lock:
            self.next_id += 1
            mid = self.next_id
        message = {"id": mid, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.out.write(json.dumps(message).encode() + b"\0")
        return mid

    def call(self, method, params=None, session=None, timeout=30):
        mid = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        with self.lock:
            while mid not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0 or getattr(self, "closed", False):
                    raise ProtocolError(f"{method}: no reply")
                self.lock.wait(left)
            reply = self.replies.pop(mid)
        if "error" in reply:
            raise ProtocolError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def wait_event(self, predicate, timeout=30, start=0):
        """The first event from index `start` on that predicate(session, method, params) takes."""
        deadline = time.monotonic() + timeout
        with self.lock:
            i = start
            while True:
                while i < len(self.events):
                    if predicate(*self.events[i]):
                        return self.events[i]
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProtocolError("no such event in time")
                self.lock.wait(left)

    def event_count(self):
        with self.lock:
            return len(self.events)

    def open_page(self, url, download_dir=None):
        if download_dir:
            self.call("Browser.setDownloadBehavior",
                      {"behavior": "allowAndName", "downloadPath": download_dir, "eventsEnabled": True})
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session, target)
        page.navigate(url)
        return page


class Page:
    def __init__(self, browser, session, target):
        self.b = browser
        self.session = session
        self.target = target
        self.sessions = {session}  # the page's and its Workers'
        self.loaded_at = None      # the event index at which the page had loaded
        self.call("Page.enable")
        self.call("Network.enable")
        self.call("Runtime.enable")
        # A Worker's own requests are reported on its own session.
        self.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True})

    def call(self, method, params=None, timeout=30):
        return self.b.call(method, params, self.session, timeout)

    def close(self):
        self.b.call("Target.closeTarget", {"targetId": self.target})

    def navigate(self, url):
        start = self.b.event_count()
        self.call("Page.navigate", {"url": url})
        self.b.wait_event(lambda s, m, p: s == self.session and m == "Page.loadEventFired", start=start)
        self.loaded_at = self.b.event_count()

    def attach_workers(self):
        """Network events of the Workers attached so far."""
        for s, m, p in list(self.b.events):
            if m == "Target.attachedToTarget" and s == self.session:
                child = p["sessionId"]
                if child not in self.sessions:
                    self.sessions.add(child)
                    try:
                        self.b.call("Network.enable", None, child)
                    except ProtocolError:
                        pass

    def requests_after_load(self):
        """The requests the page or its Workers made after it had loaded."""
        with self.b.lock:
            events = self.b.events[self.loaded_at:]
        sessions = self.sessions | {p["sessionId"] for s, m, p in self.b.events
                                    if m == "Target.attachedToTarget" and s == self.session}
        return [p["request"]["url"] for s, m, p in events
                if m == "Network.requestWillBeSent" and s in sessions]

    def evaluate(self, expression, timeout=30):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True,
                                           "userGesture": True}, timeout)
        if "exceptionDetails" in r:
            raise ProtocolError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait_for(self, expression, timeout=60, interval=0.01):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise ProtocolError(f"timed out waiting for {expression}")
            time.sleep(interval)

    def set_file(self, path, selector='input[type="file"]'):
        root = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.call("DOM.setFileInputFiles", {"files": [path], "nodeId": node})

    def drop_file(self, path, element_expression):
        """Drags a file from outside the page onto the element and drops it there."""
        x, y = self.evaluate(f"(e => {{ const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }})"
                             f"({element_expression})")
        data = {"items": [], "files": [path], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.call("Input.dispatchDragEvent", {"type": kind, "x": x, "y": y, "data": data})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True}, timeout=60)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def click(self, element_expression):
        """Clicks the element as a person does, with the mouse: a real input event."""
        rect = self.evaluate(f"(e => {{ e.scrollIntoView({{block: 'center'}}); const r = e.getBoundingClientRect();"
                             f" return [r.x + r.width / 2, r.y + r.height / 2]; }})({element_expression})")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": rect[0], "y": rect[1], "button": "left", "clickCount": 1})

    def download(self, element_expression, timeout=120):
        """Clicks the element, and waits for the download it starts: (suggested name, guid,
        the name of its bytes in the download folder)."""
        start = self.b.event_count()
        self.click(element_expression)
        _, _, begin = self.b.wait_event(lambda s, m, p: m == "Browser.downloadWillBegin", timeout, start)
        guid = begin["guid"]
        _, _, done = self.b.wait_event(
            lambda s, m, p: m == "Browser.downloadProgress" and p["guid"] == guid and p["state"] != "inProgress",
            timeout, start)
        if done["state"] != "completed":
            raise ProtocolError(f"download {begin['suggestedFilename']}: {done['state']}")
        return begin["suggestedFilename"], guid
