#!/usr/bin/env python3
"""Shows that scripts/check-layout.py catches what it claims to: in a scratch copy of the tracked
tree, one include against the layering at a time, from every layer, must be reported with its file
and line; the untouched copy must pass. Exits 1 when the check missed a case."""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# (file that gains the include, the include): an include of a layer above, or of one beside it that
# the table does not allow, from each folder of the include table.
CASES = [
    ("dsp/Biquad.h", "params/ParamTable.h"),
    ("params/ParamStore.h", "sequencer/Pattern.h"),
    ("sequencer/LanePlayer.cpp", "formats/ByteCursor.h"),
    ("sequencer/HostTransport.h", "effects/EffectsChain.h"),
    ("effects/BitReduceModel.h", "engine/SynthEngine.h"),
    ("formats/BankContainer.cpp", "engine/EngineFeed.h"),
    ("engine/EngineFeed.cpp", "plugin/Zundel.h"),
    ("platform/AppFolders.cpp", "engine/SynthEngine.h"),
    ("platform/vst3/AudioEffect.cpp", "plugin/Zundel.h"),
    ("ui/DrawContext.cpp", "editor/PanelQ44M.h"),
    ("editor/EditorPresetTarget.cpp", "engine/SynthEngine.h"),
    ("host/AllocationCounter.cpp", "plugin/Zundel.h"),
    ("plugin/ControllerEditorLink.cpp", "host/PluginInstance.h"),
    ("tools/CycleTool.cpp", "tests/support/BundleRig.h"),
    # A relative include is resolved before it is judged.
    ("dsp/Biquad.cpp", "../engine/SynthEngine.h"),
]


def copy_tree(dest):
    files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
    for name in filter(None, files.decode().split("\0")):
        src = ROOT / name
        if src.is_file():
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(src, dest / name)
    subprocess.run(["git", "init", "-q"], cwd=dest, check=True)
    subprocess.run(["git", "add", "-A"], cwd=dest, check=True)


def check(tree):
    run = subprocess.run([sys.executable, str(tree / "scripts/check-layout.py")], cwd=tree, capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def add_line(path, line):
    text = path.read_text()
    lines = text.splitlines(keepends=True)
    # After the first line, so that the include's line number is known: 2.
    lines.insert(1, line + "\n")
    path.write_text("".join(lines))


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="r7qx-layout-") as scratch:
        tree = Path(scratch)
        copy_tree(tree)
        code, out = check(tree)
        if code != 0:
            failures.append(f"the untouched tree fails the check:\n{out}")

        for path, target in CASES:
            file = tree / path
            original = file.read_text()
            add_line(file, f'#include "{target}"')
            code, out = check(tree)
            file.write_text(original)
            folder = path.rsplit("/", 1)[0]
            if code != 1 or f"{path}:2: " not in out or "may not include" not in out:
                failures.append(f"{folder}/ including {target} was not reported (exit {code}):\n{out}")

        # A new folder with sources but no row in the table.
        stray = tree / "newpart/Thing.h"
        stray.parent.mkdir()
        stray.write_text("#pragma once\n")
        subprocess.run(["git", "add", "newpart/Thing.h"], cwd=tree, check=True)
        code, out = check(tree)
        if code != 1 or "newpart/Thing.h: its folder has no row" not in out:
            failures.append(f"a folder without a row was not reported (exit {code}):\n{out}")

    for f in failures:
        print(f"check-layout test: {f}")
    if failures:
        sys.exit(1)
    print(f"check-layout test: {len(CASES)} breaches and a folder without a row reported, the tree itself passes")


main()
