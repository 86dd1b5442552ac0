#!/usr/bin/env python3
"""Times the installer against tar, unzip, a stored self-extracting shell archive
and cp on the same files, in one run, alternating the programs; then zevpack build
against tar -cf, and the build's memory per entry.

    python3 bench/run.py [--quick] [--compress none|deflate] [--runs N] [--workloads a,b,...]
                         [--build-dir DIR] [--no-builder]

See bench/README.md for what each figure means.
"""

import argparse
import codecs
import fcntl
import json
import os
import platform
import random
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
from concurrent.futures import ThreadPoolExecutor

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

COLUMNS, ROWS = 80, 25
FIELD_WIDTH = 43  # the destination prompt takes no more characters than this
FRAME_SECONDS = 1 / 70
FADE_FRAMES = 64
# A normal run fades the logo in (out, then in) and hides the final clear (out, then in).
FADES_PER_RUN = 4
NOMINAL_FADE_SECONDS = FADES_PER_RUN * FADE_FRAMES * FRAME_SECONDS

FIRST_MESSAGE = "separated installation package archive from executable..."
SECOND_MESSAGE = "file allocation index read..."
RELEASE_PROMPT = "hit a key to start unpacking..."
DONE_MESSAGE = "done!  press any key to exit!"

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB

# name: (what it is, full size, quick size); a size is (directories, files each, bytes each).
# directories 0 puts the files straight into the package's directory; "text" makes
# that many files of text-like data in the package's directory.
WORKLOADS = {
    "big": ("64 x 4 MiB", (0, 64, 4 * MIB), (0, 8, 1 * MIB)),
    "flat10k": ("10,000 x 1 KiB, one directory", (0, 10000, KIB), (0, 500, KIB)),
    "tree10k": ("10,000 x 1 KiB in 100 directories", (100, 100, KIB), (10, 50, KIB)),
    "huge": ("1 x 1 GiB", (0, 1, GIB), (0, 1, 64 * MIB)),
    "flat1k": ("1,000 x 1 KiB, one directory", (0, 1000, KIB), (0, 100, KIB)),
    "flat64k": ("64,000 x 1 KiB, one directory", (0, 64000, KIB), (0, 2000, KIB)),
    "tree64k": ("64,000 x 1 KiB in 640 directories", (640, 100, KIB), (20, 100, KIB)),
    # Files of a Debian system's shared data, as many as fit (files, bytes), under 8.3 names.
    "real": ("a Debian system's /usr/share", ("real", 28000, 320 * MIB), ("real", 1000, 16 * MIB)),
    "flat200k": ("200,000 x 1 KiB, one directory", (0, 200000, KIB), (0, 5000, KIB)),
    "tree200k": ("200,000 x 1 KiB in 2,000 directories", (2000, 100, KIB), (50, 100, KIB)),
    "bigtext": ("64 x 4 MiB of text-like data", ("text", 64, 4 * MIB), ("text", 8, 1 * MIB)),
    "hugetext": ("1 GiB of text-like data (16 x 64 MiB)", ("text", 16, 64 * MIB), ("text", 2, 16 * MIB)),
}
# Data that compresses as text does: only for deflate installers unless asked for.
DEFLATE_WORKLOADS = ("bigtext", "hugetext")
# A program takes seconds on each of these, so by default they take fewer runs and
# no pass that counts terminal writes.
LARGE_WORKLOADS = ("flat200k", "tree200k")
LARGE_RUNS = 3
# Each run's ratios are listed for these, whose figures move most between runs.
PER_RUN_WORKLOADS = ("huge", "hugetext")
# The unpacking of these is also set against the floor program (bench/floor.c).
FLOOR_WORKLOADS = ("flat1k", "flat10k", "tree10k", "flat64k", "tree64k", "flat200k", "tree200k")
# System calls per file are counted on these (--calls); the second, of the same
# files in directories, shows what a directory entry adds.
CALLS_WORKLOADS = ("flat10k", "tree10k")
REAL_SOURCE = "/usr/share"
# Per-file cost as a directory fills: these differ only in the number of files.
PER_FILE_WORKLOADS = ("flat1k", "flat10k", "flat64k", "flat200k")

PEERS = ("tar", "unzip", "makeself", "cp")
PEER_TITLES = {"tar": "tar -xf", "unzip": "unzip -q", "makeself": "makeself", "cp": "cp -r"}
# What separation is set against: a copy of the stored archive, or the decoding of
# the same archive's gzip file into a file.
SEPARATION_PEERS = {"none": "cp archive", "deflate": "gzip -dc > file"}


class Failure(Exception):
    pass


# ---------------------------------------------------------------- the screen


