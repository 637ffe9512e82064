#!/usr/bin/env bash
# Window smoke test: the real desktop window under Xvfb, driven by WebKitWebDriver.
# Opens `quillmere --automation`, checks the window's size and title, waits for the page
# to render, clicks a button (the placeholder's own, and one added to any page) and waits
# for the answers that come through the server, checks that web and mail links (and
# window.open) go to the default application, drags a file onto the window and waits for
# the page's drop event, saves a screenshot and closes the window; then starts again and checks that the
# saved size and place are restored and the page's local storage survived.
#   window_smoke.sh /path/to/quillmere [SCREENSHOT_DIR]
# Exits 77 (skipped) when Xvfb or WebKitWebDriver is not installed.
set -euo pipefail

bin="$(realpath "${1:?usage: window_smoke.sh /path/to/quillmere [SCREENSHOT_DIR]}")"
shots="${2:-$(dirname "$bin")/window-smoke}"

for tool in Xvfb WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (apt-get install xvfb webkit2gtk-driver)"
    exit 77
  fi
done

work="$(mktemp -d)"
xvfb_pid=""
driver_pid=""
cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  # The web view's helper processes may still be writing their caches for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" || true; }
}
trap cleanup EXIT

mkdir -p "$work/home" "$shots"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
export XDG_CONFIG_HOME="$work/home/config"

# A stand-in default application for web, mail and phone links: it notes what it was given.
opened="$work/opened.txt"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\necho "$1" >> "%s"\n' "$opened" >"$work/opener.sh"
chmod +x "$work/opener.sh"
cat >"$XDG_DATA_HOME/applications/qlm-smoke-opener.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Smoke opener
Exec=$work/opener.sh %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
EOF
{
  echo "[Default Applications]"
  for s in https http mailto tel; do echo "x-scheme-handler/$s=qlm-smoke-opener.desktop"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"
export QLM_CREDENTIAL_STORE=memory NO_COLOR=1
unset WAYLAND_DISPLAY

# Xvfb picks a free display number and writes it to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
WebKitWebDriver --port="$port" --replace-on-new-session >"$work/driver.log" 2>&1 &
driver_pid=$!

app_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
state="$XDG_DATA_HOME/com.tarnholt.quillmere/.window-state.json"

dropped="$work/dropped chapter.txt"
echo "Chapter one" >"$dropped"

python3 - "$port" "$bin" "$shots/window.png" "$app_port" "$state" "$opened" "$dropped" \
  "$(dirname "$0")/drag_file.py" <<'PY'
import base64, json, os, socket, subprocess, sys, time, urllib.error, urllib.request

port, binary, shot, app_port, state_file, opened, dropped, drag_helper = sys.argv[1:9]
base = f"http://127.0.0.1:{port}"

def call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.load(r)["value"]
    except urllib.error.HTTPError as e:
        raise SystemExit(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

def wait_until(what, fn, seconds=30):
    end = time.time() + seconds
    last = None
    while time.time() < end:
        last = fn()
        if last:
            return last
        time.sleep(0.2)
    raise SystemExit(f"timed out waiting for {what} (last: {last!r})")

for _ in range(100):
    try:
        urllib.request.urlopen(base + "/status", timeout=2)
        break
    except Exception:
        time.sleep(0.1)

def session(check):
    # The same port in both runs: the page's storage belongs to its origin.
    caps = {"capabilities": {"alwaysMatch": {
        "browserName": "quillmere",
        "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", "--port", app_port]},
    }}}
    s = "/session/" + call("POST", "/session", caps)["sessionId"]
    try:
        check(s)
    finally:
        # Closing the session closes the window ("no such window" afterwards is fine).
        try:
            call("DELETE", s)
        except SystemExit:
            pass
    wait_until("the program to end", lambda: not listening(int(app_port)))

def listening(p):
    try:
        socket.create_connection(("127.0.0.1", p), timeout=1).close()
        return True
    except OSError:
        return False

def text_of(s, css):
    el = call("POST", s + "/element", {"using": "css selector", "value": css})
    return call("GET", f"{s}/element/{next(iter(el.values()))}/text")

def execute(s, script):
    return call("POST", s + "/execute/sync", {"script": script, "args": []})

# A button added to whatever page is embedded (the placeholder or the real front end),
# answered through the server with the page's own cookie.
PROBE = """
const b = document.createElement('button');
b.id = 'qlm-smoke'; b.textContent = 'Smoke';
b.style = 'position:fixed;right:12px;bottom:12px;z-index:2147483647';
b.addEventListener('click', async () => {
  const r = await fetch('/invoke/get_settings', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'});
  b.dataset.answer = r.status + ' ' + (await r.json()).sidecar_port;
});
document.body.appendChild(b);
return 1;
"""

def click(s, css):
    el = call("POST", s + "/element", {"using": "css selector", "value": css})
    eid = next(iter(el.values()))
    call("POST", f"{s}/element/{eid}/click", {})
    return eid

