#!/usr/bin/env python3
"""A what-if run of webrelay-whitelist at an administrator's scale.

Generates a company whitelist (hosts, *.DOMAIN/* entries, SaaS paths, port
and path entries) and addresses (about six in ten listed, spread over the
whole list), both from a fixed seed, and runs

  webrelay-whitelist explain --whitelist LIST --stats < ADDRESSES

under /usr/bin/time -v, printing the wall time, the peak memory (maximum
resident set size) and the summary line:

  scale  10^6 addresses against 10^4 entries through the index; goal: at
         most 10 s of wall time and 512 MiB of peak memory
  ratio  10^5 addresses against 10^3 entries, with --no-index (each address
         decided by reading the list afresh, as webrelay does) and through
         the index: the per-address time over the indexed time

  records  10^6 generated decision records (syslog lines of many machines,
         nine in ten of the current list's version) read back by
         webrelay-whitelist records --whitelist LIST

The outputs of the two runs of the ratio must be the same, byte for byte.
The files go to WORK (default: BUILD/what_if); nothing else is written.
With --entries and --addresses, only that one run is made.

Usage: bench/what_if.py [--build build/default] [--format text|tsv]
                        [--entries N --addresses N [--no-index]]
"""

import argparse
import hashlib
import os
import random
import re
import subprocess
import sys


def make_list(rng, count):
    entries = []
    kinds = [
        lambda i: f"*.corp{i}.example/*",
        lambda i: f"host{i}.intranet.corp",
        lambda i: f"saas{i}.example/*",
        lambda i: f"app{i}.example.com:*/app/*",
        lambda i: f"docs{i}.example.org/*.pdf",
        lambda i: f"https://Portal{i}.Example.net/",
    ]
    for i in range(count):
        entries.append(kinds[i % len(kinds)](i))
    rng.shuffle(entries)
    return ["# generated company list"] + entries


def address_for(rng, entry):
    host = entry.replace("https://", "").rstrip("/").lower()
    path = rng.choice(["", "/", "/a", "/login?next=/home", "/x/y/z.html#top"])
    if host.endswith("/*.pdf"):
        return f"https://{host[:-6]}/files/report{rng.randrange(99)}.pdf"
    if host.endswith(":*/app/*"):
        return f"https://{host[:-8]}:8443/app/{rng.randrange(999)}"
    if host.endswith("/*"):
        host = host[:-2]
        if host.startswith("*."):
            host = rng.choice(["www", "mail", "a.b"]) + host[1:]
        return f"https://{host}{path}"
    return f"https://{host}"


def make_addresses(rng, entries, count):
    listed = entries[1:]
    addresses = []
    for _ in range(count):
        if rng.random() < 0.6:
            addresses.append(address_for(rng, rng.choice(listed)))
        else:
            word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(8))
            addresses.append(f"https://www.{word}.test/{word}?q={rng.randrange(1000)}")
    return addresses


def run_tool(tool, work, rng_seed, entries_count, addresses_count, form, no_index):
    """One run; returns (wall seconds, peak MiB, output path, summary lines)."""
    rng = random.Random(rng_seed)
    entries = make_list(rng, entries_count)
    addresses = make_addresses(rng, entries, addresses_count)
    stem = f"{entries_count}x{addresses_count}"
    list_path = os.path.join(work, f"list-{stem}.txt")
    addresses_path = os.path.join(work, f"addresses-{stem}.txt")
    with open(list_path, "w") as f:
        f.write("\n".join(entries) + "\n")
    with open(addresses_path, "w") as f:
        f.write("\n".join(addresses) + "\n")
    out_path = os.path.join(work, f"out-{stem}{'-no-index' if no_index else ''}.txt")
    command = ["/usr/bin/time", "-v", tool, "explain", "--whitelist", list_path, "--stats",
               "--format", form] + (["--no-index"] if no_index else [])
    with open(addresses_path) as stdin, open(out_path, "w") as stdout:
        run = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                             text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"what_if: the run failed ({run.returncode}):\n{run.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", run.stderr).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    user = float(re.search(r"User time \(seconds\): (\S+)", run.stderr).group(1))
    system = float(re.search(r"System time \(seconds\): (\S+)", run.stderr).group(1))
    summary = [l for l in run.stderr.splitlines() if l.startswith("webrelay-whitelist: ")]
    how = "per address (--no-index)" if no_index else "indexed"
    print(f"{addresses_count:,} addresses against {entries_count:,} entries, --stats, "
          f"--format {form}, {how}")
    print(f"  wall {seconds:.2f} s  user {user:.2f} s  system {system:.2f} s  "
          f"peak memory {peak / 1024:.1f} MiB")
    for line in summary:
        print(f"  {line}")
    return seconds, peak / 1024, out_path, user + system