class Screen:
    """Just enough of a terminal to read back what the installer draws: cursor
    moves, text, scroll regions and line feeds. Colours are ignored."""

    SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([ -/]*)([@-~])|\x1b[^\[]|[\r\n\b]|[^\x1b\r\n\b]+")

    def __init__(self, on_query):
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 1
        self.top, self.bottom = 1, ROWS
        self.cursor_visible = True
        self.pending = b""
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.on_query = on_query

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        at = 0
        while at < len(data):
            match = self.SEQUENCE.match(data, at)
            if match is None:
                if len(data) - at < 64:
                    self.pending = data[at:]  # an escape sequence cut by the read
                    return
                at += 1  # not a sequence we know: skip its escape
                continue
            if match.group(3) is not None:
                self.control(match.group(1).decode(), match.group(3).decode())
            else:
                chunk = match.group(0)
                if chunk[0] == 0x1B:
                    pass  # a two-byte escape: nothing we need
                elif chunk == b"\r":
                    self.column = 1
                elif chunk == b"\n":
                    self.line_feed()
                elif chunk == b"\b":
                    self.column = max(1, self.column - 1)
                else:
                    self.text(self.decoder.decode(chunk))
            at = match.end()

    def control(self, params, final):
        if params.startswith("?"):
            if final in "hl" and params == "?25":
                self.cursor_visible = final == "h"
            return
        numbers = [int(p) if p else 0 for p in params.split(";")] if params else []

        def arg(i, default):
            return numbers[i] if len(numbers) > i and numbers[i] > 0 else default

        if final in "Hf":
            self.row = min(max(arg(0, 1), 1), ROWS)
            self.column = min(max(arg(1, 1), 1), COLUMNS)
        elif final == "r":
            self.top, self.bottom = arg(0, 1), min(arg(1, ROWS), ROWS)
            self.row = self.column = 1
        elif final == "A":
            self.row = max(1, self.row - arg(0, 1))
        elif final == "B":
            self.row = min(ROWS, self.row + arg(0, 1))
        elif final == "C":
            self.column = min(COLUMNS, self.column + arg(0, 1))
        elif final == "D":
            self.column = max(1, self.column - arg(0, 1))
        elif final == "J" and numbers[:1] == [2]:
            self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        elif final == "n" and numbers == [6]:
            self.on_query()

    def line_feed(self):
        if self.row == self.bottom:
            del self.cells[self.top - 1]
            self.cells.insert(self.bottom - 1, [" "] * COLUMNS)
        elif self.row < ROWS:
            self.row += 1

    def text(self, text):
        for character in text:
            if self.column > COLUMNS:
                self.column = 1
                self.line_feed()
            self.cells[self.row - 1][self.column - 1] = character
            self.column += 1

    def text_at(self, column, row, text):
        line = self.cells[row - 1]
        return "".join(line[column - 1:column - 1 + len(text)]) == text


ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[^\[]")


class StrippedStream:
    """The output with escape sequences removed, for messages written in one piece."""

    def __init__(self):
        self.tail = b""

    def feed(self, data):
        data = self.tail + data
        # Keep what might be the start of a cut sequence or message for the next read.
        cut = data.rfind(b"\x1b")
        if cut >= 0 and ESCAPE.match(data, cut) is None and len(data) - cut < 32:
            head, rest = data[:cut], data[cut:]
        else:
            head, rest = data, b""
        text = ESCAPE.sub(b"", head)
        self.tail = text[-256:] + rest
        return text



# ---------------------------------------------------------------- running programs


def read_report(fd):
    chunks = []
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(fd)
    report = {}
    for line in b"".join(chunks).decode().splitlines():
        fields = line.split()
        if fields and fields[0] == "start":
            report["pid"] = int(fields[1])
            report["start"] = int(fields[2])
        elif fields and fields[0] == "end":
            report["status"] = int(fields[1])
            report["end"] = int(fields[2])
            report["maxrss_kib"] = int(fields[3])
            report["user_us"] = int(fields[4])
            report["system_us"] = int(fields[5])
            # The samples see what per-CPU counts hold back but only the program's
            # own process; ru_maxrss sees its children too (makeself's tar) and what
            # is too short to sample.
            report["peak_kib"] = max(int(fields[6]), report["maxrss_kib"])
    return report


def spawn(launcher, argv, cwd, stdio, terminal, output=None):
    """Starts argv through the launcher; returns its pid and the read end of the report."""
    report_read, report_write = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, stdio, 0), (os.POSIX_SPAWN_DUP2, stdio if output is None else output, 1),
               (os.POSIX_SPAWN_DUP2, stdio, 2), (os.POSIX_SPAWN_DUP2, report_write, 3)]
    full = [launcher] + (["--terminal"] if terminal else []) + argv
    # The installer's frames depend on what the terminal says it can show: the same
    # 24-bit frames in every run, whatever terminal the benchmark is started from.
    environment = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor") if terminal else os.environ
    previous = os.getcwd()
    os.chdir(cwd)
    try:
        pid = os.posix_spawn(launcher, full, environment, file_actions=actions)
    finally:
        os.chdir(previous)
    os.close(report_write)
    return pid, report_read


def run_plain(launcher, argv, cwd, output=None):
    """Runs a peer without a terminal, its standard output into the file output if
    given; returns seconds and peak resident KiB."""
    with open(os.devnull, "r+b") as null, open(output or os.devnull, "wb") as out:
        pid, report_fd = spawn(launcher, argv, cwd, null.fileno(), False, out.fileno() if output else None)
    _, status = os.waitpid(pid, 0)
    report = read_report(report_fd)
    if status != 0 or report.get("status") != 0:
        raise Failure(f"{' '.join(argv)} failed (wait status {report.get('status')})")
    return (report["end"] - report["start"]) / 1e9, report["peak_kib"]


TERMINAL_PATH = object()  # stands for the pseudo-terminal's path in a wrapper's command


def run_installer(launcher, installer, cwd, destination, wrap=(), timeout=600):
    """Drives one installation on an 80x25 pseudo-terminal and returns the times of
    what it showed, on CLOCK_MONOTONIC, with the wall clock of the unpacking."""
    if len(destination) > FIELD_WIDTH:
        raise Failure(f"{destination} is longer than the prompt's {FIELD_WIDTH} characters: "
                      "give --tmpdir a shorter directory")
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    terminal = os.ttyname(slave)
    wrap = [terminal if word == TERMINAL_PATH else word for word in wrap]
    pid, report_fd = spawn(launcher, wrap + [installer], cwd, slave, True)
    os.close(slave)

    replies = []
    screen = Screen(lambda: replies.append(b"\x1b[1;1R"))
    stripped = StrippedStream()
    events = {}
    state = "separating"
    unpacking_bytes = 0
    total_bytes = 0
    deadline = time.monotonic() + timeout

    def send(data):
        os.write(master, data)

    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the installer stalled while {state}")
            ready, _, _ = select.select([master], [], [], min(left, 1.0))
            if not ready:
                continue
            try:
                data = os.read(master, 1 << 16)
            except OSError:
                data = b""
            now = time.monotonic_ns()
            if not data:
                break
            events["last_output"] = now
            total_bytes += len(data)
            screen.feed(data)
            for reply in replies:
                send(reply)
            replies.clear()
            if state == "unpacking":
                unpacking_bytes += len(data)

            if state in ("separating", "checking"):
                text = stripped.feed(data)
                if state == "separating" and FIRST_MESSAGE.encode() in text:
                    events["separated"] = now
                    state = "checking"
                if state == "checking" and SECOND_MESSAGE.encode() in text:
                    events["checked"] = now
                    state = "fading in"
            if state == "fading in" and screen.cursor_visible and screen.text_at(38, 7, "destination"):
                events["prompt"] = now
                send(destination.encode() + b"\r")
                events["typed"] = time.monotonic_ns()
                state = "expanding"
            if state == "expanding" and screen.text_at(47, 18, RELEASE_PROMPT):
                events["release"] = now
                send(b" ")
                events["unpack_key"] = time.monotonic_ns()
                events["unpack_key_wall"] = time.time_ns()
                state = "unpacking"
            if state == "unpacking" and screen.text_at(47, 18, DONE_MESSAGE):
                events["done"] = now
                events["done_wall"] = time.time_ns()
                send(b" ")
                events["done_key"] = time.monotonic_ns()
                state = "ending"
    finally:
        os.close(master)
        _, wait_status = os.waitpid(pid, 0)
    report = read_report(report_fd)
    if state != "ending":
        raise Failure(f"the installer ended while {state} (wait status {report.get('status')})")
    if report.get("status") != 0:
        raise Failure(f"the installer ended with wait status {report.get('status')}")
    events["start"] = report["start"]
    events["end"] = report["end"]
    return events, report, unpacking_bytes, total_bytes


