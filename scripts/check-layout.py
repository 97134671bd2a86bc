#!/usr/bin/env python3
"""Checks the layering rules of the source tree; prints every breach and exits 1 when there is one.

- engine/SynthEngine.h stays a thin owner: at most 150 public methods, no public data members,
  and no public method hands out a part to change except the few named in MUTABLE_ACCESSORS
  (the others are read-only views; tests change parts through tests/support/EngineTestAccess.h).
- SynthEngine's bodies live in engine/: no file named SynthEngine* outside it.
- Every #include "folder/..." of every source folder follows the include table of
  ARCHITECTURE.md (the drawing's arrows, followed on down); every folder with sources has a row,
  and every row's folder is in the drawing. --print shows what each folder may include.
- formats/ never names SynthEngine: the links between a format and an engine live in engine/.
- plugin/ and editor/ reach the engine through calls only, never a data member.
- The editor panel (editor/PanelQ44M.h) keeps to at most PANEL_PUBLIC_METHODS public methods:
  the pages paint with PanelPainter and the internal menu is InternalMenu.
- plugin/ZundelController.h has no public data members; no class in an editor/ header has them
  either (plain records are structs).
- Message ids and keys are spelled only in formats/MessageKeys.h: a string literal of one of
  them in plugin/, editor/, fuzz/ or tests/support/ code is a breach (tests elsewhere spell the
  wire strings on purpose, so that a misspelt constant cannot pass unnoticed).
- The processor (plugin/Zundel.h) keeps to at most ZUNDEL_PUBLIC_METHODS public methods and
  ZUNDEL_DATA_MEMBERS data members.
"""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
breaches = []


def tracked(*folders):
    out = subprocess.run(["git", "ls-files", *folders], cwd=ROOT, capture_output=True, text=True, check=True)
    return [p for p in out.stdout.splitlines() if p.endswith((".h", ".cpp"))]


def includes(path):
    for number, line in enumerate((ROOT / path).read_text(errors="replace").splitlines(), 1):
        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if m:
            yield number, m.group(1)


# The engine header: a bounded number of public methods, data only after the last access specifier
# that is private, and no new public method that returns a part as a non-const reference or pointer.
MAX_PUBLIC_METHODS = 150
MUTABLE_ACCESSORS = {
    "randomiser",  # the randomiser's operations
    "patterns", "currentPattern", "activeLaneSet", "sharedLanes", "patternLanes", "selectedLane",  # pattern edits
}
# Inside the class, a declaration at the class's own indentation (four spaces) in a public or
# protected section that declares data rather than a function, a type or a constant.
data_member = re.compile(r"^    (?!static constexpr|using |enum |struct |class |friend |typedef |template)[A-Za-z_][^()]*;\s*(//.*)?$")
# A function declared or defined at a class's own indentation (a declaration may wrap), SDK
# macros in its return type included.
method_start = re.compile(r"^    (?!using |typedef |friend |static constexpr|static_assert|enum |struct |class )[^=;{}]*\b(~?[A-Za-z_]\w*|operator\S+)\s*\(")


def class_members(path, name):
    """(line number, access, line) for each line of class `name` in `path` at member level."""
    access = None
    depth = 0
    for number, raw in enumerate((ROOT / path).read_text().splitlines(), 1):
        if access is None:
            if re.match(r"class\s+" + name + r"\b[^;]*$", raw):
                access = "private"
            continue
        if raw.startswith("};"):
            return
        m = re.match(r"^(public|protected|private)\s*:", raw)
        if m:
            access = m.group(1)
            continue
        code = raw.split("//")[0].rstrip()
        if depth == 0:
            yield number, access, code
        depth += code.count("{") - code.count("}")
        depth = max(depth, 0)


def without_template_arguments(code):
    """`std::function<void()> f;` reads as `std::function f;`: a function type is no call."""
    previous = None
    while previous != code:
        previous, code = code, re.sub(r"<[^<>]*>", "", code)
    return code


def check_no_public_data(path, name):
    for number, access, code in class_members(path, name):
        code = without_template_arguments(code) if code else code
        constant = re.match(r"\s*(static\s+)?(inline\s+)?(constexpr|const)\b", code or "")
        if access != "private" and not constant and data_member.match(code or "//"):
            breaches.append(f"{path}:{number}: public data member: {code.strip()}")


# Public member functions at the class's own indentation: "[static] [return type] name(".
method = re.compile(
    r"^    (?!static_assert)(?:static |virtual |explicit |inline |constexpr )*"
    r"(?P<ret>(?:const\s+)?[\w:<>,]+(?:\s*[&*])?\s+)?(?P<name>~?\w+|operator\s*[^\s(]+)\s*\("
)
check_no_public_data("engine/SynthEngine.h", "SynthEngine")
engine_public_methods = 0
for number, access, code in class_members("engine/SynthEngine.h", "SynthEngine"):
    d = method.match(code)
    if access == "private" or not d:
        continue
    engine_public_methods += 1
    ret, name = (d.group("ret") or "").strip(), d.group("name")
    hands_out = ret.endswith(("&", "*")) and not ret.startswith("const") and not name.startswith("operator")
    if hands_out and name not in MUTABLE_ACCESSORS:
        breaches.append(f"engine/SynthEngine.h:{number}: '{name}' hands out a part to change; "
                        "give a read-only view or a named operation")
