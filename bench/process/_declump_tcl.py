"""What distance.py and declump.py share: running a tclsh script against the
toolkit's packages and reading its BENCH-style answer."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


def run_tcl(script, *args):
    """Runs `script` (a file of this folder) in tclsh with the toolkit's
    lib/ on auto_path; returns its standard output split into words, and
    the peak resident memory in MiB."""
    env = dict(os.environ)
    env.setdefault("TOOLKIT_LIB_DIR", os.path.join(ROOT, "build-bench", "lib"))
    result = subprocess.run(["/usr/bin/time", "-f", "MAXRSS %M", "tclsh8.6",
                             os.path.join(HERE, script), *args],
                            env=env, check=True, capture_output=True, text=True)
    rss = [line for line in result.stderr.splitlines() if line.startswith("MAXRSS")]
    return result.stdout.split(), int(rss[-1].split()[1]) / 1024.0