def installer_phases(events):
    """Seconds of each phase of one run, from its event times."""
    s = lambda a, b: (events[b] - events[a]) / 1e9
    waits = s("prompt", "typed") + s("release", "unpack_key") + s("done", "done_key")
    # The logo's fades run from the second message to the prompt; the final ones from
    # the last key to the last frame, after which only the exit path is left.
    fades = s("checked", "prompt") + s("done_key", "last_output")
    whole = s("start", "end")
    return {
        "separation": s("start", "separated"),
        "unpacking": s("unpack_key", "done"),
        "fades": fades,
        "whole_less_fades": whole - waits - fades,
        "whole": whole,
    }


# ---------------------------------------------------------------- workloads


def write_file(path, size, block):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            piece = block[:min(left, len(block))]
            out.write(piece)
            left -= len(piece)


def make_tree(root, directories, files, size):
    """The package's directory with its files, and the number of files."""
    os.makedirs(root)
    block = os.urandom(min(size, 4 * MIB)) if size else b""
    width = len(str(max(files - 1, 1)))
    for d in range(max(directories, 1)):
        where = os.path.join(root, f"d{d:03d}") if directories else root
        os.makedirs(where, exist_ok=True)
        for f in range(files):
            # Files differ, so no file system can share their blocks.
            head = f"{d}/{f}".encode()
            write_file(os.path.join(where, f"f{f:0{width}d}.bin"), size, head + block[len(head):])
    return max(directories, 1) * files


def make_real_tree(root, most_files, most_bytes):
    """Regular files of REAL_SOURCE in its own order and shape, each directory and
    file renamed to an 8.3 name (the extension kept where it fits); the number of
    files and their bytes."""
    files = total = 0
    os.makedirs(root)
    places = {REAL_SOURCE: root}
    for where, directories, names in os.walk(REAL_SOURCE):
        directories.sort()
        names.sort()
        place = places.get(where)
        if place is None:
            continue
        depth = len(os.path.relpath(place, root).split(os.sep))
        kept = [d for d in directories if not os.path.islink(os.path.join(where, d))]
        for k, d in enumerate(kept):
            # An entry's name holds at most 79 characters: a few levels of D0000.
            if depth < 10:
                places[os.path.join(where, d)] = os.path.join(place, f"D{k:04d}")
        made = False
        for j, name in enumerate(names):
            source = os.path.join(where, name)
            try:
                info = os.lstat(source)
                if not stat_is_regular(info.st_mode) or info.st_size > 16 * MIB:
                    continue
                if files >= most_files or total + info.st_size > most_bytes:
                    return files, total
                extension = "".join(c for c in os.path.splitext(name)[1][1:] if c.isascii() and c.isalnum())[:3]
                if not made:
                    os.makedirs(place, exist_ok=True)
                    made = True
                shutil.copyfile(source, os.path.join(place, f"F{j:04d}" + (f".{extension.upper()}" if extension else "")))
            except OSError:
                continue
            files += 1
            total += info.st_size
    return files, total


REMOVERS = 6  # threads that unlink a large tree's files


def remove_tree(path):
    """Removes a tree, a large one's files by several threads at once: one by one,
    the unlinks of 200,000 files take three times as long as making them."""
    files = [os.path.join(where, name) for where, _, names in os.walk(path) for name in names]

    def unlink_all(names):
        for name in names:
            try:
                os.unlink(name)
            except FileNotFoundError:
                pass

    if len(files) >= 1000:
        with ThreadPoolExecutor(REMOVERS) as pool:
            list(pool.map(unlink_all, [files[i::REMOVERS] for i in range(REMOVERS)]))
    shutil.rmtree(path, ignore_errors=True)


def stat_is_regular(mode):
    return (mode & 0o170000) == 0o100000


TEXT_WORDS = (b"the installer archive window of a bytes distance code length block file directory "
              b"package release notes system terminal screen copy unpack table entry name size "
              b"0 1 2 3 4 5 6 7 8 9 10 100 1000 , . ; : - ( ) \n \n").split(b" ")


def text_like(size, seed):
    """Words of a small vocabulary with numbers and now and then a random byte."""
    rng = random.Random(seed)
    words = [w + b" " for w in TEXT_WORDS] + [b"\n"]
    out = bytearray()
    while len(out) < size:
        line = b"".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        if rng.random() < 0.05:
            line += bytes([rng.randrange(256)])
        out += line
    return bytes(out[:size])


def make_text_files(root, count, size):
    """count files of size bytes of text-like data; the number of files."""
    os.makedirs(root)
    chunk = text_like(min(size, 8 * MIB), count)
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
    return count