if engine_public_methods > MAX_PUBLIC_METHODS:
    breaches.append(f"engine/SynthEngine.h: {engine_public_methods} public methods (the limit is {MAX_PUBLIC_METHODS})")


def public_methods(path, name):
    """Functions in the public sections of class `name`; SDK macros (all capitals) are not counted."""
    count = 0
    for _, access, code in class_members(path, name):
        m = method_start.match(code) if access == "public" else None
        if m and not re.fullmatch(r"[A-Z_0-9]+", m.group(1)):
            count += 1
    return count


check_no_public_data("plugin/ZundelController.h", "ZundelController")

# The editor's headers: every class but those of the files exempted here (none now: the panel
# keeps what its pages share in a private record). Plain records are structs, not checked.
EDITOR_PUBLIC_DATA_EXEMPT = set()
for path in tracked("editor"):
    if not path.endswith(".h") or path in EDITOR_PUBLIC_DATA_EXEMPT:
        continue
    for name in re.findall(r"^class\s+(\w+)\b[^;]*$", (ROOT / path).read_text(), re.M):
        check_no_public_data(path, name)

# The panel keeps the entry points of the plug-in view, the preset browser, the pages and the
# tests; painting is PanelPainter's, the internal menu InternalMenu's. Raise this only with a reason.
PANEL_PUBLIC_METHODS = 41
count = public_methods("editor/PanelQ44M.h", "PanelQ44M")
if count > PANEL_PUBLIC_METHODS:
    breaches.append(f"editor/PanelQ44M.h: {count} public methods (the limit is {PANEL_PUBLIC_METHODS})")

# The processor keeps to the SDK sample's shape: the interface overrides, the block cycle, the
# hand-over and what tests ask of it; what it tells the controller is ProcessorReport's, and
# state of its own that grows belongs in a collaborator it owns. Raise these only with a reason.
ZUNDEL_PUBLIC_METHODS = 32
ZUNDEL_DATA_MEMBERS = 29
count = public_methods("plugin/Zundel.h", "Zundel")
if count > ZUNDEL_PUBLIC_METHODS:
    breaches.append(f"plugin/Zundel.h: {count} public methods (the limit is {ZUNDEL_PUBLIC_METHODS})")
count = sum(1 for _, _, code in class_members("plugin/Zundel.h", "Zundel")
            if code and not code.lstrip().startswith("static ") and data_member.match(without_template_arguments(code)))
if count > ZUNDEL_DATA_MEMBERS:
    breaches.append(f"plugin/Zundel.h: {count} data members (the limit is {ZUNDEL_DATA_MEMBERS})")

# Message ids and keys: spelled once, in formats/MessageKeys.h.
KEYS_HEADER = "formats/MessageKeys.h"
keys = set(re.findall(r'constexpr char k\w+\[\] = "([^"]+)";', (ROOT / KEYS_HEADER).read_text()))
literal = re.compile(r'"((?:[^"\\]|\\.)*)"')
for path in tracked("plugin", "editor", "fuzz", "tests/support"):
    if path == KEYS_HEADER:
        continue
    in_block = False
    for number, line in enumerate((ROOT / path).read_text(errors="replace").splitlines(), 1):
        code = line
        if in_block:
            if "*/" not in code:
                continue
            code = code.split("*/", 1)[1]
            in_block = False
        # Drop comments outside string literals.
        out, i = "", 0
        while i < len(code):
            if code[i] == '"':
                m = literal.match(code, i)
                if m:
                    out += m.group(0)
                    i = m.end()
                    continue
            if code.startswith("//", i):
                break
            if code.startswith("/*", i):
                end = code.find("*/", i + 2)
                if end < 0:
                    in_block = True
                    break
                i = end + 2
                continue
            out += code[i]
            i += 1
        for m in literal.finditer(out):
            if m.group(1) in keys:
                breaches.append(f"{path}:{number}: message key \"{m.group(1)}\" spelled out; use {KEYS_HEADER}")

for path in tracked("."):
    name = Path(path).name
    if name.startswith("SynthEngine") and not path.startswith("engine/"):
        breaches.append(f"{path}: SynthEngine's bodies belong in engine/")

# Includes: every #include "folder/..." of every tracked source file against the table of
# allowed folder edges in ARCHITECTURE.md (the drawing's arrows, one row per folder). A folder
# may include what its row names and, following the arrows on down, what those may include.
ARCHITECTURE = ROOT / "ARCHITECTURE.md"


