"""The table's indicators through the frames' front-ends, over every row: a
long frame of two symbols gives, column by column, the grouped panel call's
bits (pandas accessor; polars expression, Series and frame methods); the
columns are named from the parameters; a bad parameter is refused where
the call is made, even in a lazy query; indicators() takes every row; every
method shows its parameters and its row's documentation."""

import inspect

import numpy as np
import pytest

from conftest import bits
from quorvane_tools import _frames, _table, panel

pd = pytest.importorskip("pandas")
pl = pytest.importorskip("polars")
import quorvane_tools.pandas  # noqa: E402,F401
import quorvane_tools.polars  # noqa: E402,F401
from quorvane_tools._frames import column_names  # noqa: E402

ROWS = _table.ROWS
IDS = [row["name"] for row in ROWS]
N = 30


def bars():
    rng = np.random.default_rng(5)
    close = 100 + np.cumsum(rng.normal(0, 1, 2 * N))
    spread = np.abs(rng.normal(0, 0.5, 2 * N))
    return {"symbol": ["A"] * N + ["B"] * N, "close": close, "open": close + rng.normal(0, .3, 2 * N),
            "high": close + spread, "low": close - spread, "volume": rng.integers(1, 99, 2 * N) * 1.0,
            "other": 100 + np.cumsum(rng.normal(0, 1, 2 * N))}


def expected(row, data, params):
    role = {"data": "close", "series0": "close", "series1": "other"}
    inputs = [np.asarray(data[role.get(r, r)], dtype=np.float64) for r in row["inputs"]]
    out = getattr(panel, row["name"])(*params, *inputs,
                                      offsets=np.array([0, N, 2 * N], dtype=np.int64))
    return list(out) if isinstance(out, tuple) else [out]


def named(row):
    """Input columns named for the rows that have no default (two free series)."""
    return {"series0": "close", "series1": "other"} if "series0" in row["inputs"] else {}


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_pandas_long_frame_is_the_grouped_call(row):
    data = bars()
    params = tuple(row["tests"]["small"])
    got = getattr(pd.DataFrame(data).qv, row["name"])(*params, **named(row), by="symbol")
    want = expected(row, data, params)
    names = column_names(row, params)
    frame = got.to_frame() if isinstance(got, pd.Series) else got
    assert list(frame.columns) == names
    for name, w in zip(names, want):
        assert bits(frame[name].to_numpy()) == bits(w)


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_polars_expression_series_and_frame_are_the_grouped_call(row):
    data = bars()
    params = tuple(row["tests"]["small"])
    want = expected(row, data, params)
    frame = pl.DataFrame(data)
    names = column_names(row, params)
    added = getattr(frame.qv, row["name"])(*params, **named(row), by="symbol")
    assert added.columns[-len(names):] == names
    for name, w in zip(names, want):
        got = added[name].fill_null(np.nan).to_numpy()
        assert bits(got) == bits(np.where(np.isnan(w), np.nan, w))
    own = "close" if "close" in row["inputs"] or row["inputs"][0] in ("data", "series0") else row["inputs"][0]
    others = {r: r for r in row["inputs"] if r not in (own, "data", "series0")}
    if "series1" in others:
        others["series1"] = "other"
    expr = getattr(pl.col(own).qv, row["name"])(*params, **others, by="symbol")
    result = frame.select(expr.alias("out"))["out"]
    series = result.struct.unnest() if len(want) > 1 else result.to_frame()
    for column, w in zip(series.columns, want):
        assert bits(series[column].fill_null(np.nan).to_numpy()) == bits(np.where(np.isnan(w), np.nan, w))


WITH_PARAMS = [row for row in ROWS if row["params"]]