class Workload:
    def __init__(self, name, title, shape, tmp, tools, compression):
        self.name, self.title = name, title
        self.compression = compression
        self.directories, self.files, self.size = shape
        self.base = tempfile.mkdtemp(prefix=f"zb-{name}-", dir=tmp)
        self.src = os.path.join(self.base, "src")
        self.tree = os.path.join(self.src, name)
        self.work = os.path.join(self.base, "w")
        os.makedirs(self.src)
        os.makedirs(self.work)
        if self.directories == "real":
            self.file_count, self.bytes = make_real_tree(self.tree, self.files, self.size)
        elif self.directories == "text":
            self.file_count = make_text_files(self.tree, self.files, self.size)
            self.bytes = self.file_count * self.size
        else:
            self.file_count = make_tree(self.tree, *shape)
            self.bytes = self.file_count * self.size
        self.tools = tools
        self.build_archives()
        # The gigabytes just made would otherwise reach the disk during the rounds,
        # slowing whichever program runs while the kernel writes them back.
        os.sync()

    def build_archives(self):
        t = self.tools
        b = self.base
        self.installer = os.path.join(b, "install.exe")
        self.build_installer(self.installer, self.compression)
        listing = json.loads(check([t.zevpack, "list", "--json", self.installer]))
        self.entry_count = listing["entry_count"]
        self.archive_size = listing["archive_size"]
        self.stream_size = os.path.getsize(self.installer) - listing["stub_image_size"]
        # The archive alone, the bytes TEMPINST.ZEV holds, cut from a stored build.
        stored = self.installer
        if self.compression != "none":
            stored = os.path.join(b, "stored.exe")
            self.build_installer(stored, "none")
        self.archive = os.path.join(b, "archive.bin")
        stub_size = json.loads(check([t.zevpack, "list", "--json", stored]))["stub_image_size"]
        with open(stored, "rb") as source, open(self.archive, "wb") as out:
            source.seek(stub_size)
            shutil.copyfileobj(source, out, 1 << 20)
        if stored != self.installer:
            os.unlink(stored)
            # What the decoding is set against: gzip's of the same bytes.
            self.gz = self.archive + ".gz"
            with open(self.gz, "wb") as out:
                subprocess.run(["gzip", "-9", "-n", "-c", self.archive], stdout=out, check=True)
            self.gz_size = os.path.getsize(self.gz)
            os.unlink(self.archive)
        self.tar = os.path.join(b, "a.tar")
        check(["tar", "-cf", self.tar, "-C", self.src, self.name])
        self.zip = os.path.join(b, "a.zip")
        check(["zip", "-0", "-r", "-q", self.zip, self.name], cwd=self.src)
        self.run = os.path.join(b, "a.run")
        # No checksums: the installer verifies nothing either, so both do the same work.
        check(["makeself", "--nocomp", "--nomd5", "--nocrc", "--quiet", self.src, self.run,
               "bench", "true"])

    def build_installer(self, path, compression):
        check([self.tools.zevpack, "build", "-o", path, "--compress", compression, "--releaser", "BENCH",
               "--date", "01-01-99", "--time", "12:00", self.tree])
        os.chmod(path, 0o755)

    def fresh_destination(self, tag):
        path = os.path.join(self.work, tag)
        if os.path.lexists(path):
            remove_tree(path)
        os.makedirs(path)
        return path

    def expect_unpacked(self, destination):
        """The destination holds the package's tree, whatever case the installer gave names."""
        found = 0
        for _, _, names in os.walk(destination):
            found += len(names)
        if found != self.file_count:
            raise Failure(f"{self.name}: {found} files unpacked into {destination}, "
                          f"expected {self.file_count}")

    def cleanup(self):
        remove_tree(self.base)


def check(argv, cwd=None):
    result = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"{' '.join(argv)}: exit {result.returncode}\n{result.stderr}")
    return result.stdout


class Tools:
    def __init__(self, build_dir, build):
        self.build_dir = build_dir
        self.zevpack = os.path.join(build_dir, "zevpack")
        self.launcher = os.path.join(build_dir, "bench", "zev_bench_launch")
        if build:
            self.build()
        floor = os.path.join(build_dir, "bench", "zev_bench_floor")
        self.floor = floor if os.access(floor, os.X_OK) else None
        for program in (self.zevpack, self.launcher):
            if not os.access(program, os.X_OK):
                raise Failure(f"{program} is missing; build it first")
        for program in ("tar", "zip", "unzip", "makeself", "cp", "gzip", "strace"):
            if shutil.which(program) is None:
                raise Failure(f"{program} is not installed (bash bench/install-deps)")

    def build(self):
        if not os.path.exists(os.path.join(self.build_dir, "build.ninja")):
            subprocess.run(["cmake", "-S", REPO, "-B", self.build_dir, "-G", "Ninja"], check=True,
                           stdout=subprocess.DEVNULL)
        result = subprocess.run(["cmake", "--build", self.build_dir, "--target", "zevpack",
                                 "zev_bench_launch", "zev_bench_floor"], capture_output=True, text=True)
        if result.returncode != 0:
            if os.access(self.zevpack, os.X_OK) and os.access(self.launcher, os.X_OK):
                print("warning: the build failed; timing the programs already built", file=sys.stderr)
            else:
                raise Failure("the build failed:\n" + result.stdout[-4000:] + result.stderr[-4000:])


# ---------------------------------------------------------------- measuring


def measure_ours(w, tools, tag):
    destination = w.fresh_destination(tag)
    cwd = w.fresh_destination(tag + "-cwd")
    events, report, unpacking_bytes, _ = run_installer(tools.launcher, w.installer, cwd, destination)
    w.expect_unpacked(destination)
    if os.listdir(cwd):
        raise Failure(f"{w.name}: the installer left {os.listdir(cwd)} in its directory")
    phases = installer_phases(events)
    phases["rss_kib"] = report["peak_kib"]
    phases["ru_maxrss_kib"] = report["maxrss_kib"]
    phases["user_cpu"] = report["user_us"] / 1e6
    phases["system_cpu"] = report["system_us"] / 1e6
    phases["tty_bytes"] = unpacking_bytes
    return phases


def measure_peer(w, tools, peer, tag):
    destination = w.fresh_destination(tag)
    if peer == "tar":
        argv = ["tar", "-xf", w.tar, "-C", destination]
    elif peer == "unzip":
        argv = ["unzip", "-q", w.zip, "-d", destination]
    elif peer == "makeself":
        argv = [w.run, "--quiet", "--noprogress", "--nox11", "--target", destination]
    else:
        argv = ["cp", "-r", w.tree, destination]
    seconds, rss = run_plain(tools.launcher, argv, w.work)
    w.expect_unpacked(destination)
    return {"unpacking": seconds, "rss_kib": rss}


def measure_separation_peer(w, tools, tag):
    """cp of the stored archive into a file, or gzip -dc of its gzip file into one."""
    destination = w.fresh_destination(tag)
    target = os.path.join(destination, "TEMPINST.ZEV")
    if w.compression == "none":
        seconds, _ = run_plain(tools.launcher, ["cp", w.archive, target], w.work)
    else:
        seconds, _ = run_plain(tools.launcher, ["gzip", "-dc", w.gz], w.work, output=target)
    if os.path.getsize(target) != w.archive_size:
        raise Failure(f"{w.name}: {SEPARATION_PEERS[w.compression]} wrote {os.path.getsize(target):,} bytes, "
                      f"the archive holds {w.archive_size:,}")
    return seconds


TTY_WRITE = re.compile(r"^(?:\d+\s+)?(\d+\.\d+) write\((\d+)<(/dev/(?:pts/\d+|tty[^>]*))>,.*\)\s+=\s+(-?\d+)")


