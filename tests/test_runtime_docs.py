"""What help() and inspect say about the companion: every panel function and
live type has a text signature that names exactly the keywords it accepts
(with the defaults it really uses) and a docstring naming every parameter;
every book has a docstring; quorvane_tools.__version__ is the distribution's.
"""

import inspect
from importlib import metadata

import numpy as np
import pytest

import quorvane_tools
from quorvane_tools import live, panel
from quorvane_tools._table import ROWS

# Parameters the four's calls need (they have no defaults); the table's rows
# take their small test set.
FOUR = {"sma": {"period": 3}, "ema": {"period": 3}, "atr": {"period": 3},
        "macd": {"fast_period": 3, "slow_period": 5, "signal_period": 2}}
FOUR_TYPES = {"Sma": "sma", "Ema": "ema", "Macd": "macd", "Atr": "atr"}
PARAMS = dict(FOUR, **{row["name"]: dict(zip((p["name"] for p in row["params"]),
                                             row["tests"]["small"]))
                       for row in ROWS})
TYPES = dict(FOUR_TYPES, **{row["type"]: row["name"] for row in ROWS})
ROW_OF_TYPE = {row["type"]: row for row in ROWS}
# The keyword options after symbols.
OPTIONS = {"Macd": {"nan": None, "seed": None}}
ROLES = {"open": 1.0, "high": 1.01, "low": 0.99, "close": 1.0, "volume": 1e3}


def series(role, n=40):
    walk = 100.0 + np.cumsum(np.sin(np.arange(n) * 0.7))
    return walk * ROLES.get(role, 1.0)


@pytest.mark.parametrize("name", panel.__all__ + ["max", "min", "sum"])
def test_panel_signature_names_what_the_call_accepts(name):
    function = getattr(panel, name)
    signature = inspect.signature(function)
    given = {}
    for parameter in signature.parameters.values():
        if parameter.name in PARAMS[name]:
            given[parameter.name] = PARAMS[name][parameter.name]
        elif parameter.default is inspect.Parameter.empty:
            given[parameter.name] = series(parameter.name)
        else:
            given[parameter.name] = parameter.default
    assert set(PARAMS[name]) | {"axis", "offsets", "threads", "nan"} <= set(given), \
        "the signature leaves out a parameter"
    # Every name of the signature is taken as a keyword.
    results = function(**given)
    first = results[0] if isinstance(results, tuple) else results
    assert first.shape == (40,)
    with pytest.raises(TypeError):
        function(**given, no_such_keyword=1)
    for parameter in signature.parameters:
        assert parameter in function.__doc__, f"{name}'s docstring does not name {parameter}"


@pytest.mark.parametrize("type_name", sorted(TYPES))
def test_live_signature_names_what_the_constructor_accepts(type_name):
    cls = getattr(live, type_name)
    signature = inspect.signature(cls)
    names = list(signature.parameters)
    options = OPTIONS.get(type_name, {"nan": None})
    assert names == [*PARAMS[TYPES[type_name]], "symbols", *options]
    given = dict(PARAMS[TYPES[type_name]], symbols=None)
    state = cls(**given)
    assert type(state) is cls
    book = cls(**dict(given, symbols=2))
    assert type(book) is getattr(live, type_name + "Book") and book.symbols == 2
    with pytest.raises(TypeError):
        cls(**given, no_such_keyword=1)
    # The defaults the signature shows are those the constructor uses.
    defaults = {p.name: p.default for p in signature.parameters.values()
                if p.default is not inspect.Parameter.empty}
    if type_name in FOUR_TYPES:
        assert defaults == {"symbols": None, **options}
        with pytest.raises(TypeError):
            cls()
    else:
        assert cls() == cls(**defaults)
        assert defaults == dict({p["name"]: p["default"] for p in ROW_OF_TYPE[type_name]["params"]},
                                symbols=None, **options)
    for name in names:
        assert name in cls.__doc__, f"{type_name}'s docstring does not name {name}"
    assert not cls.__doc__.startswith(type_name + "("), "the text signature leaked into __doc__"


@pytest.mark.parametrize("type_name", sorted(TYPES))
def test_book_docstring(type_name):
    book = getattr(live, type_name + "Book")
    doc = book.__doc__
    assert doc and f"{type_name}(" in doc
    for name in PARAMS[TYPES[type_name]]:
        assert name in doc
    with pytest.raises(TypeError):
        book()


def test_version_is_the_distribution_s():
    try:
        expected = metadata.version("quorvane")
    except metadata.PackageNotFoundError:
        pytest.skip("quorvane is installed without metadata here (CMake alone)")
    assert quorvane_tools.__version__ == expected


def test_version_without_metadata_is_the_build_s():
    from quorvane_tools import _version

    assert quorvane_tools.__version__ == _version.VERSION
    assert _version.VERSION.count(".") >= 2


def reference_hook():
    import sys
    from pathlib import Path

    scripts = str(Path(__file__).resolve().parent.parent / "scripts")
    if scripts not in sys.path:
        sys.path.insert(0, scripts)
    import docs_tools_reference

    return docs_tools_reference


FRONT_ENDS = [
    ("pandas", "pandas", lambda m: m.QvFrameAccessor),
    ("polars expression", "polars", lambda m: m.QvExpr),
    ("polars series", "polars", lambda m: m.QvSeries),
    ("polars frame", "polars", lambda m: m.QvFrame),
]


@pytest.mark.parametrize("front_end, package, owner", FRONT_ENDS,
                         ids=[f[0] for f in FRONT_ENDS])
def test_frames_reference_shows_the_methods_signatures(front_end, package, owner):
    # The reference page is written without the front-ends at hand: held to them here.
    pytest.importorskip(package)
    import importlib

    cls = owner(importlib.import_module(f"quorvane_tools.{package}"))
    hook = reference_hook()
    for row in ROWS:
        shown = hook.frames_signatures(row)[front_end]
        actual = str(inspect.signature(getattr(cls, row["name"]))).replace("(self, ", "(", 1)
        assert shown == actual, f"{front_end} {row['name']}"
