# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""The README's examples, run as a reader runs them after the quick start.

From "### With tolvane" to "## Security" (but for the page in the browser,
which a reader opens by hand): every line of a ```sh block and
every "$ " line of a plain ``` block is run by bash, one after another, in
a scratch copy of the clone's examples/ folder, with the built programs
first on PATH (what the quick start's third line does) and no standard
input; each must exit 0, and where the README shows a command's output the
command must print exactly that (line ends aside: the DOS programs write
CR LF). The Python snippet runs against the source tree's module and the
built library, as installed, and must print text names.

    python3 readme_examples.py README BIN_DIR [LIBRARY PYTHON_DIR [PRELOAD]]
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile


def examples(readme):
    """(command, expected output or None) in the order the README gives them."""
    text = readme[readme.index("### With tolvane"):readme.index("## Security")]
    # The page in the browser is built and opened, or served, by hand: its
    # lines start a browser or a server that runs until it is stopped.
    if "### In the browser" in text:
        start = text.index("### In the browser")
        end = text.index("\n## ", start)
        text = text[:start] + text[end:]
    found = []
    for language, body in re.findall(r"^```(\w*)\n(.*?)^```", text, re.S | re.M):
        lines = body.splitlines()
        if language == "sh":
            found += [(line, None) for line in lines if line.strip() and not line.startswith("#")]
        elif language == "":
            for i, line in enumerate(lines):
                if line.startswith("$ "):
                    output = []
                    for following in lines[i + 1:]:
                        if following.startswith("$ "):
                            break
                        output.append(following + "\n")
                    found.append((line[2:], "".join(output) or None))
    return found


def python_snippet(readme):
    return re.search(r"^```python\n(.*?)^```", readme, re.S | re.M).group(1)


def main():
    readme_path, bin_dir = pathlib.Path(sys.argv[1]).resolve(), os.path.abspath(sys.argv[2])
    readme = readme_path.read_text(encoding="utf-8")
    source = readme_path.parent
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tol-readme.") as top:
        shutil.copytree(source / "examples", pathlib.Path(top) / "examples")
        # tolvane scan's example names a disk image of the reader's own: here
        # one with the example archive a little way in
        image = b"\0" * 4096 + (source / "examples" / "example.tol").read_bytes() + b"\0" * 4096
        (pathlib.Path(top) / "disk.img").write_bytes(image)
        # and tolvane convert's, a game's archive
        shutil.copy(source / "examples" / "example.tol", pathlib.Path(top) / "GAME.TOL")
        environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        commands = examples(readme)
        assert len(commands) >= 8, f"only {len(commands)} examples found in {readme_path}"
        for command, expected in commands:
            run = subprocess.run(["bash", "-e", "-c", command], cwd=top, env=environment,
                                 stdin=subprocess.DEVNULL, capture_output=True)
            out = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
            if run.returncode != 0 or (expected is not None and out != expected):
                failures += 1
                print(f"FAILED: {command}\n  exit {run.returncode}\n  stdout:\n{out}"
                      f"  stderr:\n{run.stderr.decode('utf-8', 'replace')}"
                      + (f"  expected:\n{expected}" if expected is not None else ""))
            else:
                print(f"ok: {command}")
        if len(sys.argv) > 4:
            library, python_dir = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
            python_env = dict(os.environ, TOLVANE_LIBRARY=library, PYTHONPATH=python_dir,
                              PYTHONDONTWRITEBYTECODE="1")
            if len(sys.argv) > 5 and sys.argv[5]:
                python_env.update(LD_PRELOAD=sys.argv[5], ASAN_OPTIONS="detect_leaks=0")
            run = subprocess.run([sys.executable, "-c", python_snippet(readme)], cwd=top, env=python_env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True)
            names = [line.split()[0] for line in run.stdout.splitlines() if line.strip()]
            if run.returncode != 0 or names != ["WELCOME.TXT", "LETTER.TXT", "NUMBERS.DAT", "HELLO.C"]:
                failures += 1
                print(f"FAILED: the Python snippet\n  exit {run.returncode}\n  stdout:\n{run.stdout}"
                      f"  stderr:\n{run.stderr}")
            else:
                print("ok: the Python snippet")
    print(f"{failures} failed" if failures else "all examples ran as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
