#!/usr/bin/env python3
"""A what-if run of webrelay-whitelist at an administrator's scale.

Generates a 1,000-entry company whitelist (hosts, *.DOMAIN/* entries, SaaS
paths, port and path entries) and 100,000 addresses (about six in ten listed,
spread over the whole list), both from a fixed seed, and runs

  webrelay-whitelist explain --whitelist LIST --stats < ADDRESSES

under /usr/bin/time -v, printing the wall time, the peak memory (maximum
resident set size) and the summary line. The files go to WORK (default:
BUILD/what_if); nothing else is written.

Usage: bench/what_if.py [--build build/default] [--entries 1000]
                        [--addresses 100000] [--format text|tsv]
"""

import argparse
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--work")
    parser.add_argument("--entries", type=int, default=1000)
    parser.add_argument("--addresses", type=int, default=100000)
    parser.add_argument("--format", choices=["text", "tsv"], default="text")
    args = parser.parse_args()

    tool = os.path.join(args.build, "whitelist_tool", "webrelay-whitelist")
    if not os.access(tool, os.X_OK):
        sys.exit(f"what_if: {tool} is not built (cmake --build {args.build} "
                 "--target webrelay-whitelist)")
    work = args.work or os.path.join(args.build, "what_if")
    os.makedirs(work, exist_ok=True)
    rng = random.Random(22)
    entries = make_list(rng, args.entries)
    addresses = make_addresses(rng, entries, args.addresses)
    list_path = os.path.join(work, "list.txt")
    addresses_path = os.path.join(work, "addresses.txt")
    with open(list_path, "w") as f:
        f.write("\n".join(entries) + "\n")
    with open(addresses_path, "w") as f:
        f.write("\n".join(addresses) + "\n")

    command = ["/usr/bin/time", "-v", tool, "explain", "--whitelist", list_path, "--stats",
               "--format", args.format]
    with open(addresses_path) as stdin, open(os.path.join(work, "out.txt"), "w") as stdout:
        run = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                             text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"what_if: the run failed ({run.returncode}):\n{run.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", run.stderr).group(1)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    user = re.search(r"User time \(seconds\): (\S+)", run.stderr).group(1)
    summary = [l for l in run.stderr.splitlines() if l.startswith("webrelay-whitelist: ")]
    print(f"{args.addresses} addresses against {args.entries} entries, --stats, "
          f"--format {args.format}")
    print(f"wall {wall}  user {user} s  peak memory {peak / 1024:.1f} MiB")
    for line in summary:
        print(line)


if __name__ == "__main__":
    main()