def measure_writes(w, tools, tag):
    """One run under strace: the writes to the terminal while unpacking."""
    destination = w.fresh_destination(tag)
    cwd = w.fresh_destination(tag + "-cwd")
    log = os.path.join(w.base, "strace.log")
    # Stopping only at writes, and logging only the terminal's, keeps a gigabyte's
    # file writes from taking minutes.
    wrap = [shutil.which("strace"), "--seccomp-bpf", "-f", "-e", "trace=write", "-e", "signal=none",
            "-P", "/dev/tty", "-P", TERMINAL_PATH, "-y", "-ttt", "-s", "0", "-o", log]
    events, _, _, _ = run_installer(tools.launcher, w.installer, cwd, destination, wrap=wrap)
    begin, end = events["unpack_key_wall"] / 1e9, events["done_wall"] / 1e9
    count = largest = largest_overall = 0
    previous = None
    gaps = []
    with open(log, errors="replace") as lines:
        for line in lines:
            match = TTY_WRITE.match(line)
            if not match:
                continue
            size = int(match.group(4))
            at = float(match.group(1))
            largest_overall = max(largest_overall, size)
            if begin <= at <= end:
                count += 1
                largest = max(largest, size)
                if previous is not None:
                    gaps.append(at - previous)
                previous = at
    os.unlink(log)
    seconds = end - begin
    return {"writes": count, "writes_per_second": count / seconds if seconds > 0 else 0.0,
            "largest_write": largest, "largest_write_overall": largest_overall,
            # The last frame is drawn before the key wait, however soon after the one before.
            "shortest_gap": min(gaps[:-1]) if len(gaps) > 1 else float("nan"),
            "strace_unpacking": seconds}


SUMMARY_ROW = re.compile(r"^\s*([\d.]+)\s+([\d.]+)\s+(\d+)\s+(\d+)\s+(?:(\d+)\s+)?(\w+)$")


def measure_syscalls(w, tools, tag, top=8):
    """One run under strace -c: the system calls the whole installation makes."""
    destination = w.fresh_destination(tag)
    cwd = w.fresh_destination(tag + "-cwd")
    log = os.path.join(w.base, "strace-c.log")
    wrap = [shutil.which("strace"), "-f", "-c", "-S", "time", "-o", log]
    run_installer(tools.launcher, w.installer, cwd, destination, wrap=wrap)
    rows = []
    with open(log) as lines:
        for line in lines:
            match = SUMMARY_ROW.match(line)
            if match and match.group(6) != "total":
                rows.append({"syscall": match.group(6), "percent": float(match.group(1)),
                             "seconds": float(match.group(2)), "calls": int(match.group(4))})
    os.unlink(log)
    return rows[:top]


def median(values):
    return statistics.median(values) if values else float("nan")


def bench_workload(w, tools, runs, with_strace, with_syscalls, log, with_calls=False):
    ours, peers, copies = [], {p: [] for p in PEERS}, []
    extras = {tool: [] for tool in extra_tools(w, tools)}
    order = ["ours"] + list(PEERS) + ["copy"] + list(extras)
    for r in range(runs):
        # Each round starts with another program, so none always follows the same one.
        for tool in order[r % len(order):] + order[:r % len(order)]:
            tag = f"{tool}-{r}"
            if tool == "ours":
                ours.append(measure_ours(w, tools, tag))
                log(f"  run {r + 1}: installer separation {ours[-1]['separation']:.3f}s, "
                    f"unpacking {ours[-1]['unpacking']:.3f}s")
            elif tool == "copy":
                copies.append(measure_separation_peer(w, tools, tag))
            elif tool in extras:
                extras[tool].append(measure_extra(w, tools, tool, tag))
            else:
                peers[tool].append(measure_peer(w, tools, tool, tag))
            remove_tree(os.path.join(w.work, tag))
            remove_tree(os.path.join(w.work, tag + "-cwd"))
    result = {
        "name": w.name, "title": w.title, "files": w.file_count, "bytes": w.bytes,
        "entries": w.entry_count, "runs": runs, "compression": w.compression,
        "archive_size": w.archive_size, "stream_size": w.stream_size, "gzip_size": getattr(w, "gz_size", None),
        "ours": {k: median([o[k] for o in ours]) for k in ours[0]},
        "peers": {p: {k: median([o[k] for o in peers[p]]) for k in peers[p][0]} for p in PEERS},
        "separation_peer": median(copies),
        "extras": {tool: median(times) for tool, times in extras.items()},
        "spread": run_spread(ours, peers, copies, SEPARATION_PEERS[w.compression]),
    }
    # The terminal's writes do not depend on the number of files; the pass would add minutes.
    if with_strace and w.name not in LARGE_WORKLOADS:
        result["writes"] = measure_writes(w, tools, "strace")
        remove_tree(os.path.join(w.work, "strace"))
        remove_tree(os.path.join(w.work, "strace-cwd"))
    if with_syscalls:
        result["syscalls"] = measure_syscalls(w, tools, "strace-c")
        remove_tree(os.path.join(w.work, "strace-c"))
        remove_tree(os.path.join(w.work, "strace-c-cwd"))
    if with_calls and w.name in CALLS_WORKLOADS:
        result["calls"] = measure_calls_per_file(w, tools)
    return result


# ---------------------------------------------------------------- the builder

# zevpack build against tar -cf on the same small files, and the build's peak
# memory at two package sizes: what each further entry costs.
BUILD_TREE = ((100, 100, KIB), (10, 50, KIB))  # (directories, files each, bytes each): full, quick
BUILD_ENTRY_COUNTS = ((10000, 100000), (1000, 10000))  # full, quick


def entries_tree(root, entries):
    """A directory of directories of one-byte files: entries in all, the top one included."""
    directories = entries // 100
    return make_tree(root, directories, 99, 1) + directories + 1


def zevpack_build_argv(tools, output, src, name, compression):
    return [tools.zevpack, "build", "-q", "-o", output, "--compress", compression, "--date", "01-01-99",
            "--time", "12:00", "-C", src, name]


