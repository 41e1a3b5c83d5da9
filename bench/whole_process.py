#!/usr/bin/env python3
"""Whole runs of webrelay against their floor, and its peak memory.

Runs inside a private mount namespace with a tmpfs on /tmp (the real /tmp is
never touched), with `firefox` and `fernwatchviewer` standing for `true`, and
prints medians over repeated runs and their ratios:

  no_viewer       webrelay URL, no viewer, no whitelist, empty /tmp
  whitelist_empty the same with an empty individual whitelist
  whitelist_100k  the same with a 100,000-entry individual whitelist (no match)
  busy_tmp        a /tmp of 10,000 unrelated entries and one live viewer
  no_viewer_bus   no_viewer with a session bus (dbus-daemon) in the environment:
                  a run that opens its link opens no bus connection, so it
                  costs what no_viewer costs
  lost, lost_bus, lost_service
                  a lost link (no fernwatchviewer), without a bus, with a bus
                  but no notification service, and with the tests'
                  notification service: what telling the desktop costs

The floor of a run is bench/webrelay_floor in the same /tmp: the socket
search of webrelay run alone, exactly as webrelay runs it, then `true` started the
way webrelay starts a program. Nothing else is in it. The run with the
100,000-entry list is set against the floor plus the cost of checking that
list in the library benchmark (bench/webrelay_bench). Peak memory is the
program's own (VmHWM at its exit), with 1,000 and 100,000 entries against
the empty list.

Needs root, or unprivileged user namespaces.

Each ratio is printed with its spread (half the width between the ratio of
the quartiles that favour it most and least): a ratio over its target by
less than its spread is "noisy", the machine was too busy to tell; only a
miss larger than the spread is "MISSED".

Usage: bench/whole_process.py [--build build/bench] [--runs 41]
"""

import argparse
import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

NS_MARK = "WEBRELAY_BENCH_NAMESPACE"
URL = "https://www.unlisted-site.test/some/path/page.html?q=42&lang=en"
PR_SET_CHILD_SUBREAPER = 36


def die(message):
    print(f"whole_process: {message}", file=sys.stderr)
    sys.exit(1)


def enter_namespace(argv):
    """Re-runs this script in a private mount namespace."""
    base = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        base[1:1] = ["--user", "--map-root-user"]
    env = dict(os.environ, **{NS_MARK: "1"})
    os.execvpe(base[0], base + [sys.executable, os.path.abspath(__file__)] + argv, env)


def mount_tmpfs(target, mode):
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"mode={mode}", "tmpfs", target], check=True)


MS_BIND = 4096
MS_REC = 16384


def fresh_tmp(kept):
    """A fresh tmpfs on /tmp, with the entries of the real /tmp that hold the
    paths in kept bound back at their own paths: a checkout cloned into a
    mktemp -d folder would otherwise vanish under the new /tmp. The entries
    are reached through descriptors opened before the mount. Returns the
    entries kept."""
    entries = {"/tmp/" + path[len("/tmp/"):].split("/")[0]
               for path in kept if path.startswith("/tmp/")}
    held = {entry: os.open(entry, os.O_PATH | os.O_DIRECTORY) for entry in entries}
    mount_tmpfs("/tmp", "1777")
    libc = ctypes.CDLL(None, use_errno=True)
    for entry, fd in held.items():
        os.mkdir(entry, 0o700)
        if libc.mount(f"/proc/self/fd/{fd}".encode(), entry.encode(), None,
                      MS_BIND | MS_REC, None) != 0:
            die(f"cannot keep {entry} under the private /tmp: "
                f"{os.strerror(ctypes.get_errno())}")
        os.close(fd)
    return set(held)


def generated_entry(i):
    """The kinds of entry of the library benchmark, none matching URL."""
    n = str(i)
    kind = i % 5
    if kind == 0:
        return f"host{n}.example{i % 97}.com"
    if kind == 1:
        return f"*.domain{n}.org"
    if kind == 2:
        return f"intranet{n}.corp.local/*"
    if kind == 3:
        return f"*.cdn{n}.*.net/*"
    return f"portal{n}.example.com/app/*/view"


