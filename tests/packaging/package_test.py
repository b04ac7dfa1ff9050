#!/usr/bin/env python3
"""The installed tree and the Debian package of this build: what they hold, the desktop entry, the icons,
Debian's documentation files and the program's hardening.

Runs `cmake --install` into a temporary prefix and `cpack` into a temporary folder; needs no network.
scripts/package-check.sh installs the package on a fresh system and starts it there.
"""
import gzip
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import time
import unittest
import zlib

BUILD = os.environ["CORVANE_BINARY_DIR"]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Optimised plain builds carry Debian's hardening; debug builds do not.
HARDENED = os.environ.get("CORVANE_BUILD_TYPE") in ("Release", "RelWithDebInfo", "MinSizeRel")
CMAKE = os.environ.get("CORVANE_CMAKE", "cmake")
CPACK = os.environ.get("CORVANE_CPACK", "cpack")

APP_ID = "com.harborlane.desktop"
ICON_SIZES = (16, 24, 32, 48, 64, 256)

# Every entry of an installed copy, relative to the prefix: folders end in "/", links map to their text
# (for the prefix /usr, and for any other prefix).
EXPECTED = {
    "bin/": None,
    "bin/corvane": ("../lib/corvane/corvane", "../lib/corvane/corvane"),
    "lib/": None,
    "lib/corvane/": None,
    "lib/corvane/corvane": None,
    "lib/corvane/ffmpeg": ("../../bin/ffmpeg", "/usr/bin/ffmpeg"),
    "lib/corvane/ffprobe": ("../../bin/ffprobe", "/usr/bin/ffprobe"),
    "lib/corvane/resources/": None,
    "lib/corvane/resources/youtube_analysis/": None,
    "share/": None,
    "share/applications/": None,
    f"share/applications/{APP_ID}": None,
    "share/doc/": None,
    "share/doc/corvane/": None,
    "share/doc/corvane/changelog.Debian.gz": None,
    "share/doc/corvane/copyright": None,
    "share/icons/": None,
    "share/icons/hicolor/": None,
    "share/lintian/": None,
    "share/lintian/overrides/": None,
    "share/lintian/overrides/corvane": None,
    "share/man/": None,
    "share/man/man1/": None,
    "share/man/man1/corvane.1.gz": None,
    "share/metainfo/": None,
    f"share/metainfo/{APP_ID}.metainfo.xml": None,
}
for n in ICON_SIZES:
    EXPECTED[f"share/icons/hicolor/{n}x{n}/"] = None
    EXPECTED[f"share/icons/hicolor/{n}x{n}/apps/"] = None
    EXPECTED[f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"] = None


def run(*argv, umask=-1):
    result = subprocess.run(argv, capture_output=True, text=True, umask=umask)
    if result.returncode != 0:
        raise AssertionError(f"{argv} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def wait_for(predicate, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


def gunzip_as_debian_wants(path):
    """The text of a file compressed with gzip -9n: no name and no time stamp inside, best compression."""
    with open(path, "rb") as f:
        head = f.read(10)
    assert head[:3] == b"\x1f\x8b\x08", f"{path} is not gzip"
    flags, mtime, extra = head[3], struct.unpack("<I", head[4:8])[0], head[8]
    assert flags & 0x08 == 0, f"{path} holds a file name"
    assert mtime == 0, f"{path} holds a time stamp"
    assert extra == 2, f"{path} is not compressed with -9"
    with gzip.open(path, "rt", encoding="utf-8") as f:
        return f.read()


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def changelog_top():
    """(version, date as YYYY-MM-DD, time stamp) of packaging/changelog's top entry."""
    fields = {}
    for name in ("Version", "Timestamp"):
        fields[name] = run("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "packaging", "changelog"), "-S", name).strip()
    stamp = int(fields["Timestamp"])
    return fields["Version"], time.strftime("%Y-%m-%d", time.gmtime(stamp)), stamp


def unfolded(text):
    return " ".join(text.split())


def tree_of(root):
    """The entries under root in the form of EXPECTED, with each link's text."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                entries[rel] = os.readlink(path)
            elif os.path.isdir(path):
                entries[rel + "/"] = None
            else:
                entries[rel] = None
    return entries


def read_png(path):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), f"{path}: depth {depth}, colour type {colour}, interlace {interlace}"
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prev = line
    return width, height, rows


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        run(CMAKE, "--install", BUILD, "--prefix", cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_holds_the_program_its_sidecar_links_and_nothing_else(self):
        expected = {path: links and links[1] for path, links in EXPECTED.items()}
        self.assertEqual(tree_of(self.prefix), expected)
        with open(os.path.join(self.prefix, "lib/corvane/corvane"), "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        self.assertTrue(os.access(os.path.join(self.prefix, "bin/corvane"), os.X_OK))

    def test_the_desktop_entry_is_valid_and_names_the_installed_icon(self):
        entry = os.path.join(self.prefix, f"share/applications/{APP_ID}")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout + result.stderr, "", "the entry draws warnings or hints")
        with open(entry, encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(keys["Name"], "Corvane")
        self.assertEqual(keys["Exec"], "corvane")
        self.assertEqual(keys["Icon"], APP_ID)

    def test_the_appstream_metainfo_is_valid_and_names_the_entry_and_this_release(self):
        # validate-tree also checks that the menu entry the metainfo launches is installed beside it.
        result = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--pedantic", self.prefix],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout + result.stderr, r"(?m)^\s*[EWI]: ")
        with open(os.path.join(self.prefix, f"share/metainfo/{APP_ID}.metainfo.xml"), encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn(f"<id>{APP_ID}</id>", metainfo)
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}</launchable>', metainfo)
        version, date, _ = changelog_top()
        self.assertIn(f'<release version="{version.split("-")[0]}" date="{date}"/>', metainfo)

    def test_gtk_launch_starts_the_entry_by_the_application_identifier(self):
        # The entry's command runs a stand-in that leaves a mark, found through PATH as the real one is.
        with tempfile.TemporaryDirectory() as tmp:
            bin_dir, mark = os.path.join(tmp, "bin"), os.path.join(tmp, "started")
            os.mkdir(bin_dir)
            with open(os.path.join(bin_dir, "corvane"), "w") as f:
                f.write(f"#!/bin/sh\necho \"$0\" >{mark}\n")
            os.chmod(os.path.join(bin_dir, "corvane"), 0o755)
            env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", HOME=tmp,
                       XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_DATA_DIRS=os.path.join(self.prefix, "share"))
            result = subprocess.run(["gtk-launch", APP_ID], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            wait_for(lambda: os.path.exists(mark) and os.path.getsize(mark) > 0, "the entry's command to start")
            with open(mark) as f:
                self.assertEqual(f.read().strip(), os.path.join(bin_dir, "corvane"))

    def test_the_icons_have_their_folder_sizes_and_show_the_rounded_square(self):
        for n in ICON_SIZES:
            with self.subTest(size=n):
                width, height, rows = read_png(os.path.join(self.prefix, f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))
                self.assertEqual((width, height), (n, n))
                corners = [rows[0][0], rows[0][-1], rows[-1][0], rows[-1][-1]]
                self.assertEqual([px[3] for px in corners], [0, 0, 0, 0])
                # The middle, inside the ring, is the opaque teal of the gradient: channels in RGBA order.
                red, green, blue, alpha = rows[n // 2][n // 2]
                self.assertEqual(alpha, 255)
                self.assertLess(red, 64)
                self.assertGreater(green, 64)
                self.assertGreater(blue, 64)

    def icon(self, n):
        return read_png(os.path.join(self.prefix, f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))[2]

    def test_every_icon_is_drawn_at_its_own_size(self):
        # A picture drawn at its size has at most one part-covered pixel where the square's straight edge
        # crosses a row; one scaled up from a smaller size is blurred over several.
        for n in ICON_SIZES:
            with self.subTest(size=n):
                middle = self.icon(n)[n // 2]
                blurred = [x for x, px in enumerate(middle) if 0 < px[3] < 255]
                self.assertLessEqual(len(blurred), 2, f"part-covered pixels at {blurred}")

    def test_every_size_shows_the_window_icons_picture(self):
        # Averaged down to a smaller size, a larger icon shows the picture drawn at that size.
        def averaged(rows, factor):
            size = len(rows) // factor
            out = []
            for y in range(size):
                for x in range(size):
                    block = [rows[y * factor + i][x * factor + j] for i in range(factor) for j in range(factor)]
                    out.append([sum(px[k] * px[3] for px in block) / 255 / len(block) for k in range(3)] +
                               [sum(px[3] for px in block) / len(block)])
            return out

        def premultiplied(rows):
            return [[px[k] * px[3] / 255 for k in range(3)] + [px[3]] for row in rows for px in row]

        for small, large in ((16, 32), (32, 64), (32, 256)):
            with self.subTest(small=small, large=large):
                want, got = premultiplied(self.icon(small)), averaged(self.icon(large), large // small)
                differences = [abs(a - b) for w, g in zip(want, got) for a, b in zip(w, g)]
                self.assertLess(sum(differences) / len(differences), 3.0)
                self.assertLess(max(differences), 64)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Made under a umask that lets the group write; the second package below is made under one that
        # shuts out everyone else.
        cls.tmp = tempfile.TemporaryDirectory()
        run(CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.tmp.name, umask=0o002)
        debs = [f for f in os.listdir(cls.tmp.name) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp.name, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_same_tree_gives_the_same_package_without_its_build_path_date_or_umask(self):
        # Every date in it is the changelog's top entry, its owners are root, its modes are set whatever
        # the umask, and neither the checkout's folder nor the build's enters what it installs: a second
        # package of this build, made under another umask, is the same file.
        with tempfile.TemporaryDirectory() as tmp:
            run(CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", tmp, umask=0o077)
            again = [os.path.join(tmp, f) for f in os.listdir(tmp) if f.endswith(".deb")]
            self.assertEqual([sha256_of(path) for path in again], [sha256_of(self.deb)])

        stamp = changelog_top()[2]
        with open(self.deb, "rb") as f:
            archive = f.read()
        self.assertEqual(archive[:8], b"!<arch>\n")
        pos, members = 8, []
        while pos < len(archive):
            name, mtime, uid, gid, _, size = struct.unpack("16s12s6s6s8s10s", archive[pos:pos + 58])
            members.append((name.strip().decode(), int(mtime), int(uid), int(gid)))
            pos += 60 + int(size) + int(size) % 2
        self.assertEqual(members, [(name, stamp, 0, 0) for name in ("debian-binary", "control.tar.xz", "data.tar.xz")])

        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], capture_output=True, check=True).stdout
        paths = [p.encode() for p in {SOURCE, os.path.realpath(BUILD)}]
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            for entry in tar.getmembers():
                with self.subTest(entry=entry.name):
                    self.assertEqual((entry.mtime, entry.uid, entry.gid, entry.uname, entry.gname),
                                     (stamp, 0, 0, "root", "root"))
                    program = entry.name == "./usr/lib/corvane/corvane"
                    if not entry.issym():
                        self.assertEqual(oct(entry.mode), oct(0o755 if entry.isdir() or program else 0o644))
                    if entry.isfile():
                        content = tar.extractfile(entry).read()
                        self.assertEqual([p for p in paths if p in content], [])

    def test_installs_the_tree_under_usr_with_relative_links(self):
        listed = {}
        for line in run("dpkg-deb", "--contents", self.deb).splitlines():
            name = line.split(None, 5)[5]
            path, _, target = name.partition(" -> ")
            self.assertTrue(path == "./" or path.startswith("./usr/"), path)
            if path not in ("./", "./usr/"):
                listed[path.removeprefix("./usr/")] = target or None
        self.assertEqual(listed, {path: links and links[0] for path, links in EXPECTED.items()})

    def test_installed_size_is_what_the_package_unpacks(self):
        # Counted as dpkg-gencontrol counts it: files in KiB rounded up, 1 for every folder and link.
        kib = 0
        for line in run("dpkg-deb", "--contents", self.deb).splitlines():
            mode, size = line.split()[0], int(line.split()[2])
            kib += (size + 1023) // 1024 if mode.startswith("-") else 1
        self.assertEqual(int(run("dpkg-deb", "--field", self.deb, "Installed-Size")), kib)

    def test_documentation_is_as_debian_wants_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            run("dpkg-deb", "-x", self.deb, tmp)
            doc = os.path.join(tmp, "usr/share/doc/corvane")

            # Machine-readable copyright: our own work, all rights reserved, as the repository states.
            with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
                paragraphs = [dict(re.findall(r"^([\w-]+): *(.*(?:\n .*)*)", block, re.M))
                              for block in f.read().strip().split("\n\n")]
            self.assertEqual(paragraphs[0]["Format"],
                             "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
            # The AppStream metainfo alone carries the permissive licence AppStream asks of it.
            files = [p for p in paragraphs if "Files" in p]
            self.assertEqual([(p["Files"], p["License"]) for p in files],
                             [("*", "all-rights-reserved"), ("packaging/*.metainfo.xml.in", "FSFAP")])
            self.assertIn("Corvane", files[0]["Copyright"])
            licences = {p["License"].split("\n")[0]: p["License"] for p in paragraphs if "Files" not in p and "License" in p}
            self.assertEqual(sorted(licences), sorted(p["License"] for p in files))
            with open(os.path.join(SOURCE, "COPYRIGHT"), encoding="utf-8") as f:
                statement = unfolded(f.read())
            licence_text = unfolded(licences[files[0]["License"]].split("\n", 1)[1].replace("\n .", "\n"))
            self.assertIn("All rights reserved.", licence_text)
            self.assertIn("Until they do, all rights are reserved.", licence_text)
            self.assertIn("Until they do, all rights are reserved.", statement)

            # The changelog's top entry is this package's version.
            changelog = gunzip_as_debian_wants(os.path.join(doc, "changelog.Debian.gz"))
            version = run("dpkg-deb", "--field", self.deb, "Version").strip()
            self.assertTrue(changelog.startswith(f"corvane ({version}) "), changelog.splitlines()[0])
            self.assertRegex(changelog, r"\n -- .+ <.+>  \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}\n")

            # The manual page formats without a warning, is dated at the changelog's top entry, points to
            # the programs it works with, and names every variable the README says the program reads at run
            # time.
            page = gunzip_as_debian_wants(os.path.join(tmp, "usr/share/man/man1/corvane.1.gz"))
            formatted = subprocess.run(["groff", "-man", "-ww", "-z"], input=page, capture_output=True, text=True)
            self.assertEqual((formatted.returncode, formatted.stderr), (0, ""))
            self.assertTrue(page.startswith(f'.TH CORVANE 1 {changelog_top()[1]} '), page.splitlines()[0])
            see_also = re.search(r"^\.SH SEE ALSO\n((?:\..*\n?)+)", page, re.M)
            self.assertIsNotNone(see_also, "no SEE ALSO section")
            self.assertIn(".BR ffmpeg (1),", see_also.group(1))
            with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
                readme = f.read()
            reads = re.search(r"At run time the program reads.*?\n\n", readme, re.S).group(0)
            variables = set(re.findall(r"`([A-Z][A-Z_]+)`", reads))
            self.assertGreaterEqual(len(variables), 4)
            for name in sorted(variables):
                self.assertIn(f".B {name}\n", page)
            # ... and the files and folders the README's Configuration says the program keeps, and the exit
            # statuses it gives.
            configuration = readme[readme.index("## Configuration"):readme.index("## What it does not do")]
            shown = page.replace("\\-", "-")
            for name in ("flow-bridge-token.txt", "flow-output-dir.txt", "shopping-shorts-download-dir.txt",
                         "staging-folders.list", "staging-folders.lock", "corvane/", "corvane-run-", ".corvane-"):
                self.assertIn(f"`{name}`", configuration)
                self.assertIn(name, shown)
            for variable in ("XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
                self.assertIn(f"`${variable}`", configuration)
                self.assertIn(f".IR ${variable} /corvane/\n", shown)
            exit_status = re.search(r"^\.SH EXIT STATUS\n(.*?)^\.SH ", page, re.S | re.M)
            self.assertIsNotNone(exit_status, "no EXIT STATUS section")
            statuses = set(re.findall(r"\bstatus (?:is then )?(\d+)", configuration))
            self.assertGreaterEqual(statuses, {"1", "143"})
            for status in sorted(statuses):
                self.assertRegex(exit_status.group(1), rf"(?m)^\.B (\d+, )*{status}\b")

    @unittest.skipUnless(HARDENED, "debug builds are not hardened")
    def test_the_packaged_program_is_hardened(self):
        with tempfile.TemporaryDirectory() as tmp:
            run("dpkg-deb", "-x", self.deb, tmp)
            program = os.path.join(tmp, "usr/lib/corvane/corvane")
            self.assertRegex(run("readelf", "-h", program), r"Type:\s+DYN ")  # position-independent
            self.assertIn("GNU_RELRO", run("readelf", "-lW", program))
            self.assertRegex(run("readelf", "-dW", program), r"\(FLAGS\)\s+BIND_NOW")
            symbols = run("readelf", "--dyn-syms", "-W", program)
            self.assertIn("__stack_chk_fail", symbols)
            self.assertRegex(symbols, r"__\w+_chk@")  # fortified calls

    def test_lintian_finds_no_error_or_warning(self):
        # The package's own overrides apply; each one says why the remark is intended.
        result = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_declares_its_libraries_and_the_programs_it_starts(self):
        fields = {name: run("dpkg-deb", "--field", self.deb, name).strip() for name in ("Package", "Depends", "Recommends")}
        self.assertEqual(fields["Package"], "corvane")
        depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}
        # libav's decoders play the program's own H.264/AAC proxies in its window.
        for package in ("ffmpeg", "python3", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libxtst6",
                        "gstreamer1.0-libav"):
            self.assertIn(package, depends)
        # The Korean texts need a font with Hangul: the one scripts/setup.sh installs comes first.
        self.assertEqual(fields["Recommends"].split(" | ")[0], "fonts-nanum")


if __name__ == "__main__":
    unittest.main()