@pytest.mark.parametrize("row", WITH_PARAMS, ids=[row["name"] for row in WITH_PARAMS])
def test_a_bad_parameter_is_refused_when_the_call_is_made(row):
    param = row["params"][0]
    bad = [-1.0e40 if param["kind"] == "float" else 0] + [p["default"] for p in row["params"][1:]]
    if param["kind"] == "int" and param["min"] == 0:
        pytest.skip("every int is in range")
    with pytest.raises(ValueError, match=f"^{param['name']} must be"):
        getattr(pd.DataFrame(bars()).qv, row["name"])(*bad, **named(row), by="symbol")
    with pytest.raises(ValueError, match=f"^{param['name']} must be"):
        getattr(pl.DataFrame(bars()).lazy().qv, row["name"])(*bad, **named(row), by="symbol")


def request(row, params):
    """The set as indicators() takes it: a number, a tuple, True for none."""
    if not params:
        return True
    return params[0] if len(params) == 1 else params


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_every_row_through_indicators(row):
    """Two sets of one row (the small and the usual, when they differ), each
    the grouped call's bits under its columns' names, in pandas and polars."""
    data = bars()
    sets = [tuple(row["tests"]["small"])]
    if tuple(row["tests"]["usual"]) != sets[0]:
        sets.append(tuple(row["tests"]["usual"]))
    asked = {row["name"]: [request(row, s) for s in sets]}
    names = [n for s in sets for n in column_names(row, s)]
    want = [w for s in sets for w in expected(row, data, s)]
    got = pd.DataFrame(data).qv.indicators(**asked, **named(row), by="symbol")
    assert list(got.columns) == names
    assert [bits(got[n].to_numpy()) for n in names] == [bits(w) for w in want]
    added = pl.DataFrame(data).lazy().qv.indicators(**asked, **named(row), by="symbol").collect()
    assert added.columns[-len(names):] == names
    assert [bits(added[n].fill_null(np.nan).to_numpy()) for n in names] == \
        [bits(np.where(np.isnan(w), np.nan, w)) for w in want]


def methods(name):
    """Every frames method of one indicator, by where it is reached."""
    frame, series = pd.DataFrame(bars()), pd.Series([1.0])
    return {"pandas DataFrame": getattr(frame.qv, name), "pandas Series": getattr(series.qv, name),
            "polars expression": getattr(pl.col("close").qv, name),
            "polars Series": getattr(pl.Series([1.0]).qv, name),
            "polars DataFrame": getattr(pl.DataFrame(bars()).qv, name),
            "polars LazyFrame": getattr(pl.DataFrame(bars()).lazy().qv, name)}


EVERY = list(_frames.FOUR) + list(ROWS)


@pytest.mark.parametrize("row", EVERY, ids=[row["name"] for row in EVERY])
def test_every_method_has_its_signature_and_docstring(row):
    for where, method in methods(row["name"]).items():
        signature = inspect.signature(method)
        given = [p for p in signature.parameters.values() if p.name in {q["name"] for q in row["params"]}]
        assert [p.name for p in given] == [p["name"] for p in row["params"]], where
        for p, param in zip(given, row["params"]):
            assert p.default == (inspect.Parameter.empty if param["default"] is None else param["default"]), where
        doc = inspect.getdoc(method)
        assert doc.startswith(row["title"]), where
        for p in row["params"]:
            assert f"  {p['name']} ({p['kind']}, " in doc, where
        for words in ("Inputs: ", f"Lookback: {row['lookback']}.", row["missing"],
                      ", ".join(column_names(row, ["{" + p["name"] + "}" for p in row["params"]]))):
            assert words in doc, (where, words)


@pytest.mark.parametrize("method", [
    lambda: pd.DataFrame(bars()).qv.indicators, lambda: pd.Series([1.0]).qv.indicators,
    lambda: pl.DataFrame(bars()).qv.indicators, lambda: pl.DataFrame(bars()).lazy().qv.indicators,
], ids=["pandas DataFrame", "pandas Series", "polars DataFrame", "polars LazyFrame"])
def test_indicators_shows_every_indicator(method):
    method = method()
    parameters = inspect.signature(method).parameters
    assert [n for n in parameters if n in _frames.INDICATORS] == list(_frames.INDICATORS)
    assert {"column", "high", "low", "by", "date", "threads"} <= set(parameters)
    assert "macd_line_12_26_9" in inspect.getdoc(method)