def write_whitelist(home, entries):
    os.makedirs(os.path.join(home, ".vnc"), exist_ok=True)
    with open(os.path.join(home, ".vnc", "URL_Whitelist.txt"), "w") as f:
        for i in range(entries):
            f.write(generated_entry(i) + "\n")


def clear_tmp(kept):
    """Removes what the cases put in /tmp; never the entries bound back."""
    for name in os.listdir("/tmp"):
        path = os.path.join("/tmp", name)
        if path in kept:
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def fill_tmp(entries):
    """entries unrelated entries: files spread over 100 directories."""
    per_dir = entries // 100
    for d in range(100):
        directory = f"/tmp/session-{d:03}"
        os.mkdir(directory)
        for f in range(per_dir - 1):  # the directory itself is an entry
            with open(f"{directory}/file-{f:04}.dat", "w") as out:
                out.write("x")


VIEWER = r"""
import os, socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(64)
os.write(1, b"ready\n")
while True:
    conn, _ = server.accept()
    while conn.recv(65536):
        pass
    conn.close()
"""


def start_viewer(path):
    viewer = subprocess.Popen([sys.executable, "-c", VIEWER, path], stdout=subprocess.PIPE)
    if viewer.stdout.readline() != b"ready\n":
        die("the test viewer did not start")
    return viewer


class Runner:
    def __init__(self, env):
        self.env = env
        self.devnull = os.open("/dev/null", os.O_WRONLY)

    def run(self, argv, expected_status=0):
        """(wall seconds, CPU seconds) of one run; the CPU time includes the
        children that the run itself waited for (the search's processes)."""
        reap_orphans()
        actions = [(os.POSIX_SPAWN_DUP2, self.devnull, 1), (os.POSIX_SPAWN_DUP2, self.devnull, 2)]
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, self.env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != expected_status:
            die(f"{argv} ended with status {status}")
        return wall, usage.ru_utime + usage.ru_stime

    def peak(self, argv, probe, report):
        """The program's own peak resident memory in KiB, reported by the
        preloaded probe. (The rusage of wait4 would also hold the search's
        processes, and a spawn from this interpreter its size.)"""
        env = dict(self.env, LD_PRELOAD=probe, WEBRELAY_PEAK_FILE=report)
        reap_orphans()
        actions = [(os.POSIX_SPAWN_DUP2, self.devnull, 1)]
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
        _, status, _ = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            die(f"{argv} ended with status {status}")
        with open(report) as f:
            peak = int(f.read())
        os.unlink(report)
        return peak


DBUS_DAEMON = "/usr/bin/dbus-daemon"