def bench_build(tools, tmp, runs, quick, compression, log):
    base = tempfile.mkdtemp(prefix="zb-build-", dir=tmp)
    try:
        shape = BUILD_TREE[1 if quick else 0]
        src = os.path.join(base, "src")
        files = make_tree(os.path.join(src, "pkg"), *shape)
        log(f"builder: {files:,} files of {shape[2]:,} bytes, zevpack build against tar -cf")
        output = os.path.join(base, "out")
        times = {"zevpack": [], "tar": []}
        argv = {"zevpack": zevpack_build_argv(tools, output, src, "pkg", compression),
                "tar": ["tar", "-cf", output, "-C", src, "pkg"]}
        for r in range(runs):
            # Each round starts with the other, as the workloads do.
            for tool in (("zevpack", "tar") if r % 2 == 0 else ("tar", "zevpack")):
                seconds, _ = run_plain(tools.launcher, argv[tool], base)
                times[tool].append(seconds)
                os.unlink(output)
        result = {"files": files, "file_bytes": shape[2], "runs": runs, "compression": compression,
                  "zevpack_build": median(times["zevpack"]), "tar_cf": median(times["tar"]), "memory": []}
        remove_tree(src)

        for entries in BUILD_ENTRY_COUNTS[1 if quick else 0]:
            tree_src = os.path.join(base, f"src{entries}")
            made = entries_tree(os.path.join(tree_src, "pkg"), entries)
            log(f"builder: peak memory of a build of {made:,} entries")
            try:
                _, peak = run_plain(tools.launcher, zevpack_build_argv(tools, output, tree_src, "pkg", compression),
                                    base)
            finally:
                remove_tree(tree_src)
            os.unlink(output)
            result["memory"].append({"entries": made, "peak_kib": peak})
        return result
    finally:
        remove_tree(base)


def build_report(b):
    out = ["", f"Builder: {b['files']:,} files of {b['file_bytes']:,} bytes, zevpack build --compress "
               f"{b['compression']}, medians of {b['runs']} run{'s' if b['runs'] != 1 else ''}", ""]
    out.append(table(["zevpack build", "tar -cf", "zevpack build / tar -cf"],
                     [[seconds_text(b["zevpack_build"]), seconds_text(b["tar_cf"]),
                       ratio_text(b["zevpack_build"], b["tar_cf"])]]))
    out += ["", "Builder peak memory", ""]
    rows = [[f"{m['entries']:,}", f"{m['peak_kib']:,} KiB"] for m in b["memory"]]
    out.append(table(["entries", "zevpack build peak RSS"], rows))
    low, high = b["memory"][0], b["memory"][-1]
    if high["entries"] > low["entries"]:
        per_entry = (high["peak_kib"] - low["peak_kib"]) * 1024 / (high["entries"] - low["entries"])
        out += ["", f"Each entry beyond {low['entries']:,} adds {per_entry:.0f} bytes to the build's peak."]
    return "\n".join(out)


# ---------------------------------------------------------------- extract, the floor, calls per file


def extra_tools(w, tools):
    """What else the workload is measured with: zevpack extract always, the floor
    program where the files are all alike."""
    return ["extract"] + (["floor"] if w.name in FLOOR_WORKLOADS and tools.floor else [])


def floor_argv(tools, w, destination):
    """The floor program making the workload's files, in its directories if it has them."""
    return [tools.floor, destination, str(w.file_count), str(w.size)] + ([str(w.files)] if w.directories else [])


def measure_extra(w, tools, tool, tag):
    destination = w.fresh_destination(tag)
    if tool == "extract":
        argv = [tools.zevpack, "extract", w.installer, destination]
    else:
        argv = floor_argv(tools, w, destination)
    seconds, _ = run_plain(tools.launcher, argv, w.work)
    w.expect_unpacked(destination)
    return seconds


def run_spread(ours, peers, copies, separation_peer):
    """The smallest and largest ratio over the runs, each run's installer against
    the peers of the same round, and the ratios in the order of the runs."""
    pairs = {
        "unpacking / tar -xf": [o["unpacking"] / t["unpacking"] for o, t in zip(ours, peers["tar"])],
        "unpacking / cp -r": [o["unpacking"] / c["unpacking"] for o, c in zip(ours, peers["cp"])],
        f"separation / {separation_peer}": [o["separation"] / c for o, c in zip(ours, copies)],
    }
    return {name: (min(values), max(values), values) for name, values in pairs.items() if values}


STRACE_LINE = re.compile(r"^(?:\d+\s+)?(\d+\.\d+) (?:<\.\.\. )?(\w+)(\(| resumed>)")
# With strace -y, a call whose first descriptor is the terminal.
ON_TERMINAL = re.compile(r"\(\[?\{?(?:fd=)?\d+<(?:/dev/pts/\d+|/dev/tty[^>]*)>")
TERMINAL_MARK = " (terminal)"


def count_calls(log, begin=None, end=None, terminal=False):
    """Calls by name; with terminal, those on the terminal under the name and TERMINAL_MARK."""
    counts = {}
    with open(log, errors="replace") as lines:
        for line in lines:
            match = STRACE_LINE.match(line)
            # A call cut in two by another process's is counted at its start.
            if not match or match.group(3) != "(":
                continue
            at = float(match.group(1))
            if begin is not None and not begin <= at <= end:
                continue
            name = match.group(2)
            if terminal and ON_TERMINAL.match(line, match.end(2)):
                name += TERMINAL_MARK
            counts[name] = counts.get(name, 0) + 1
    os.unlink(log)
    return counts


def measure_calls_per_file(w, tools):
    """System calls per file: the installer's between the key that starts
    unpacking and "done!", tar's and the floor program's whole runs."""
    strace = shutil.which("strace")
    log = os.path.join(w.base, "calls.log")
    destination = w.fresh_destination("calls")
    cwd = w.fresh_destination("calls-cwd")
    events, _, _, _ = run_installer(tools.launcher, w.installer, cwd, destination,
                                    wrap=[strace, "-f", "-y", "-ttt", "-o", log])
    result = {"installer": count_calls(log, events["unpack_key_wall"] / 1e9, events["done_wall"] / 1e9,
                                       terminal=True)}
    destination = w.fresh_destination("calls-tar")
    check([strace, "-f", "-ttt", "-o", log, "tar", "-xf", w.tar, "-C", destination])
    result["tar"] = count_calls(log)
    if tools.floor:
        destination = w.fresh_destination("calls-floor")
        check([strace, "-f", "-ttt", "-o", log] + floor_argv(tools, w, destination))
        result["floor"] = count_calls(log)
    for tag in ("calls", "calls-cwd", "calls-tar", "calls-floor"):
        remove_tree(os.path.join(w.work, tag))
    result["files"] = w.file_count
    result["directories"] = w.directories or 0
    return result


def files_calls(counts):
    """The calls but the terminal's, whose number follows how long the run took."""
    return sum(v for k, v in counts.items() if not k.endswith(TERMINAL_MARK))


