"""Every indicator is named in at most three shared files of the product's
source: files of quorvane-core, bindings, companion, quorvane_tools,
python-stubs, scripts and the build that belong to no single indicator (a file whose
path carries an indicator's name belongs to it). For quorvane's four those
are the table, the module's entry list and its stub; for the table's rows,
the table and the few places that give an example. A list of indicators
kept by hand anywhere else shows up here.

A name counts as a word of an identifier: `sma`, `SMA`, `indicator_sma`,
`SmaBook`, `PlusDiBook` for `plus_di`, but not `small`. Reads text only:
nothing is built or imported."""

import os
import re
import tomllib

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT = ["quorvane-core", "bindings", "companion", "quorvane_tools", "python-stubs", "scripts"]
BUILD = ["CMakeLists.txt", "pyproject.toml", "cxx-flags.txt"]
# Names that are also ordinary words of code (std::max, a sum of squares,
# an average's weight beta, a shell's var) and so are found everywhere.
COMMON_WORDS = {"max", "min", "sum", "beta", "var"}
LIMIT = 3

with open(os.path.join(ROOT, "companion", "table.toml"), "rb") as file:
    NAMES = sorted(tomllib.load(file))


def snake_words(text):
    """Each identifier of the text in snake case (`PlusDiBook` ->
    `plus_di_book`, `QUORVANE_FOUR` -> `quorvane_four`), framed by `_` so
    that a name is found as whole words."""
    out = set()
    for token in re.findall(r"[A-Za-z0-9_]+", text):
        snake = re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", token).lower()
        out.add("_" + snake.strip("_") + "_")
    return out


def names_in(words):
    return {name for name in NAMES if any(f"_{name}_" in w for w in words)}


def product_files():
    paths = [os.path.join(ROOT, b) for b in BUILD]
    for top in PRODUCT:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            if "__pycache__" in folder:
                continue
            paths += [os.path.join(folder, f) for f in files]
    return [p for p in paths if os.path.isfile(p)]


def shared_counts():
    counts = {name: [] for name in NAMES}
    for path in product_files():
        rel = os.path.relpath(path, ROOT)
        parts = re.split(r"[/\\.]", rel)
        if names_in({"_" + p.lower() + "_" for p in parts} | snake_words(rel)):
            continue  # the file belongs to an indicator
        with open(path, encoding="utf-8", errors="replace") as file:
            for name in names_in(snake_words(file.read())):
                counts[name].append(rel)
    return counts


COUNTS = shared_counts()


@pytest.mark.parametrize("name", [n for n in NAMES if n not in COMMON_WORDS])
def test_an_indicator_is_named_in_few_shared_files(name):
    files = sorted(COUNTS[name])
    assert len(files) <= LIMIT, f"{name} is named in {len(files)} shared files: {files}"


@pytest.mark.parametrize("text, found", [
    ("SmaBook sma_rows indicator_sma SMA", {"sma"}),
    ("small smart emacs", set()),
    ("PlusDiBook plus_di", {"plus_di"}),
    ("Rocr100 rocr", {"rocr100", "rocr"}),
    ("QUORVANE_FOUR(X)", set()),
])
def test_a_name_counts_as_a_word(text, found):
    assert names_in(snake_words(text)) & (found | {"sma", "ema", "plus_di", "rocr", "rocr100"}) == found
