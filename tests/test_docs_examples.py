"""Every Python code block of the README, the documentation pages (docs/) and
the reference docstrings of the type stub runs, so that no example rots.

Every block runs on its own, as a reader who copies just that block runs it:
in a fresh namespace and a fresh temporary working directory, its standard
output captured. A block that uses a name made by an earlier block fails.
Markers, HTML comments on the line before a fence (blank lines between are
allowed):

    <!-- no-run -->   the next ```python block is not run (for illustrative
                      code only; shell and text blocks never run anyway)
    <!-- prints -->   the next fenced block is what the python block just
                      before it printed, exactly

A block that imports a package the interpreter lacks (pandas, polars, ...)
is left out, and its page skips after its other blocks ran, naming the
package; quorvane and NumPy must be there.
The README's links to files of the repository must lead to files that exist
(the site's own links are checked by `mkdocs build --strict`).
"""

import ast
import contextlib
import inspect
import io
import os
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "python-stubs" / "quorvane-stubs" / "__init__.pyi"
REQUIRED = {"numpy", "quorvane"}
MARKER = re.compile(r"^<!--\s*(no-run|prints)\s*-->$")
FENCE = re.compile(r"^(`{3,})\s*([\w+-]*)")


def pages():
    """{page name: Markdown text}: the README, docs/, and each stub docstring."""
    found = {"README.md": (ROOT / "README.md").read_text(encoding="utf-8")}
    for path in sorted((ROOT / "docs").rglob("*.md")):
        found[path.relative_to(ROOT).as_posix()] = path.read_text(encoding="utf-8")
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            doc = ast.get_docstring(node, clean=False) or ""
            found[f"stub:{node.name}"] = inspect.cleandoc(doc)
    return found


def blocks(text):
    """(language, code, marker, line number) of each fenced block, in order."""
    lines = text.split("\n")
    found, marker, i = [], None, 0
    while i < len(lines):
        stripped = lines[i].strip()
        fence = FENCE.match(stripped)
        if MARKER.match(stripped):
            marker = MARKER.match(stripped)[1]
        elif fence:
            indent = len(lines[i]) - len(lines[i].lstrip())
            ticks, language, start = fence[1], fence[2], i + 1
            i += 1
            while i < len(lines) and lines[i].strip() != ticks:
                i += 1
            # Inside a list item the fence and its lines are indented alike.
            body = [line[indent:] if not line[:indent].strip() else line.lstrip()
                    for line in lines[start:i]]
            found.append((language, "\n".join(body) + "\n", marker, start))
            marker = None
        elif stripped:
            marker = None
        i += 1
    return found


PAGES = pages()
RUNNABLE = sorted(name for name, text in PAGES.items()
                  if any(language == "python" and marker != "no-run"
                         for language, _, marker, _ in blocks(text)))


def test_every_page_with_python_blocks_is_collected():
    # The README's quick start and each function's reference example at least.
    assert "README.md" in RUNNABLE
    import quorvane
    assert {f"stub:{name}" for name in quorvane.__all__} <= set(RUNNABLE)


SKIPPED = object()  # a block that needs a package the interpreter lacks


def run_block(page, code, line, directory):
    """What the block printed, run alone in a fresh namespace inside directory
    (a new one per block, so that no block reads a file another wrote)."""
    directory.mkdir()
    os.chdir(directory)
    printed = io.StringIO()
    compiled = compile(code, f"{page}:{line}", "exec")
    with contextlib.redirect_stdout(printed):
        exec(compiled, {"__name__": "__docs__"})  # noqa: S102 - the documentation's own examples
    return printed.getvalue()


@pytest.mark.parametrize("page", RUNNABLE)
def test_code_blocks_run(page, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    printed = None  # what the last python block printed, until a prints block checks it
    ran, missing = 0, []
    for language, code, marker, line in blocks(PAGES[page]):
        if marker == "prints":
            if printed is SKIPPED:
                continue
            assert printed is not None, \
                f"{page}:{line}: an output block with no python block just before it"
            assert printed == code, f"{page}:{line}: the output differs"
            printed = None
            continue
        if language != "python" or marker == "no-run":
            continue
        try:
            printed = run_block(page, code, line, tmp_path / f"block-{line}")
        except ModuleNotFoundError as error:
            if not error.name or error.name.split(".")[0] in REQUIRED:
                raise
            missing.append(f"{page}:{line} needs {error.name}")
            printed = SKIPPED
            continue
        ran += 1
    if missing:
        pytest.skip("; ".join(missing))
    assert ran


def test_a_block_sees_nothing_of_the_blocks_before_it(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert run_block("page", "x = 1\nopen('made', 'w').close()\nprint(x)", 1,
                     tmp_path / "first") == "1\n"
    with pytest.raises(NameError):
        run_block("page", "print(x)", 5, tmp_path / "second")
    with pytest.raises(FileNotFoundError):
        run_block("page", "open('made')", 9, tmp_path / "third")


def test_the_markers_mark_something():
    # A marker that precedes no block (a typo, a moved block) fails here.
    for page, text in PAGES.items():
        lines = text.split("\n")
        for number, line in enumerate(lines):
            if MARKER.match(line.strip()):
                rest = [later.strip() for later in lines[number + 1:] if later.strip()]
                assert rest and FENCE.match(rest[0]), f"{page}:{number + 1}: marker before no block"
                if MARKER.match(line.strip())[1] == "no-run":
                    assert FENCE.match(rest[0])[2] == "python", \
                        f"{page}:{number + 1}: no-run marks a block that would not run anyway"


def test_readme_links_lead_to_files():
    text = PAGES["README.md"]
    targets = re.findall(r"\]\(([^)\s#]+)(?:#[^)]*)?\)", text)
    local = [t for t in targets if "://" not in t]
    assert local
    missing = [t for t in local if not (ROOT / t).exists()]
    assert missing == []
