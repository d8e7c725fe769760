#!/usr/bin/python3
"""Start-up benchmark: time from exec to the page's load event, and the memory of every process
involved once the page is loaded, for the application, a bare WebKitGTK window and chromium --app.

Everything runs in a private desktop (Xvfb, a session bus, openbox) and talks to one loopback web
server, which serves the page at the application's compiled-in origin and notes when each launch's
page reports its load event. Each launch gets fresh HOME and XDG directories, so every program
starts from the same empty profile. Launches of the three programs are interleaved, so that load
from other work on the machine falls on all of them alike, in an order that turns each round; a
first round is run and discarded to warm the page cache.

Only the Python standard library is used (run it with /usr/bin/python3). Every process started
here is stopped here, by its id.
"""

import argparse
import ctypes
import http.server
import os
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tamlo start-up benchmark</title>
<style>
html, body {{ margin: 0; height: 100%; background: #1e3a8a; color: #fff; font: 32px sans-serif; }}
main {{ display: flex; height: 100%; align-items: center; justify-content: center; }}
</style></head>
<body><main><p>Tamlo start-up benchmark</p></main>
<script>
window.addEventListener('load', function () {{
  fetch('/loaded?token={token}', {{cache: 'no-store'}});
}});
</script>
</body></html>
"""

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    # WebKit and chromium leave helpers whose parents exit first; as subreaper they come back to
    # us, so that we can reap them instead of leaving zombies behind.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_children():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


# ---- processes --------------------------------------------------------------------------------


def read_stat(pid):
    """(name, state, ppid, pgrp, session) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    name = data[data.index("(") + 1:data.rindex(")")]
    fields = data[data.rindex(")") + 2:].split()
    return name, fields[0], int(fields[1]), int(fields[2]), int(fields[3])


def process_tree(leader, leader_reaped=False):
    """Every live process of the leader's session or process group, and every descendant. Once the
    leader has been reaped its id may belong to someone else, so it no longer counts itself."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat:
                table[int(entry)] = stat
    members = {pid for pid, (_, _, _, pgrp, sid) in table.items() if leader in (pgrp, sid)}
    if leader_reaped:
        members.discard(leader)
    else:
        members.add(leader)
    changed = True
    while changed:
        changed = False
        for pid, (_, _, ppid, _, _) in table.items():
            if ppid in members and pid not in members:
                members.add(pid)
                changed = True
    return {pid: table[pid][0] for pid in members if pid in table and table[pid][1] != "Z"}


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process and of the children it has reaped."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return 0.0
    fields = data[data.rindex(")") + 2:].split()
    return sum(int(v) for v in fields[11:15]) / CLOCK_TICKS


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


ENGINE_FILES = ("libwebkit2gtk-4.1.so", "/usr/lib/chromium/")


def outside_engine_processes(tree):
    """Processes outside the tree that map a web engine. PSS splits every shared page between all
    the processes that map it, so while such processes run the tree's PSS reads low."""
    count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in tree:
            continue
        try:
            with open(f"/proc/{entry}/maps") as f:
                if any(name in f.read() for name in ENGINE_FILES):
                    count += 1
        except OSError:
            pass
    return count


def stop_tree(proc):
    """Stops a launched program and everything it started, by id: SIGTERM to the leader first so
    that it can take its helpers down, then SIGKILL to whatever is left."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass
    for _ in range(50):
        left = process_tree(proc.pid, leader_reaped=proc.poll() is not None)
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
        reap_children()
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    reap_children()


# ---- the private desktop ----------------------------------------------------------------------


class Desktop:
    """Xvfb, a session bus and openbox in a temporary directory."""

    def __init__(self, workdir):
        self.dir = workdir
        self.procs = []
        try:
            self._start_all(workdir)
        except BaseException:
            self.close()  # a half-started desktop must not outlive the benchmark
            raise

    def _start_all(self, workdir):
        read_end, write_end = os.pipe()
        self.xvfb = self._start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            {"PATH": "/usr/bin:/bin"}, "xvfb", pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

        bus_socket = os.path.join(workdir, "bus")
        self.bus_address = "unix:path=" + bus_socket
        # Services that the bus activates (the accessibility bus) keep their files in here too.
        bus_home = os.path.join(workdir, "bus-home")
        os.makedirs(bus_home)
        self._start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + self.bus_address],
                    {"PATH": "/usr/bin:/bin", "HOME": bus_home, "XDG_RUNTIME_DIR": bus_home}, "bus")
        wait_until(lambda: os.path.exists(bus_socket), 30, "the session bus did not start")

        home = os.path.join(workdir, "wm-home")
        os.makedirs(home)
        self._start(["openbox", "--sm-disable"], self.env(home, os.path.join(workdir, "wm-runtime")), "openbox")
        wait_until(self._window_manager_ready, 30, "openbox did not start")

    def _start(self, argv, env, name, pass_fds=()):
        out = open(os.path.join(self.dir, name + ".log"), "wb")
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                pass_fds=pass_fds, start_new_session=True)
        out.close()
        self.procs.append(proc)
        return proc

    def _window_manager_ready(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env={"DISPLAY": self.display},
                             capture_output=True, text=True)
        return "window id" in out.stdout

    def env(self, home, runtime):
        for sub in ("", "/.local/share", "/.cache", "/.config"):
            os.makedirs(home + sub, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        return {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "HOME": home,
            "XDG_DATA_HOME": home + "/.local/share",
            "XDG_CACHE_HOME": home + "/.cache",
            "XDG_CONFIG_HOME": home + "/.config",
            "XDG_RUNTIME_DIR": runtime,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }

    def close(self):
        for proc in reversed(self.procs):
            stop_tree(proc)


def wait_until(predicate, timeout, message):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(message)
        time.sleep(0.02)


# ---- the page server --------------------------------------------------------------------------


class PageServer:
    """Serves the page at /app with the current launch's token and notes, per token, when the page
    was requested and when its load event was reported."""

    def __init__(self, host, port):
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)
        self.token = ""
        self.page_requested = {}
        self.loaded = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                now = time.monotonic()
                url = urllib.parse.urlsplit(self.path)
                if url.path in ("/app", "/app/"):
                    with server.lock:
                        token = server.token
                        server.page_requested.setdefault(token, now)
                    self._reply(200, "text/html; charset=utf-8", PAGE.format(token=token).encode())
                elif url.path == "/loaded":
                    token = urllib.parse.parse_qs(url.query).get("token", [""])[0]
                    with server.lock:
                        server.loaded.setdefault(token, now)
                        server.arrived.notify_all()
                    self._reply(204, None, b"")
                else:
                    self._reply(404, "text/plain", b"not found")

            def _reply(self, status, media_type, body):
                self.send_response(status)
                if media_type:
                    self.send_header("Content-Type", media_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        family = socket.AF_INET6 if ":" in host else socket.AF_INET

        class Server(http.server.ThreadingHTTPServer):
            address_family = family
            daemon_threads = True

        try:
            self.httpd = Server((host, port), Handler)
        except OSError as e:
            raise RuntimeError(f"cannot listen on {host}:{port} ({e.strerror}); is an end-to-end test "
                               "or another benchmark using it?") from e
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def new_token(self):
        with self.lock:
            self.token = secrets.token_hex(8)
            return self.token

    def wait_loaded(self, token, timeout):
        with self.lock:
            self.arrived.wait_for(lambda: token in self.loaded, timeout)
            return self.page_requested.get(token), self.loaded.get(token)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---- one launch -------------------------------------------------------------------------------


class Launch:
    def __init__(self, program, load_s, request_s, cpu_s, pss_kib, processes, outside):
        self.program = program
        self.outside = outside  # processes outside the tree that shared the engine's files
        self.load_s = load_s
        self.request_s = request_s
        self.cpu_s = cpu_s  # CPU time of the whole tree when the load was reported
        self.pss_kib = pss_kib
        self.processes = processes  # [(pid, name, pss_kib)]


def launch_once(program, desktop, server, workdir, settle_s, timeout_s):
    run_dir = tempfile.mkdtemp(prefix=program.key + "-", dir=workdir)
    home = os.path.join(run_dir, "home")
    env = desktop.env(home, os.path.join(run_dir, "runtime"))
    argv = program.argv(run_dir)
    token = server.new_token()
    log = open(os.path.join(run_dir, "output.log"), "wb")
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)
    log.close()
    try:
        requested, loaded = server.wait_loaded(token, timeout_s)
        if loaded is None:
            with open(os.path.join(run_dir, "output.log"), errors="replace") as f:
                output = f.read()[-2000:]
            status = proc.poll()
            raise RuntimeError(f"{program.name}: no load report within {timeout_s} s"
                               f"{'' if status is None else f' (exited with {status})'}; output:\n{output}")
        cpu = sum(cpu_seconds(pid) for pid in process_tree(proc.pid))
        time.sleep(settle_s)
        tree = process_tree(proc.pid)
        processes = [(pid, name, pss_kib(pid)) for pid, name in sorted(tree.items())]
        return Launch(program, loaded - start, requested - start, cpu, sum(p[2] for p in processes),
                      processes, outside_engine_processes(tree))
    finally:
        stop_tree(proc)
        shutil.rmtree(run_dir, ignore_errors=True)


class Program:
    def __init__(self, key, name, argv):
        self.key = key
        self.name = name
        self.argv = argv


def programs(args, url):
    chosen = [
        Program("app", "tamlo-desktop", lambda run_dir: [args.app]),
        Program("bare", "bare WebKitGTK window", lambda run_dir: [args.bare, url]),
    ]
    if args.chromium:
        chosen.append(Program("chromium", "chromium --app", lambda run_dir: [
            args.chromium, "--app=" + url, "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + os.path.join(run_dir, "chromium-profile"), "--window-size=1400,900"]))
    return chosen


# ---- report -----------------------------------------------------------------------------------


def spread(values, unit_format):
    return (f"{unit_format(statistics.median(values))} "
            f"[{unit_format(min(values))}-{unit_format(max(values))}]")


def seconds(v):
    return f"{v:.3f}"


def mib(kib):
    return f"{kib / 1024:.0f}"


def report(results, chosen, repetitions, loads):
    header = ("| program | launches | page loaded, s: median [min-max] | page requested, s: median "
              "| CPU until loaded, s: median | PSS with the page loaded, MiB: median [min-max] | processes |")
    print(header)
    print("|---|---|---|---|---|---|---|")
    for program in chosen:
        runs = results[program.key]
        counts = sorted({len(r.processes) for r in runs})
        print(f"| {program.name} | {len(runs)} | {spread([r.load_s for r in runs], seconds)} "
              f"| {seconds(statistics.median([r.request_s for r in runs]))} "
              f"| {seconds(statistics.median([r.cpu_s for r in runs]))} "
              f"| {spread([r.pss_kib for r in runs], mib)} | {'/'.join(map(str, counts))} |")
    print()

    app, bare = results["app"], results["bare"]
    time_ratio = statistics.median([r.load_s for r in app]) / statistics.median([r.load_s for r in bare])
    memory_delta = (statistics.median([r.pss_kib for r in app]) - statistics.median([r.pss_kib for r in bare])) / 1024
    time_ok = time_ratio <= 1.1
    memory_ok = memory_delta <= 20
    print(f"application / bare window, time: {time_ratio:.2f}x (goal <= 1.10x): {'met' if time_ok else 'NOT met'}")
    print(f"application - bare window, memory: {memory_delta:+.0f} MiB (goal <= +20 MiB): "
          f"{'met' if memory_ok else 'NOT met'}")
    cpu_ratio = statistics.median([r.cpu_s for r in app]) / statistics.median([r.cpu_s for r in bare])
    print(f"application / bare window, CPU time until loaded: {cpu_ratio:.2f}x "
          "(less sensitive than wall time to other work on the machine)")
    shared = sum(1 for runs in results.values() for r in runs if r.outside)
    if shared:
        print(f"WARNING: in {shared} launches, processes outside the benchmark mapped the web engine too, "
              "which lowers the PSS figures; rerun when no other web view runs")
    print(f"load average (1, 5, 15 min) before: {loads[0]}, after: {loads[1]}; "
          f"{os.cpu_count()} CPUs, {mem_total_gib():.1f} GiB memory")
    print()

    # One launch per program, the one closest to its median memory, broken down by process.
    for program in chosen:
        runs = results[program.key]
        median_pss = statistics.median([r.pss_kib for r in runs])
        sample = min(runs, key=lambda r: abs(r.pss_kib - median_pss))
        by_name = {}
        for _, name, kib in sample.processes:
            count, total = by_name.get(name, (0, 0))
            by_name[name] = (count + 1, total + kib)
        parts = ", ".join(f"{name}{f' x{count}' if count > 1 else ''} {mib(total)}"
                          for name, (count, total) in sorted(by_name.items(), key=lambda kv: -kv[1][1]))
        print(f"{program.name}, MiB by process: {parts}")
    return 0 if time_ok and memory_ok else 1


def write_csv(path, chosen, results):
    with open(path, "w") as f:
        f.write("program,launch,page_loaded_s,page_requested_s,cpu_until_loaded_s,pss_kib,processes,"
                "outside_engine_processes\n")
        for program in chosen:
            for n, r in enumerate(results[program.key], 1):
                f.write(f"{program.key},{n},{r.load_s:.4f},{r.request_s:.4f},{r.cpu_s:.2f},{r.pss_kib},"
                        f"{len(r.processes)},{r.outside}\n")


def mem_total_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024 / 1024
    return 0


def load_average():
    return ", ".join(f"{v:.2f}" for v in os.getloadavg())


# ---- main -------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="the tamlo-desktop binary")
    parser.add_argument("--bare", required=True, help="the bench-bare-window binary")
    parser.add_argument("--chromium", help="the chromium binary (left out when not given)")
    parser.add_argument("--origin", required=True, help="the application's compiled-in web origin (loopback)")
    parser.add_argument("--repetitions", type=int, default=9, help="measured launches per program")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds between the load report and the memory reading")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for one page load")
    parser.add_argument("--csv", help="also write every measured launch to this file")
    args = parser.parse_args()

    origin = urllib.parse.urlsplit(args.origin)
    if origin.scheme != "http" or origin.hostname not in ("127.0.0.1", "::1") or not origin.port:
        parser.error("the origin must be a plain-http loopback origin with a port, as the test preset has")
    url = args.origin.rstrip("/") + "/app"

    become_subreaper()
    workdir = tempfile.mkdtemp(prefix="tamlo-startup-bench-")
    server = desktop = None
    try:
        server = PageServer(origin.hostname, origin.port)
        desktop = Desktop(workdir)
        chosen = programs(args, url)
        loads = [load_average()]
        results = {p.key: [] for p in chosen}
        for round_number in range(args.repetitions + 1):
            # The order turns each round, so that no program always follows the same one.
            for program in chosen[round_number % len(chosen):] + chosen[:round_number % len(chosen)]:
                launch = launch_once(program, desktop, server, workdir, args.settle, args.timeout)
                if round_number > 0:  # the first round only warms the caches
                    results[program.key].append(launch)
            print(f"round {round_number}/{args.repetitions} done" + (" (warm-up)" if round_number == 0 else ""),
                  file=sys.stderr)
        loads.append(load_average())
        if args.csv:
            write_csv(args.csv, chosen, results)
        print(f"Start-up of {url}, {args.repetitions} launches per program after one warm-up round, "
              f"memory read {args.settle:g} s after the load report.\n")
        return report(results, chosen, args.repetitions, loads)
    except RuntimeError as e:
        print(f"startup benchmark: {e}", file=sys.stderr)
        return 2
    finally:
        if desktop:
            desktop.close()
        if server:
            server.close()
        reap_children()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