def include_table():
    text = ARCHITECTURE.read_text()
    m = re.search(r"<!-- include-table begin -->\s*```\n(.*?)```\s*<!-- include-table end -->", text, re.S)
    if not m:
        sys.exit(f"check-layout: no include table in {ARCHITECTURE.name}")
    table = {}
    for line in m.group(1).splitlines():
        if not line.strip():
            continue
        row = re.fullmatch(r"(\S+/)\s*->\s*(.*)", line.strip())
        if not row or row.group(1) in table:
            sys.exit(f"check-layout: unreadable or repeated row in the include table: {line.strip()}")
        table[row.group(1)] = row.group(2).split()
    drawing = text[text.index("## Layers"):m.start()]
    return table, drawing


table, drawing = include_table()
LEAF = "*"
layers = [f for f, targets in table.items() if targets != [LEAF]]
for folder, targets in table.items():
    for target in targets:
        if target != LEAF and target not in table:
            breaches.append(f"{ARCHITECTURE.name}: include table: {folder} -> {target}: no such row")
    if folder.rstrip("/") and not (ROOT / folder).is_dir():
        breaches.append(f"{ARCHITECTURE.name}: include table: {folder} is no folder of the tree")
    if not re.search(r"(?<![\w/])" + re.escape(folder), drawing):
        breaches.append(f"{ARCHITECTURE.name}: {folder} is in the include table but not in the drawing")


def reachable(folder):
    """The folders `folder` may include: its row, then theirs, and so on; for a leaf every layer and
    the tests' support headers."""
    if table[folder] == [LEAF]:
        return set(layers) | {"tests/"}
    seen, todo = set(), list(table[folder])
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo.extend(t for t in table.get(f, []) if t != LEAF)
    return seen


def folder_of(path):
    """The deepest folder of the table that holds `path` (platform/vst3/ before platform/)."""
    best = None
    for f in table:
        if path.startswith(f) and (best is None or len(f) > len(best)):
            best = f
    return best


for folder in layers:
    if folder in reachable(folder):
        breaches.append(f"{ARCHITECTURE.name}: include table: {folder} reaches itself (layers point one way)")

if "--print" in sys.argv[1:]:
    for f in table:
        print(f"{f:16} may include {' '.join(sorted(reachable(f) - {f})) or '(nothing of ours)'}")

# Every folder with sources has a row: a new folder cannot go unchecked.
for path in tracked("."):
    top = path.split("/")[0] + "/"
    if "/" in path and folder_of(path) is None and not top.startswith(".") and top not in ("cmake/", "scripts/", "docs/"):
        breaches.append(f"{path}: its folder has no row in the include table of {ARCHITECTURE.name}")
        table[top] = []  # reported once

for path in tracked("."):
    folder = folder_of(path)
    if folder is None:
        continue
    allowed = reachable(folder) | {folder}
    for number, target in includes(path):
        if "/" not in target:
            continue  # a neighbour in the same folder
        if target.startswith(("./", "../")):
            target = str((ROOT / path).parent.joinpath(target).resolve().relative_to(ROOT))
        to = folder_of(target)
        if to is None:
            continue  # not ours (the SDK, a system or third-party header)
        if to not in allowed:
            breaches.append(f"{path}:{number}: {folder} may not include {target} ({to} is not below it)")

# The byte formats know no engine, not even by a forward declaration.
for path in tracked("formats"):
    for number, line in enumerate((ROOT / path).read_text(errors="replace").splitlines(), 1):
        if re.search(r"\bSynthEngine\b", line):
            breaches.append(f"{path}:{number}: formats/ may not name SynthEngine")

# Shell and editor: every use of the engine object is a call. The engine objects of a file are the
# names it declares with the engine type, and the processor's accessors for its two engines.
declared = re.compile(r"\bSynthEngine\s*[&*]?\s*(?:const\s*)?[&*]?\s*([A-Za-z_]\w*)\s*[,)=;{]")
accessors = r"(?:mainEngine\s*\(\s*\)|renderedEngine\s*\(\s*\)|uiEngine|audioEngine)"
for path in tracked("plugin", "editor"):
    text = (ROOT / path).read_text(errors="replace")
    if "SynthEngine" not in text and "Engine" not in text:
        continue
    names = sorted({m.group(1) for m in declared.finditer(text)} - {"SynthEngine", "const"})
    alternatives = [re.escape(n) for n in names] + [accessors]
    use = re.compile(r"(?<![\w.>])(?:" + "|".join(alternatives) + r")\s*(?:\.|->)\s*([A-Za-z_]\w*)\b(\s*\(|\s*<)?")
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("//")[0]
        for m in use.finditer(code):
            if m.group(2) is None:
                breaches.append(f"{path}:{number}: engine data member '{m.group(1)}' used directly")

for b in breaches:
    print(b)
if breaches:
    print(f"check-layout: {len(breaches)} breach(es)")
    sys.exit(1)
print("check-layout: the layering rules hold")