def start_bus(folder):
    """A dbus-daemon of the bench's own, without service directories (the
    machine's notification daemon is never started on demand). Returns the
    process and its address."""
    os.makedirs(folder, exist_ok=True)
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write("<busconfig><type>session</type>"
                f"<listen>unix:path={folder}/socket</listen><auth>EXTERNAL</auth>"
                '<policy context="default"><allow user="*"/><allow own="*"/>'
                '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                '</policy></busconfig>\n')
    daemon = subprocess.Popen([DBUS_DAEMON, f"--config-file={config}", "--nofork", "--nopidfile",
                               "--print-address"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    address = daemon.stdout.readline().decode().strip()
    if not address:
        die("dbus-daemon did not start")
    return daemon, address


def start_notification_service(server, address, records):
    os.makedirs(records, exist_ok=True)
    service = subprocess.Popen([server, records, "answer"],
                               env={"DBUS_SESSION_BUS_ADDRESS": address})
    deadline = time.monotonic() + 10
    while not os.path.exists(os.path.join(records, "ready")):
        if time.monotonic() > deadline:
            die("the notification service did not start")
        time.sleep(0.01)
    return service


def connections_to(runner, argv, runs, path):
    """How many connections runs of argv make to a listener at path, named
    as the session bus."""
    import socket
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    listener.setblocking(False)
    probe = Runner(dict(runner.env, DBUS_SESSION_BUS_ADDRESS=f"unix:path={path}"))
    for _ in range(runs):
        probe.run(argv)
    count = 0
    while True:
        try:
            connection, _ = listener.accept()
        except BlockingIOError:
            break
        connection.close()
        count += 1
    listener.close()
    os.unlink(path)
    return count


def reap_orphans():
    # Programs that webrelay starts detached come to us (child subreaper).
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def medians(sample):
    return tuple(statistics.median(s[i] for s in sample) for i in range(2))


def quartiles(values):
    """The first and third quartile; the extremes for fewer than 4 values."""
    if len(values) < 4:
        return min(values), max(values)
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def ratio_spread(numerators, denominators, offset=0.0):
    """Half the width between the least and the most favourable ratio of the
    quartiles of numerator and denominator (+ offset)."""
    low_n, high_n = quartiles(numerators)
    low_d, high_d = quartiles(denominators)
    return (high_n / (low_d + offset) - low_n / (high_d + offset)) / 2


def verdict(ratio, target, spread):
    if ratio <= target:
        return "ok"
    return "noisy" if ratio - target <= spread else "MISSED"


def matching_cost_100k(bench):
    """(wall, CPU) seconds of one check of the 100,000-entry list, from the
    library benchmark (its median of 5)."""
    out = "/tmp/bench-match.json"
    subprocess.run([bench, "--benchmark_filter=BM_WhitelistCheck/100000$",
                    "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
                    f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        report = json.load(f)
    os.unlink(out)
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            assert b["time_unit"] == "ms"
            return b["real_time"] / 1000.0, b["cpu_time"] / 1000.0
    die("no median in the benchmark's report")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/bench", help="the bench preset's build tree")
    parser.add_argument("--runs", type=int, default=41, help="runs of each case (default 41)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    webrelay = os.path.join(build, "redirector", "webrelay")
    floor = os.path.join(build, "bench", "webrelay_floor")
    bench = os.path.join(build, "bench", "webrelay_bench")
    probe = os.path.join(build, "bench", "libwebrelay_peak_probe.so")
    server = os.path.join(build, "bench", "webrelay_notification_server")
    for program in (webrelay, floor, bench, probe, server):
        if not os.access(program, os.X_OK):
            die(f"{program} is missing: cmake --workflow --preset bench")

    if os.environ.get(NS_MARK) != "1":
        enter_namespace(sys.argv[1:])

    # From here on: a private mount namespace. /tmp is a fresh tmpfs; the
    # fake programs and the home directory live on a second one in the build
    # tree, so that /tmp holds only what a case puts there.
    kept = fresh_tmp([build, os.path.abspath(__file__), os.getcwd()])
    if os.path.isdir("/etc/webrelay"):
        mount_tmpfs("/etc/webrelay", "0755")  # the common list is absent
    scratch = os.path.join(build, "bench", "whole_process")
    os.makedirs(scratch, exist_ok=True)
    mount_tmpfs(scratch, "0755")
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    fake_bin = os.path.join(scratch, "bin")
    os.mkdir(fake_bin)
    true = shutil.which("true")
    for name in ("firefox", "fernwatchviewer"):
        os.symlink(true, os.path.join(fake_bin, name))
    home_none = os.path.join(scratch, "home-none")
    home_empty = os.path.join(scratch, "home-empty")
    home_1k = os.path.join(scratch, "home-1k")
    home_100k = os.path.join(scratch, "home-100k")
    os.mkdir(home_none)
    write_whitelist(home_empty, 0)
    write_whitelist(home_1k, 1_000)
    write_whitelist(home_100k, 100_000)

    path = fake_bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")
    env = {"PATH": path, "HOME": home_none, "LANG": "C"}
    runner = Runner(env)
    run_webrelay = [webrelay, URL]
    run_floor = [floor]

    def env_with_home(home):
        return Runner(dict(env, HOME=home))

    # Cases of the empty /tmp. Each case is a (name, argv) run by its own
    # runner; the runners differ only in HOME.
    runners = {"no_viewer": runner, "whitelist_100k": env_with_home(home_100k),
               "whitelist_empty": env_with_home(home_empty), "floor_empty_tmp": runner}
    cases = [("no_viewer", run_webrelay), ("whitelist_100k", run_webrelay),
             ("whitelist_empty", run_webrelay), ("floor_empty_tmp", run_floor)]

    # Round robin, so that a burst of load on the machine falls on every case
    # alike.
    results = {}
    for _ in range(args.runs):
        for name, argv in cases:
            results.setdefault(name, []).append(runners[name].run(argv))

    report = os.path.join(scratch, "peak")
    runners["whitelist_1k"] = env_with_home(home_1k)
    peak_samples = {name: [runners[name].peak(argv, probe, report) for _ in range(5)]
                    for name, argv in cases + [("whitelist_1k", run_webrelay)]}
    peaks = {name: statistics.median(sample) for name, sample in peak_samples.items()}

    # A busy /tmp with one live viewer.
    fill_tmp(10_000)
    viewer = start_viewer("/tmp/.webrelay-bench-viewer")
    try:
        for _ in range(args.runs):
            for name, argv in (("busy_tmp", run_webrelay), ("floor_busy_tmp", run_floor)):
                results.setdefault(name, []).append(runner.run(argv))
    finally:
        viewer.kill()
        viewer.wait()
    clear_tmp(kept)

    # A session bus in the environment: runs that open their link, and runs
    # that lose it without a bus, with a bus alone, and with a service.
    bus_cases = os.access(DBUS_DAEMON, os.X_OK)
    if bus_cases:
        lost_bin = os.path.join(scratch, "bin-lost")
        os.mkdir(lost_bin)
        os.symlink(true, os.path.join(lost_bin, "firefox"))
        lost_env = dict(env, PATH=lost_bin)
        processes = []
        try:
            daemon, address = start_bus("/tmp/bench-bus")
            processes.append(daemon)
            service_daemon, service_address = start_bus("/tmp/bench-bus-service")
            processes.append(service_daemon)
            processes.append(start_notification_service(server, service_address,
                                                        os.path.join(scratch, "notifications")))
        except BaseException:
            for process in processes:
                process.kill()
            raise
        bus_runners = {
            "no_viewer": runner,
            "no_viewer_bus": Runner(dict(env, DBUS_SESSION_BUS_ADDRESS=address)),
            "lost": Runner(lost_env),
            "lost_bus": Runner(dict(lost_env, DBUS_SESSION_BUS_ADDRESS=address)),
            "lost_service": Runner(dict(lost_env, DBUS_SESSION_BUS_ADDRESS=service_address)),
        }
        bus_results = {name: [] for name in bus_runners}
        try:
            for _ in range(args.runs):
                for name, case_runner in bus_runners.items():
                    status = 1 if name.startswith("lost") else 0
                    bus_results[name].append(case_runner.run(run_webrelay, status))
            told = len([n for n in os.listdir(os.path.join(scratch, "notifications"))
                        if n.startswith("call-")])
        finally:
            for process in processes:
                process.kill()
                process.wait()
        success_connections = connections_to(runner, run_webrelay, args.runs,
                                             "/tmp/bench-bus-listener")
    clear_tmp(kept)
    match = matching_cost_100k(bench)
    reap_orphans()

    m = {name: medians(sample) for name, sample in results.items()}
    print(f"Medians of {args.runs} runs each, in ms (CPU includes the search's processes); "
          "peak: the program's own peak resident memory")
    print(f"  {'case':<18}{'wall':>9}{'CPU':>9}{'peak KiB':>10}")
    for name in ("floor_empty_tmp", "no_viewer", "whitelist_empty", "whitelist_100k",
                 "floor_busy_tmp", "busy_tmp"):
        wall, cpu = m[name]
        peak = f"{peaks[name]:10.0f}" if name in peaks else ""
        print(f"  {name:<18}{wall * 1000:9.2f}{cpu * 1000:9.2f}{peak}")

    def column(name, i):
        return [sample[i] for sample in results[name]]

    print("\nRuns against their floor; target <= 1.25")
    for name, floor_name in (("no_viewer", "floor_empty_tmp"), ("busy_tmp", "floor_busy_tmp")):
        for i, what in ((0, "wall"), (1, "CPU")):
            ratio = m[name][i] / m[floor_name][i]
            spread = ratio_spread(column(name, i), column(floor_name, i))
            print(f"  {name:<15} / {floor_name:<16} {what:<5}{ratio:7.2f} +-{spread:5.2f}  "
                  f"{verdict(ratio, 1.25, spread)}")

    print("\n100,000-entry whitelist against floor + matching cost of benchmark 1 "
          f"({match[0] * 1000:.2f} ms wall, {match[1] * 1000:.2f} ms CPU); target <= 1.00")
    for i, what in ((0, "wall"), (1, "CPU")):
        bound = m["floor_empty_tmp"][i] + match[i]
        ratio = m["whitelist_100k"][i] / bound
        spread = ratio_spread(column("whitelist_100k", i), column("floor_empty_tmp", i), match[i])
        print(f"  whitelist_100k / (floor + matching) {what:<5}{ratio:7.2f} +-{spread:5.2f}  "
              f"{verdict(ratio, 1.0, spread)}")

    if bus_cases:
        b = {name: medians(sample) for name, sample in bus_results.items()}
        print(f"\nA session bus in the environment, medians of {args.runs} runs each, in ms")
        print(f"  {'case':<18}{'wall':>9}{'CPU':>9}")
        for name in bus_runners:
            wall, cpu = b[name]
            print(f"  {name:<18}{wall * 1000:9.2f}{cpu * 1000:9.2f}")
        print("\nA run that opens its link, with a bus against without; target <= 1.05")
        for i, what in ((0, "wall"), (1, "CPU")):
            ratio = b["no_viewer_bus"][i] / b["no_viewer"][i]
            spread = ratio_spread([s[i] for s in bus_results["no_viewer_bus"]],
                                  [s[i] for s in bus_results["no_viewer"]])
            print(f"  no_viewer_bus / no_viewer {what:<5}{ratio:7.2f} +-{spread:5.2f}  "
                  f"{verdict(ratio, 1.05, spread)}")
        print(f"  connections to a listener named as the bus by {args.runs} such runs: "
              f"{success_connections}  {'ok' if success_connections == 0 else 'MISSED'}")
        print("\nTelling the desktop of a lost link, more than without a bus (ms, wall / CPU)")
        for name in ("lost_bus", "lost_service"):
            extra = [(b[name][i] - b["lost"][i]) * 1000 for i in range(2)]
            print(f"  {name:<15}{extra[0]:+8.2f} /{extra[1]:+7.2f}")
        print(f"  notifications received by the service: {told} of {args.runs}")
    else:
        print("\nNo dbus-daemon (Debian package dbus-daemon): the runs with a bus are left out")

    print("\nPeak memory against the empty list; target for 100,000 entries <= 64 KiB more")
    for name in ("whitelist_1k", "whitelist_100k"):
        grown = peaks[name] - peaks["whitelist_empty"]
        spread = sum((max(peak_samples[n]) - min(peak_samples[n])) / 2
                     for n in (name, "whitelist_empty"))
        print(f"  {name:<15}{grown:+6.0f} KiB +-{spread:4.0f}  {verdict(grown, 64, spread)}")


if __name__ == "__main__":
    main()