def extras_report(results, separation_peer):
    """zevpack extract and the floor program against the installer and tar; the
    spread of the ratios over the runs, each run's where they move most; system
    calls per file."""
    out = ["", "zevpack extract and the floor program (open, write, close and nothing else)", ""]
    rows = []
    for r in results:
        o, p, e = r["ours"], r["peers"], r.get("extras", {})
        floor = e.get("floor")
        rows.append([r["title"], seconds_text(e.get("extract", float("nan"))),
                     ratio_text(e.get("extract", 0), o["unpacking"]),
                     seconds_text(floor) if floor else "-",
                     ratio_text(floor, p["tar"]["unpacking"]) if floor else "-",
                     ratio_text(o["unpacking"], floor) if floor else "-"])
    out.append(table(["workload", "zevpack extract", "extract / installer unpacking", "floor",
                      "floor / tar -xf", "installer unpacking / floor"], rows))
    out += ["", "Spread of the ratios over the runs (smallest to largest)", ""]
    ratios = ("unpacking / tar -xf", "unpacking / cp -r", f"separation / {separation_peer}")
    rows = []
    for r in results:
        spread = r.get("spread", {})
        rows.append([r["title"]] + [f"{spread[k][0]:.2f} - {spread[k][1]:.2f}" if k in spread else "-"
                                    for k in ratios])
    out.append(table(["workload"] + list(ratios), rows))
    for r in results:
        if r["name"] in PER_RUN_WORKLOADS and "spread" in r:
            out += ["", f"Each run of {r['title']}, in order: "
                    + "; ".join(f"{k} " + ", ".join(f"{v:.2f}" for v in r["spread"][k][2])
                                for k in (ratios[0], ratios[2]) if k in r["spread"])]
    for r in results:
        calls = r.get("calls")
        if not calls:
            continue
        n = calls["files"]
        programs = [p for p in ("installer", "tar", "floor") if p in calls]
        names = sorted(set().union(*(calls[p] for p in programs)),
                       key=lambda c: -max(calls[p].get(c, 0) for p in programs))
        out += ["", f"System calls per file, {r['title']} (strace -f; the installer between the key that "
                    "starts unpacking and \"done!\", the others whole)", ""]
        rows = [[c] + [f"{calls[p].get(c, 0) / n:.3f}" for p in programs] for c in names
                if max(calls[p].get(c, 0) for p in programs) / n >= 0.001]
        rows.append(["all"] + [f"{sum(calls[p].values()) / n:.2f}" for p in programs])
        rows.append(["all but the terminal's"] + [f"{files_calls(calls[p]) / n:.2f}" for p in programs])
        out.append(table(["system call"] + programs, rows))
    # What a directory entry adds: the calls of the files in directories beyond
    # what as many files take in one directory.
    counted = {r["name"]: r["calls"] for r in results if r.get("calls")}
    flat, tree = (counted.get(name) for name in CALLS_WORKLOADS)
    if flat and tree and tree["directories"]:
        programs = [p for p in ("installer", "tar", "floor") if p in flat and p in tree]
        added = [(files_calls(tree[p]) - files_calls(flat[p]) / flat["files"] * tree["files"])
                 / tree["directories"] for p in programs]
        out += ["", f"System calls a directory entry adds ({tree['directories']:,} directories, against "
                    f"{flat['files']:,} files in one)", "",
                table(programs, [[f"{a:.1f}" for a in added]])]
    return out


# ---------------------------------------------------------------- the report


def seconds_text(value):
    if value != value:
        return "-"
    if value >= 10:
        return f"{value:.1f} s"
    if value >= 1:
        return f"{value:.2f} s"
    return f"{value * 1000:.1f} ms"


def ratio_text(a, b):
    return f"{a / b:.2f}" if b > 0 else "-"


