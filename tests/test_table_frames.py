"""The table's indicators through the frames' front-ends, over every row: a
long frame of two symbols gives, column by column, the grouped panel call's
bits (pandas accessor; polars expression, Series and frame methods); the
columns are named from the parameters; a bad parameter is refused where
the call is made, even in a lazy query."""

import numpy as np
import pytest

from conftest import bits
from quorvane_tools import _table, panel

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