def first_run(s):
    rect = call("GET", s + "/window/rect")
    print("window rect:", rect)
    if (rect["width"], rect["height"]) != (1280, 860):
        raise SystemExit(f"window is {rect['width']}x{rect['height']}, expected 1280x860")
    wait_until("the page title", lambda: call("GET", s + "/title") == "Quillmere")
    wait_until("the page to render", lambda: execute(s, "return document.body.innerText.trim().length > 0;"))
    if execute(s, "return !!document.getElementById('ask');"):
        # The placeholder page: its own button asks the server again.
        wait_until("the first answer", lambda: text_of(s, "#status") == "Answered 1 time.")
        print("placeholder answer:", text_of(s, "#projects"))
        click(s, "#ask")
        wait_until("the answer to the click", lambda: text_of(s, "#status") == "Answered 2 times.")
    execute(s, PROBE)
    eid = click(s, "#qlm-smoke")
    answer = wait_until("the probe's answer",
                        lambda: call("GET", f"{s}/element/{eid}/attribute/data-answer"))
    if answer != "200 18765":
        raise SystemExit(f"the probe got {answer!r}")
    # Links that leave the window go to the default application: a "_blank" mail link (the
    # shell plugin's page script) and window.open from a click; a file link does not.
    execute(s, """
      const add = (html) => { const d = document.createElement('div'); d.innerHTML = html; document.body.prepend(d); };
      add('<a id="mail" href="mailto:someone@example.com" target="_blank">mail</a>');
      add('<a id="file" href="file:///etc/hostname" target="_blank">file</a>');
      add('<button id="popup">popup</button>');
      document.getElementById('popup').addEventListener('click', () => window.open('https://example.com/rules'));
      return 1;""")
    for css in ("#mail", "#file", "#popup"):
        click(s, css)
    def opened_lines():
        return sorted(open(opened).read().split()) if os.path.exists(opened) else []
    got = wait_until("the default application", lambda: opened_lines() if len(opened_lines()) >= 2 else None)
    time.sleep(0.5)  # a wrongly routed file link would show up by now
    got = opened_lines()
    if got != ["https://example.com/rules", "mailto:someone@example.com"]:
        raise SystemExit(f"links opened outside: {got}")
    if not call("GET", s + "/url").startswith("http://127.0.0.1:"):
        raise SystemExit("a link replaced the page")
    execute(s, "document.querySelectorAll('#mail,#file,#popup').forEach((e) => e.parentElement.remove()); return 1;")

    # A file dropped on the window reaches the page as "file-drop" with its path, and
    # does not replace the page.
    if subprocess.run(["/usr/bin/python3", "-c", "import gi"], capture_output=True).returncode == 0:
        execute(s, """window.__drops = [];
          new EventSource('/events').addEventListener('file-drop', (e) => window.__drops.push(JSON.parse(e.data)));
          return 1;""")
        time.sleep(0.5)
        drag = subprocess.run(["/usr/bin/python3", drag_helper, dropped, "600", "400"], capture_output=True, text=True)
        if drag.returncode != 0:
            raise SystemExit(f"the drag did not finish: {drag.stdout} {drag.stderr}")
        drops = wait_until("the drop event", lambda: execute(s, "return window.__drops;"))
        if drops != [{"paths": [dropped]}]:
            raise SystemExit(f"drop events: {drops}")
        if not call("GET", s + "/url").startswith("http://127.0.0.1:"):
            raise SystemExit("the dropped file replaced the page")
        print("dropped:", drops)
    else:
        print("SKIP drop check: /usr/bin/python3 has no gi (apt-get install python3-gi)")

    execute(s, "localStorage.setItem('smoke', 'kept'); return 1;")
    # The screen lags the page a little under Xvfb.
    time.sleep(1)
    png = base64.b64decode(call("GET", s + "/screenshot"))
    with open(shot, "wb") as f:
        f.write(png)
    print("screenshot:", shot, len(png), "bytes")

session(first_run)
saved = json.load(open(state_file))["main"]
print("saved state:", saved)
if (saved["width"], saved["height"]) != (1280, 860):
    raise SystemExit(f"saved size {saved['width']}x{saved['height']}")

# The next start restores a changed size and place, and the page's storage survived.
saved.update(width=1500, height=950, x=40, y=30)
json.dump({"main": saved}, open(state_file, "w"))

def second_run(s):
    rect = call("GET", s + "/window/rect")
    print("restored rect:", rect)
    if (rect["width"], rect["height"], rect["x"], rect["y"]) != (1500, 950, 40, 30):
        raise SystemExit(f"window restored as {rect}")
    wait_until("the page", lambda: call("GET", s + "/title") == "Quillmere")
    kept = execute(s, "return localStorage.getItem('smoke');")
    if kept != "kept":
        raise SystemExit(f"local storage lost: {kept!r}")
    # The window does not shrink below its minimum size.
    call("POST", s + "/window/rect", {"width": 600, "height": 400})
    small = call("GET", s + "/window/rect")
    print("after asking for 600x400:", small)
    if (small["width"], small["height"]) != (960, 640):
        raise SystemExit(f"window shrank to {small['width']}x{small['height']}")

session(second_run)
PY
echo "window smoke: ok"