def table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    line = lambda row: "| " + " | ".join(str(c).ljust(widths[i]) for i, c in enumerate(row)) + " |"
    return "\n".join([line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
                     + [line(row) for row in rows])


def runs_text(results, runs):
    """How many runs the medians are of, naming the workloads that took another number."""
    text = f"medians of {runs} run{'s' if runs != 1 else ''}"
    others = {}
    for r in results:
        if r["runs"] != runs:
            others.setdefault(r["runs"], []).append(r["name"])
    if others:
        text += " (" + "; ".join(f"{n} for {', '.join(names)}" for n, names in sorted(others.items())) + ")"
    return text


def report(results, runs, machine, compression):
    separation_peer = SEPARATION_PEERS[compression]
    kind = "Stored" if compression == "none" else "Deflate"
    out = [f"{kind} installers (zevpack build --compress {compression}); {runs_text(results, runs)}; {machine}.", ""]
    out.append("Times")
    out.append("")
    rows = []
    for r in results:
        o, p = r["ours"], r["peers"]
        rows.append([r["title"], seconds_text(o["separation"]), seconds_text(o["unpacking"]),
                     seconds_text(o["whole_less_fades"]), seconds_text(o["fades"])]
                    + [seconds_text(p[peer]["unpacking"]) for peer in PEERS]
                    + [seconds_text(r["separation_peer"])])
    out.append(table(["workload", "separation", "unpacking", "whole less fades",
                      f"fades (nominal {NOMINAL_FADE_SECONDS:.2f} s)"]
                     + [PEER_TITLES[p] for p in PEERS] + [separation_peer], rows))
    out += ["", "Ratios (installer / peer; above 1 is slower)", ""]
    rows = []
    for r in results:
        o, p = r["ours"], r["peers"]
        rows.append([r["title"]]
                    + [ratio_text(o["unpacking"], p[peer]["unpacking"]) for peer in PEERS]
                    + [ratio_text(o["whole_less_fades"], p[peer]["unpacking"]) for peer in ("tar", "makeself")]
                    + [ratio_text(o["separation"], r["separation_peer"])])
    out.append(table(["workload"] + [f"unpacking / {PEER_TITLES[p]}" for p in PEERS]
                     + ["whole less fades / tar -xf", "whole less fades / makeself",
                        f"separation / {separation_peer}"], rows))
    if compression != "none":
        out += ["", "Compression (gzip -9 of the same archive for the comparison)", ""]
        out.append(table(["workload", "archive bytes", "deflate stream", "gzip -9 file", "stream / gzip -9"],
                         [[r["title"], f"{r['archive_size']:,}", f"{r['stream_size']:,}", f"{r['gzip_size']:,}",
                           ratio_text(r["stream_size"], r["gzip_size"])] for r in results]))
    per_file = sorted((r for r in results if r["name"] in PER_FILE_WORKLOADS), key=lambda r: r["files"])
    if per_file:
        out += ["", "Time per file, 1 KiB files in one directory", ""]
        rows = []
        for r in per_file:
            n = r["files"]
            rows.append([f"{n:,} files", f"{r['ours']['unpacking'] / n * 1e6:.1f} us"]
                        + [f"{r['peers'][p]['unpacking'] / n * 1e6:.1f} us" for p in PEERS])
        out.append(table(["files", "installer unpacking"] + [PEER_TITLES[p] for p in PEERS], rows))
    out += ["", "Resources", ""]
    rows = []
    for r in results:
        o = r["ours"]
        wr = r.get("writes")
        rows.append([r["title"], f"{o['rss_kib']:,} KiB", f"{o['ru_maxrss_kib']:,} KiB",
                     f"{seconds_text(o['user_cpu'])} / {seconds_text(o['system_cpu'])}",
                     " / ".join(f"{r['peers'][p]['rss_kib']:,}" for p in PEERS) + " KiB",
                     f"{o['tty_bytes']:,}"]
                    + ([f"{wr['writes']:,}", f"{wr['writes_per_second']:.1f}",
                        seconds_text(wr["shortest_gap"]), f"{wr['largest_write']:,}",
                        f"{wr['largest_write_overall']:,}"] if wr else ["-"] * 5))
    out.append(table(["workload", "installer peak RSS", "installer ru_maxrss", "installer CPU user / system",
                      "peak RSS " + " / ".join(PEER_TITLES[p] for p in PEERS),
                      "terminal bytes unpacking", "terminal writes unpacking", "writes/s", "shortest gap",
                      "largest write unpacking", "largest write"], rows))
    peaks = [r["ours"]["rss_kib"] for r in results]
    out += ["", f"Installer peak RSS across the workloads: {min(peaks):,} to {max(peaks):,} KiB, "
                f"the largest {max(peaks) / min(peaks):.2f} times the smallest."]
    out += extras_report(results, separation_peer)
    for r in results:
        if "syscalls" in r:
            out += ["", f"System calls of one installation under strace -c: {r['title']}", ""]
            out.append(table(["system call", "calls", "time (as strace -c counts it)", "share"],
                             [[c["syscall"], f"{c['calls']:,}", seconds_text(c["seconds"]),
                               f"{c['percent']:.1f} %"] for c in r["syscalls"]]))
    return "\n".join(out)


def quick_size(shape):
    directories, files, size = shape
    if directories == "real":
        return f"at most {files:,} files, {size // MIB:,} MiB"
    if directories == "text":
        return f"{files:,} x {size // MIB:,} MiB"
    return f"{files * max(directories, 1):,} x {size // KIB:,} KiB"


def describe_machine():
    cores = os.cpu_count()
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as info:
            memory = int(info.readline().split()[1]) / (1024 * 1024)
    except OSError:
        memory = 0
    return f"{cores} cores ({model}), {memory:.0f} GiB memory"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, help="runs of each program per workload (default 5, quick 1)")
    parser.add_argument("--large-runs", type=int,
                        help=f"runs on {', '.join(LARGE_WORKLOADS)} (default: --runs, at most {LARGE_RUNS})")
    parser.add_argument("--compress", choices=tuple(SEPARATION_PEERS), default="none",
                        help="how zevpack build stores the archive (default none); separation is set against "
                             "cp of the stored archive, or against gzip -dc of its gzip file with deflate")
    parser.add_argument("--workloads",
                        help=f"comma-separated, from: {', '.join(WORKLOADS)} (default: all, "
                             f"{' and '.join(DEFLATE_WORKLOADS)} only with --compress deflate, "
                             f"{' and '.join(LARGE_WORKLOADS)} not with --quick)")
    parser.add_argument("--quick", action="store_true", help="small workloads and one run: a smoke test")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build"),
                        help="the build to take zevpack and the launcher from (default: build)")
    parser.add_argument("--no-build", action="store_true", help="take the build as it is")
    parser.add_argument("--no-strace", action="store_true", help="skip the pass that counts terminal writes")
    parser.add_argument("--syscalls", action="store_true",
                        help="add a pass under strace -c per workload: where the installer's time goes")
    parser.add_argument("--calls", action="store_true",
                        help=f"count system calls per file on {' and '.join(CALLS_WORKLOADS)} (strace -f)")
    parser.add_argument("--tmpdir", default=None, help="where to make the files (default: the system's)")
    parser.add_argument("--json", help="also write the medians to this file")
    parser.add_argument("--no-builder", action="store_true",
                        help="skip zevpack build against tar -cf and the build's memory")
    args = parser.parse_args(argv)

    if args.workloads is None:
        # At the quick sizes the large ones would only repeat flat64k and tree64k.
        names = [n for n in WORKLOADS if (args.compress != "none" or n not in DEFLATE_WORKLOADS)
                 and not (args.quick and n in LARGE_WORKLOADS)]
    else:
        names = [n.strip() for n in args.workloads.split(",") if n.strip()]
    for n in names:
        if n not in WORKLOADS:
            parser.error(f"unknown workload {n}; choose from {', '.join(WORKLOADS)}")
    runs = args.runs if args.runs is not None else (1 if args.quick else 5)
    large_runs = args.large_runs if args.large_runs is not None else min(runs, LARGE_RUNS)
    if runs < 1 or large_runs < 1:
        parser.error("--runs and --large-runs must be at least 1")
    if args.tmpdir is not None and not os.path.isdir(args.tmpdir):
        parser.error(f"--tmpdir {args.tmpdir} is not a directory")

    log = lambda text: print(text, file=sys.stderr, flush=True)
    try:
        tools = Tools(os.path.abspath(args.build_dir), not args.no_build)
        results = []
        for n in names:
            title, full, quick = WORKLOADS[n]
            shape = quick if args.quick else full
            if args.quick:
                title = f"{title} (quick: {quick_size(shape)})"
            log(f"{n}: making {title}")
            w = Workload(n, title, shape, args.tmpdir, tools, args.compress)
            try:
                results.append(bench_workload(w, tools, large_runs if n in LARGE_WORKLOADS else runs,
                                              not args.no_strace, args.syscalls, log, args.calls))
            finally:
                w.cleanup()
        builder = None if args.no_builder else bench_build(tools, args.tmpdir, runs, args.quick, args.compress, log)
    except Failure as failure:
        print(f"bench: {failure}", file=sys.stderr)
        return 1
    text = report(results, runs, describe_machine(), args.compress) if results else f"{describe_machine()}."
    if builder:
        text += "\n" + build_report(builder)
    print(text)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": runs, "compression": args.compress, "machine": describe_machine(),
                       "results": results, "builder": builder},
                      out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