def run_records(tool, work, count):
    """records over count generated records against the 10^4-entry list."""
    list_path = os.path.join(work, "list-10000x1000000.txt")
    digest = hashlib.sha256(open(list_path, "rb").read()).hexdigest()[:16]
    with open(list_path) as f:
        lines = f.read().splitlines()
    numbered = [(n + 1, line) for n, line in enumerate(lines) if line and not line.startswith("#")]
    rng = random.Random(29)
    records_path = os.path.join(work, "records.txt")
    with open(records_path, "w") as f:
        for i in range(count):
            machine = f"desk{rng.randrange(5000)}"
            header = f"Dec 15 11:{i // 60000 % 60:02d}:{i // 1000 % 60:02d} {machine} webrelay[{1000 + i % 30000}]: "
            roll = rng.random()
            if roll < 0.3:
                f.write(f"{header}handed https://www.w{i % 977}.test\n")
                continue
            line, _ = numbered[rng.randrange(len(numbered))]
            version = digest if roll < 0.93 else f"{rng.randrange(4):016x}"
            text = f"local https://h{i % 991}.example by {list_path}:{line} sha256:{version}"
            # Half as the journal's messages alone.
            f.write((text if i % 2 else header + text) + "\n")
    command = ["/usr/bin/time", "-v", tool, "records", "--whitelist", list_path]
    with open(records_path) as stdin, open(os.path.join(work, "records-out.txt"), "w") as stdout:
        run = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                             text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"what_if: records failed ({run.returncode}):\n{run.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", run.stderr).group(1)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    user = float(re.search(r"User time \(seconds\): (\S+)", run.stderr).group(1))
    print(f"records: {count:,} generated records against 10,000 entries")
    print(f"  wall {wall}  user {user:.2f} s  peak memory {peak / 1024:.1f} MiB")
    for line in run.stderr.splitlines():
        if line.startswith("webrelay-whitelist: ") and "lines read" in line:
            print(f"  {line}")


def same_output(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        return a.read() == b.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--work")
    parser.add_argument("--entries", type=int)
    parser.add_argument("--addresses", type=int)
    parser.add_argument("--no-index", action="store_true")
    parser.add_argument("--format", choices=["text", "tsv"], default="text")
    args = parser.parse_args()

    tool = os.path.join(args.build, "whitelist_tool", "webrelay-whitelist")
    if not os.access(tool, os.X_OK):
        sys.exit(f"what_if: {tool} is not built (cmake --build {args.build} "
                 "--target webrelay-whitelist)")
    work = args.work or os.path.join(args.build, "what_if")
    os.makedirs(work, exist_ok=True)
    if args.entries or args.addresses:
        run_tool(tool, work, 22, args.entries or 1000, args.addresses or 100000, args.format,
                 args.no_index)
        return 0

    failures = 0
    seconds, peak, _, _ = run_tool(tool, work, 22, 10000, 1000000, args.format, False)
    ok = seconds <= 10 and peak <= 512
    print(f"  goal: at most 10 s and 512 MiB: {'met' if ok else 'MISSED'}")
    failures += not ok
    print()
    slow, _, slow_out, slow_cpu = run_tool(tool, work, 22, 1000, 100000, args.format, True)
    fast, _, fast_out, fast_cpu = run_tool(tool, work, 22, 1000, 100000, args.format, False)
    same = same_output(slow_out, fast_out)
    # Wall time on a shared machine mostly measures the other programs; the
    # CPU time (user and system) is the steadier figure.
    print(f"ratio, per address over indexed: {slow / fast:.1f} in wall time, "
          f"{slow_cpu / max(fast_cpu, 0.01):.1f} in CPU time; "
          f"outputs {'the same' if same else 'DIFFER'}")
    failures += not same
    print()
    run_records(tool, work, 1000000)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
