"""The imagetoolkit program end to end: batch runs over generated 16-bit
TIFFs checked against scikit-image, bad files, crashes and timeouts, resume
after a killed runner, shards and merge, and the inputs it refuses.

Run by CTest with IMAGETOOLKIT (the program), DEMO_RECIPES (demo/recipes)
and TOOLKIT_LIB_DIR in the environment."""
import csv
import io
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
import tifffile
from skimage.filters import threshold_otsu
from skimage.measure import label, regionprops

PROGRAM = os.environ["IMAGETOOLKIT"]
RECIPES = os.environ["DEMO_RECIPES"]
MIN_AREA = 10  # the particles recipe's default


def run(*args, cwd=None, timeout=120):
    return subprocess.run([PROGRAM, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def blob_image(rng, blobs, shape=(96, 112)):
    """Background noise and `blobs` bright discs of radius 3 to 5 on a grid,
    never touching."""
    image = rng.integers(200, 600, shape).astype(np.uint16)
    yy, xx = np.mgrid[:shape[0], :shape[1]]
    cells = [(y, x) for y in range(12, shape[0] - 8, 20) for x in range(12, shape[1] - 8, 20)]
    for y, x in [cells[i] for i in rng.permutation(len(cells))[:blobs]]:
        radius = rng.integers(3, 6)
        disc = (yy - y) ** 2 + (xx - x) ** 2 <= radius ** 2
        image[disc] = rng.integers(20000, 40000, disc.sum())
    return image


def oracle_rows(page_image, page):
    """The particles recipe's rows as scikit-image sees the page: Otsu level,
    objects above it, 8-connected labels, at least MIN_AREA pixels, in
    label (raster) order."""
    mask = page_image > threshold_otsu(page_image)
    rows = []
    for prop in regionprops(label(mask), intensity_image=page_image):
        if prop.area < MIN_AREA:
            continue
        cy, cx = prop.centroid
        rows.append({"page": page, "area": prop.area, "centroidX": cx + 0.5, "centroidY": cy + 0.5,
                     "mean": prop.mean_intensity, "max": prop.max_intensity})
    return rows


class Folder:
    """A generated input folder: good files (one a two-page stack) in two
    subfolders, a truncated TIFF, a text file named .tif, a file the test
    recipe refuses, and files the default globs leave out."""

    def __init__(self, root, files=10, seed=7):
        rng = np.random.default_rng(seed)
        self.root = root
        self.expected = {}  # relative path -> oracle rows
        for i in range(files):
            sub = os.path.join(root, "plate%d" % (i % 2))
            os.makedirs(sub, exist_ok=True)
            path = os.path.join(sub, "well%02d.tif" % i)
            pages = [blob_image(rng, rng.integers(0, 9)) for _ in range(2 if i == 3 else 1)]
            tifffile.imwrite(path, np.stack(pages) if len(pages) > 1 else pages[0])
            self.expected[path] = [r for p, img in enumerate(pages) for r in oracle_rows(img, p)]
        with open(os.path.join(root, "plate0", "well00.tif"), "rb") as f:
            whole = f.read()
        self.truncated = os.path.join(root, "plate0", "cut.TIF")
        with open(self.truncated, "wb") as f:
            f.write(whole[: len(whole) // 2])
        self.text = os.path.join(root, "plate1", "notes.tif")
        write(self.text, "plain text, not an image\n")
        self.poisoned = os.path.join(root, "plate1", "poison.tif")
        tifffile.imwrite(self.poisoned, blob_image(rng, 2))
        write(os.path.join(root, "plate1", "readme.txt"), "left out by the globs")
        os.makedirs(os.path.join(root, ".hidden"))
        tifffile.imwrite(os.path.join(root, ".hidden", "x.tif"), blob_image(rng, 1))


def test_recipe(folder):
    """The demo particles recipe, failing on purpose for files named poison."""
    path = os.path.join(folder, "poisoned.tcl")
    write(path, """
source [file join $env(DEMO_RECIPES) particles.tcl]
rename analyse particlesOf
proc analyse {path} {
    if {[string match *poison* $path]} {
        return -code error -errorcode {TEST POISON} "refused \\"$path\\", as asked"
    }
    particlesOf $path
}
""")
    return path


class RunOverFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.folder = Folder(os.path.join(cls.dir, "data"))
        cls.recipe = test_recipe(cls.dir)
        cls.out = os.path.join(cls.dir, "out.csv")
        cls.result = run("batch", cls.recipe, cls.folder.root, "-o", cls.out, "-j", 3)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_rows_equal_scikit_image(self):
        self.assertEqual(self.result.returncode, 1, self.result.stderr)
        table = read_csv(self.out)
        header = table[0]
        self.assertEqual(header[:4], ["file", "page", "area", "perimeter"])
        got = {}
        for record in table[1:]:
            got.setdefault(record[0], []).append(dict(zip(header, record)))
        self.assertEqual(sorted(got), sorted(p for p, rows in self.folder.expected.items() if rows))
        for path, expected in self.folder.expected.items():
            rows = got.get(path, [])
            self.assertEqual(len(rows), len(expected), path)
            for row, want in zip(rows, expected):
                self.assertEqual(int(row["page"]), want["page"], path)
                self.assertEqual(int(row["area"]), want["area"], path)
                self.assertEqual(int(row["max"]), want["max"], path)
                for key in ("centroidX", "centroidY", "mean"):
                    self.assertAlmostEqual(float(row[key]), want[key], places=6, msg=path)

    def test_failed_files_in_errors_csv(self):
        errors = read_csv(os.path.join(self.dir, "out-errors.csv"))
        self.assertEqual(errors[0], ["file", "message", "errorCode"])
        by_file = {r[0]: r for r in errors[1:]}
        self.assertEqual(sorted(by_file),
                         sorted([self.folder.truncated, self.folder.text, self.folder.poisoned]))
        self.assertEqual(by_file[self.folder.poisoned][1:],
                         ['refused "%s", as asked' % self.folder.poisoned, "TEST POISON"])
        self.assertTrue(by_file[self.folder.truncated][2].startswith("TIFF"), by_file)
        self.assertEqual(by_file[self.folder.text][2], "BATCH PAGES FORMAT")
        self.assertIn("3 failed", self.result.stderr)

    def test_files_done_and_order_whatever_the_workers(self):
        """Rows come in sorted file order, so one worker writes the same bytes
        as three; files without particles are recorded as done too."""
        one = os.path.join(self.dir, "one.csv")
        result = run("batch", self.recipe, self.folder.root, "-o", one, "-j", 1, "--quiet")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "")
        with open(self.out, "rb") as a, open(one, "rb") as b:
            self.assertEqual(a.read(), b.read())
        with open(self.out + ".done", encoding="utf-8") as f:
            done = [line.split(" ", 2)[2].rstrip("\n") for line in f]
        self.assertEqual(done, sorted(self.folder.expected))

    def test_shards_merged_equal_the_single_run(self):
        parts, errors = [], []
        for k in range(4):
            part = os.path.join(self.dir, "part%d.csv" % k)
            result = run("batch", self.recipe, self.folder.root, "-o", part, "--shard", "%d/4" % k,
                         "-j", 1, "--quiet")
            self.assertIn(result.returncode, (0, 1), result.stderr)
            parts.append(part)
            errors.append(os.path.join(self.dir, "part%d-errors.csv" % k))
        merged = os.path.join(self.dir, "merged.csv")
        self.assertEqual(run("merge", merged, *parts).returncode, 0)
        with open(self.out, "rb") as a, open(merged, "rb") as b:
            self.assertEqual(a.read(), b.read())
        merged_errors = os.path.join(self.dir, "merged-errors.csv")
        self.assertEqual(run("merge", merged_errors, *errors).returncode, 0)
        self.assertEqual(sorted(read_csv(merged_errors)[1:]),
                         sorted(read_csv(os.path.join(self.dir, "out-errors.csv"))[1:]))
        # The same file in two parts means the shards overlap.
        result = run("merge", merged, parts[0], parts[0])
        self.assertEqual(result.returncode, 2)
        self.assertIn("is in both", result.stderr)


class Workers(unittest.TestCase):
    """Crashes, timeouts, output on stdout, odd values and columns."""

    def test_crash_timeout_and_odd_results(self):
        with tempfile.TemporaryDirectory() as tmp:
            recipe = os.path.join(tmp, "odd.tcl")
            write(recipe, r"""
proc analyse {path} {
    # What a chatty recipe prints must not disturb the replies.
    puts "12\n3:abc"
    puts stderr "diagnostic for $path"
    switch -glob -- [file tail $path] {
        crash* { exec kill -KILL [pid] }
        hang*  { after 60000 }
        quote* { return [list [dict create value " x " name "a, \"b\"\nc \u00b5m"]] }
        wider* { return [list [dict create name n value 1 extra 2]] }
        none*  { return {} }
        notdict* { return {a b c} }
        garble* { set f [open /dev/fd/3 w]; puts $f "garbage"; close $f; after 5000 }
        default { return [list [dict create name [file tail $path] value 1]] }
    }
}
""")
            names = ["crash.tif", "garble.tif", "hang.tif", "quote.tif", "wider.tif", "none.tif", "notdict.tif",
                     "a.tif", "b.tif", "z.tif"]
            for name in names:
                write(os.path.join(tmp, name), "")
            out = os.path.join(tmp, "out.csv")
            started = time.monotonic()
            result = run("batch", recipe, tmp, "-o", out, "-j", 2, "--timeout", 1.5)
            self.assertLess(time.monotonic() - started, 30)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("diagnostic for", result.stderr)
            table = read_csv(out)
            self.assertEqual(table, [
                ["file", "name", "value"],
                [os.path.join(tmp, "a.tif"), "a.tif", "1"],
                [os.path.join(tmp, "b.tif"), "b.tif", "1"],
                [os.path.join(tmp, "quote.tif"), 'a, "b"\nc \u00b5m', " x "],
                [os.path.join(tmp, "z.tif"), "z.tif", "1"],
            ])
            errors = {os.path.basename(r[0]): r[1:] for r in read_csv(out[:-4] + "-errors.csv")[1:]}
            self.assertEqual(sorted(errors),
                             ["crash.tif", "garble.tif", "hang.tif", "notdict.tif", "wider.tif"])
            self.assertEqual(errors["garble.tif"][1], "BATCH WORKER PROTOCOL")
            self.assertEqual(errors["crash.tif"][1], "BATCH WORKER SIGNAL SIGKILL")
            self.assertEqual(errors["hang.tif"], ["timed out after 1.5 s", "BATCH TIMEOUT"])
            self.assertEqual(errors["wider.tif"][1], "BATCH COLUMNS")
            self.assertEqual(errors["notdict.tif"][1], "BATCH ROWS")
            with open(out + ".done", encoding="utf-8") as f:
                self.assertIn("none.tif", f.read())  # no rows, yet done


class Resume(unittest.TestCase):
    """A runner killed mid-run leaves no half rows; --resume finishes the
    table so that it equals an uninterrupted run, byte for byte."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.data = os.path.join(self.dir, "data")
        os.makedirs(self.data)
        for i in range(40):
            write(os.path.join(self.data, "f%03d.tif" % i), "")
        self.log = os.path.join(self.dir, "analysed.log")
        self.recipe = os.path.join(self.dir, "slow.tcl")
        # Every third file gives no rows; each call is logged.
        write(self.recipe, """
proc analyse {path} {
    set f [open %s a]; puts $f $path; close $f
    after 40
    set n [scan [string range [file tail $path] 1 3] %%d]
    if {$n %% 3 == 0} { return {} }
    lmap i [lrepeat [expr {$n %% 4 + 1}] x] { dict create n $n text "row, \\"$n\\"" }
}
""" % self.log)
        self.reference = os.path.join(self.dir, "reference.csv")
        result = run("batch", self.recipe, self.data, "-o", self.reference, "-j", 2, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        os.remove(self.log)

    def tearDown(self):
        self.tmp.cleanup()

    def start_and_stop(self, out, stop):
        """Starts a run and stops it with `stop` once 8 files are done."""
        process = subprocess.Popen([PROGRAM, "batch", self.recipe, self.data, "-o", out, "-j", "2"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(out + ".done") and sum(1 for _ in open(out + ".done")) >= 8:
                break
            time.sleep(0.01)
        process.send_signal(stop)
        _, stderr = process.communicate(timeout=30)
        return process.returncode, stderr

    def finish(self, out):
        with open(self.log) as f:
            first = f.read().split()
        with open(out + ".done") as f:
            committed = [line.split(" ", 2)[2].rstrip("\n") for line in f if line.endswith("\n")]
        os.remove(self.log)
        result = run("batch", self.recipe, self.data, "-o", out, "-j", 2, "--resume")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.log) as f:
            second = f.read().split()
        self.assertFalse(set(committed) & set(second), "a committed file was analysed again")
        self.assertEqual(set(first) | set(second), set(
            os.path.join(self.data, "f%03d.tif" % i) for i in range(40)))
        with open(out, "rb") as a, open(self.reference, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_kill_9(self):
        out = os.path.join(self.dir, "out.csv")
        status, _ = self.start_and_stop(out, signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL)
        # What a kill inside a write would leave: half a row, half a record.
        with open(out, "ab") as f:
            f.write(b"data/f999.tif,7,\"half")
        with open(out + ".done", "ab") as f:
            f.write(b"99999 12 data/f99")
        time.sleep(0.2)  # the workers die with their runner
        self.finish(out)

    def test_sigint_and_sigterm(self):
        for stop, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            out = os.path.join(self.dir, "out%d.csv" % stop)
            code, stderr = self.start_and_stop(out, stop)
            self.assertEqual(code, status, stderr)
            self.assertIn("--resume", stderr)
            self.finish(out)


class BadInput(unittest.TestCase):
    """Refused before any work, with status 2, leaving an existing table alone."""

    def test_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "a.tif")
            tifffile.imwrite(image, np.zeros((4, 4), np.uint16))
            good = os.path.join(RECIPES, "particles.tcl")
            write(os.path.join(tmp, "noanalyse.tcl"), "proc analyze {path} {}\n")
            write(os.path.join(tmp, "twoargs.tcl"), "proc analyse {a b} {}\n")
            write(os.path.join(tmp, "unparsed.tcl"), "proc analyse {path} {\n  return {}\n")
            write(os.path.join(tmp, "badsetup.tcl"),
                  "proc setup {} { error nope }\nproc analyse {path} {}\n")
            out = os.path.join(tmp, "out.csv")
            write(out, "kept\r\n")
            os.makedirs(os.path.join(tmp, "empty"))
            cases = [
                (["noanalyse.tcl", image], "defines no proc analyse"),
                (["twoargs.tcl", image], "defines no proc analyse"),
                (["unparsed.tcl", image], r'does not load \(line 1\): missing close-brace'),
                (["badsetup.tcl", image], "setup failed: nope"),
                (["missing.tcl", image], 'cannot read recipe "missing.tcl"'),
                ([good, image, "-o", os.path.join(tmp, "no", "such", "t.csv")],
                 'no folder'),
                ([good, image, "--shard", "5/4"], r'bad --shard "5/4"'),
                ([good, image, "--shard", "1"], r'bad --shard "1"'),
                ([good, image, "-j", "0"], r'bad -j "0"'),
                ([good, image, "--timeout", "-1"], r'bad --timeout'),
                ([good, os.path.join(tmp, "empty")], "no input file matches"),
                ([good, os.path.join(tmp, "nothing.tif")], "no such file or folder"),
                ([good, "@" + os.path.join(tmp, "nolist.txt")], "cannot read list"),
                ([good, image, "--frobnicate"], "unknown option"),
                ([good], "no input files"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    if "-o" not in args:
                        args = args + ["-o", out]
                    result = run("batch", *args, cwd=tmp)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertRegex(result.stderr, message)
                    with open(out) as f:
                        self.assertEqual(f.read(), "kept\n")
            if os.geteuid() != 0:  # root writes anywhere
                locked = os.path.join(tmp, "locked")
                os.makedirs(locked, mode=0o500)
                result = run("batch", good, image, "-o", os.path.join(locked, "t.csv"))
                self.assertEqual(result.returncode, 2)

    def test_list_file_and_help(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("b.tif", "a.png"):
                tifffile.imwrite(os.path.join(tmp, name), np.full((8, 8), 5, np.uint16))
            write(os.path.join(tmp, "list.txt"), "# inputs\n\nb.tif\na.png\nb.tif\n")
            recipe = os.path.join(tmp, "name.tcl")
            write(recipe, "proc analyse {path} { list [dict create size [file size $path]] }\n")
            result = run("batch", recipe, "@list.txt", "-o", "t.csv", cwd=tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            table = read_csv(os.path.join(tmp, "t.csv"))
            self.assertEqual([r[0] for r in table[1:]], ["a.png", "b.tif"])
        for args in (["--help"], ["batch", "--help"], ["merge", "--help"]):
            result = run(*args)
            self.assertEqual(result.returncode, 0)
            self.assertIn("usage: imagetoolkit", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
