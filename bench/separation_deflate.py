#!/usr/bin/env python3
"""Times the separation of a deflate archive against gzip -dc of the same bytes
(compressed by gzip -9) into a file, in one run, alternating the two.

    python3 bench/separation_deflate.py [--quick] [--runs N] [--workloads a,b,...] [--build-dir DIR]

The installer is built with zevpack's default compression; its separation
decodes the stream into TEMPINST.ZEV and checks its CRC-32, as gzip -dc decodes
into a file and checks its own. See bench/README.md.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import run as bench

KIB, MIB, GIB = bench.KIB, bench.MIB, bench.GIB

WORDS = (b"the installer archive window of a bytes distance code length block file directory "
         b"package release notes system terminal screen copy unpack table entry name size "
         b"0 1 2 3 4 5 6 7 8 9 10 100 1000 , . ; : - ( ) \n \n").split(b" ")


def text_like(size, seed):
    """Words of a small vocabulary with numbers and now and then a random byte."""
    rng = random.Random(seed)
    words = [w + b" " for w in WORDS] + [b"\n"]
    out = bytearray()
    while len(out) < size:
        line = b"".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        if rng.random() < 0.05:
            line += bytes([rng.randrange(256)])
        out += line
    return bytes(out[:size])


def make_text_files(root, count, size, seed):
    os.makedirs(root)
    chunk = text_like(min(size, 8 * MIB), seed)
    for f in range(count):
        with open(os.path.join(root, f"T{f:03d}.TXT"), "wb") as out:
            left = size
            part = 0
            while left > 0:
                # Each piece differs at its head, so no two files or pieces are copies.
                head = f"{f}-{part}\n".encode()
                piece = (head + chunk[len(head):])[:left]
                out.write(piece)
                left -= len(piece)
                part += 1


def copy_real_tree(root, source, limit_files):
    """Up to limit_files regular files of a system tree, as they are, but for
    what a package cannot hold: paths past its 79 characters, names alike but
    for case."""
    os.makedirs(root)
    copied = 0
    for directory, subdirs, names in os.walk(source):
        subdirs.sort()
        relative = os.path.relpath(directory, source)
        target = os.path.join(root, relative)
        if len(os.path.relpath(target, os.path.dirname(root))) > 60:
            subdirs.clear()
            continue
        seen = set()
        for name in sorted(names):
            path = os.path.join(directory, name)
            if not os.path.isfile(path) or os.path.islink(path) or name.lower() in seen or len(name) > 60:
                continue
            seen.add(name.lower())
            os.makedirs(target, exist_ok=True)
            try:
                shutil.copyfile(path, os.path.join(target, name))
            except OSError:
                continue
            copied += 1
            if copied == limit_files:
                return copied
    return copied


# name: (title, maker of the full tree, maker of the quick one)
WORKLOADS = {
    "big": ("64 x 4 MiB of text-like data",
            lambda root: make_text_files(root, 64, 4 * MIB, 1),
            lambda root: make_text_files(root, 8, 1 * MIB, 1)),
    "real": ("3,000 files of /usr/share/doc",
             lambda root: copy_real_tree(root, "/usr/share/doc", 3000),
             lambda root: copy_real_tree(root, "/usr/share/doc", 300)),
    "text": ("1 GiB of text-like data (16 x 64 MiB)",
             lambda root: make_text_files(root, 16, 64 * MIB, 2),
             lambda root: make_text_files(root, 2, 16 * MIB, 2)),
}


class Package:
    def __init__(self, name, maker, tmp, tools):
        self.base = tempfile.mkdtemp(prefix=f"zd-{name}-", dir=tmp)
        self.src = os.path.join(self.base, name.upper())
        self.work = os.path.join(self.base, "w")
        os.makedirs(self.work)
        maker(self.src)
        self.installer = os.path.join(self.base, "install.exe")
        bench.check([tools.zevpack, "build", "-o", self.installer, "--compress", "deflate", self.src])
        os.chmod(self.installer, 0o755)
        listing = json.loads(bench.check([tools.zevpack, "list", "--json", self.installer]))
        self.files = sum(1 for e in listing["entries"] if e["kind"] != 0)
        self.archive_size = listing["archive_size"]
        self.stored_size = os.path.getsize(self.installer) - listing["stub_image_size"]
        # The decoded archive, the bytes TEMPINST.ZEV holds, cut from a stored build.
        stored = os.path.join(self.base, "stored.exe")
        bench.check([tools.zevpack, "build", "-o", stored, "--compress", "none", self.src])
        start = json.loads(bench.check([tools.zevpack, "list", "--json", stored]))["stub_image_size"]
        self.archive = os.path.join(self.base, "archive.bin")
        with open(stored, "rb") as source, open(self.archive, "wb") as out:
            source.seek(start)
            shutil.copyfileobj(source, out, 1 << 20)
        os.unlink(stored)
        self.gz = self.archive + ".gz"
        with open(self.gz, "wb") as out:
            subprocess.run(["gzip", "-9", "-n", "-c", self.archive], stdout=out, check=True)
        self.gz_size = os.path.getsize(self.gz)

    def fresh(self, tag):
        path = os.path.join(self.work, tag)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def cleanup(self):
        shutil.rmtree(self.base, ignore_errors=True)


def measure_separation(p, tools, tag):
    destination = p.fresh(tag)
    cwd = p.fresh(tag + "-cwd")
    events, report, _, _ = bench.run_installer(tools.launcher, p.installer, cwd, destination)
    found = sum(len(names) for _, _, names in os.walk(destination))
    if found != p.files:
        raise bench.Failure(f"{found} files unpacked, expected {p.files}")
    return bench.installer_phases(events)["separation"], report["peak_kib"]


def measure_gunzip(p, tag):
    out_dir = p.fresh(tag)
    target = os.path.join(out_dir, "archive.out")
    start = time.monotonic()
    with open(target, "wb") as out:
        subprocess.run(["gzip", "-dc", p.gz], stdout=out, check=True)
    seconds = time.monotonic() - start
    if os.path.getsize(target) != p.archive_size:
        raise bench.Failure("gzip -dc gave another length than the archive")
    return seconds


def bench_package(name, title, p, tools, runs, log):
    ours, rss, theirs = [], [], []
    for r in range(runs):
        # Each round starts with the other one.
        for tool in (("ours", "gzip") if r % 2 == 0 else ("gzip", "ours")):
            tag = f"{tool}-{r}"
            if tool == "ours":
                seconds, peak = measure_separation(p, tools, tag)
                ours.append(seconds)
                rss.append(peak)
            else:
                theirs.append(measure_gunzip(p, tag))
            shutil.rmtree(os.path.join(p.work, tag), ignore_errors=True)
            shutil.rmtree(os.path.join(p.work, tag + "-cwd"), ignore_errors=True)
        log(f"  run {r + 1}: separation {ours[-1]:.3f} s, gzip -dc {theirs[-1]:.3f} s")
    return {"name": name, "title": title, "runs": runs, "archive_size": p.archive_size,
            "stored_size": p.stored_size, "gzip_size": p.gz_size,
            "separation": bench.median(ours), "gzip_dc": bench.median(theirs), "rss_kib": max(rss)}


def report(results, runs, machine):
    out = [f"Medians of {runs} run{'s' if runs != 1 else ''}; {machine}.", ""]
    rows = []
    for r in results:
        rows.append([r["title"], f"{r['archive_size']:,}", f"{r['stored_size']:,}", f"{r['gzip_size']:,}",
                     f"{r['stored_size'] / r['gzip_size']:.3f}", bench.seconds_text(r["separation"]),
                     bench.seconds_text(r["gzip_dc"]), bench.ratio_text(r["separation"], r["gzip_dc"]),
                     f"{r['rss_kib']:,} KiB"])
    out.append(bench.table(["workload", "archive bytes", "deflate stream", "gzip -9 file",
                            "stream / gzip -9", "separation", "gzip -dc > file", "separation / gzip -dc",
                            "installer peak RSS"], rows))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, help="runs of each per workload (default 5, quick 1)")
    parser.add_argument("--workloads", default=",".join(WORKLOADS),
                        help=f"comma-separated, from: {', '.join(WORKLOADS)} (default: all)")
    parser.add_argument("--quick", action="store_true", help="small workloads and one run: a smoke test")
    parser.add_argument("--build-dir", default=os.path.join(bench.REPO, "build"),
                        help="the build to take zevpack and the launcher from (default: build)")
    parser.add_argument("--no-build", action="store_true", help="take the build as it is")
    parser.add_argument("--tmpdir", default=None, help="where to make the files (default: the system's)")
    parser.add_argument("--json", help="also write the medians to this file")
    args = parser.parse_args()
    names = [n.strip() for n in args.workloads.split(",") if n.strip()]
    for n in names:
        if n not in WORKLOADS:
            parser.error(f"unknown workload {n}; choose from {', '.join(WORKLOADS)}")
    runs = args.runs if args.runs is not None else (1 if args.quick else 5)
    log = lambda text: print(text, file=sys.stderr, flush=True)
    try:
        tools = bench.Tools(os.path.abspath(args.build_dir), not args.no_build)
        results = []
        for n in names:
            title, full, quick = WORKLOADS[n]
            log(f"{n}: making {title}{' (quick)' if args.quick else ''}")
            p = Package(n, quick if args.quick else full, args.tmpdir, tools)
            try:
                results.append(bench_package(n, title + (" (quick)" if args.quick else ""), p, tools, runs, log))
            finally:
                p.cleanup()
    except bench.Failure as failure:
        print(f"bench: {failure}", file=sys.stderr)
        return 1
    text = report(results, runs, bench.describe_machine())
    print(text)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": runs, "machine": bench.describe_machine(), "results": results}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
