"""quorvane_tools.polars: the namespace qv on expressions, Series, DataFrames
and LazyFrames. Each symbol's result is bit for bit the quorvane function on
that symbol alone (nulls in as NaN, every NaN out as null); many symbols take
one engine call; the frame is never written; unsorted dates, split symbols
and bad arguments are refused with errors that name them."""

from datetime import date, timedelta

import numpy as np
import pytest

pl = pytest.importorskip("polars", reason="the polars front-end needs polars (optional test dependency)")

import quorvane  # noqa: E402
import quorvane_tools.polars  # noqa: E402,F401  (registers .qv)
from conftest import bits  # noqa: E402
from quorvane_tools import panel  # noqa: E402

LENGTHS = {"AAA": 40, "BB": 3, "C": 25, "DDDD": 31}

# (name, expression on close, DataFrame method, periods, inputs, output names)
INDICATORS = [
    ("sma", lambda e, **kw: e.qv.sma(5, **kw), lambda q, **kw: q.sma(5, **kw), (5,), ("close",), ("sma_5",)),
    ("ema", lambda e, **kw: e.qv.ema(4, **kw), lambda q, **kw: q.ema(4, **kw), (4,), ("close",), ("ema_4",)),
    ("macd", lambda e, **kw: e.qv.macd(3, 7, 4, **kw), lambda q, **kw: q.macd(3, 7, 4, **kw), (3, 7, 4),
     ("close",), ("macd", "signal", "hist")),
    ("atr", lambda e, **kw: e.qv.atr(6, **kw), lambda q, **kw: q.atr(6, **kw), (6,),
     ("high", "low", "close"), ("atr_6",)),
]
IDS = [row[0] for row in INDICATORS]


def reference(name, periods, arrays):
    n = len(arrays[0])
    outputs = [np.empty(n) for _ in range(3 if name == "macd" else 1)]
    getattr(quorvane, "indicator_" + name)(
        *periods, *[np.ascontiguousarray(a, dtype=np.float64) for a in arrays], *outputs)
    return outputs


def nan_bits(series):
    """Bit patterns with null read as the core's NaN."""
    return bits(series.cast(pl.Float64).fill_null(np.nan).to_numpy())


def ref_bits(values):
    """The reference with every NaN as the quiet NaN a null reads back as."""
    values = np.array(values)
    values[np.isnan(values)] = np.nan
    return bits(values)


def bars(seed=3):
    rng = np.random.default_rng(seed)
    parts = []
    for symbol, n in LENGTHS.items():
        close = 100 + rng.standard_normal(n).cumsum()
        parts.append(pl.DataFrame({
            "symbol": [symbol] * n,
            "date": [date(2024, 1, 1) + timedelta(days=i) for i in range(n)],
            "high": close + rng.uniform(0, 2, n),
            "low": close - rng.uniform(0, 2, n),
            "close": close,
        }))
    frame = pl.concat(parts)
    row = pl.int_range(pl.len())
    return frame.with_columns(pl.when(row == 7).then(None).otherwise(pl.col("close")).alias("close"))


@pytest.fixture
def long():
    return bars()


def expected(frame, name, periods, inputs):
    pieces = []
    for symbol in LENGTHS:
        group = frame.filter(pl.col("symbol") == symbol)
        pieces.append(reference(name, periods, [group[c].to_numpy() for c in inputs]))
    return [ref_bits(np.concatenate(parts)) for parts in zip(*pieces)]


@pytest.mark.parametrize("name, expr, method, periods, inputs, names", INDICATORS, ids=IDS)
@pytest.mark.parametrize("entry", ["expression", "dataframe", "lazyframe", "series"])
def test_each_symbol_alone_bit_for_bit(long, entry, name, expr, method, periods, inputs, names):
    before = long.clone()
    want = expected(long, name, periods, inputs)
    if entry == "expression":
        out = long.select(expr(pl.col("close"), by="symbol", date="date"))
        assert out.columns == ["close"]
        got = out.unnest("close") if name == "macd" else out.rename({"close": names[0]})
    elif entry == "dataframe":
        got = method(long.qv, by="symbol", date="date")
        assert got.columns == long.columns + list(names)
    elif entry == "lazyframe":
        got = method(long.lazy().qv, by="symbol", date=pl.col("date")).collect()
    else:
        s = long["close"]
        if name == "atr":
            got = s.qv.atr(6, high=long["high"], low=long["low"], by=long["symbol"])
        else:
            got = expr(s, by=long["symbol"], date=long["date"])
        got = got if name == "macd" else got.to_frame(names[0])
    assert [nan_bits(got[n]) for n in names] == want
    assert long.equals(before)


def test_one_series_without_by(long):
    one = long.filter(pl.col("symbol") == "AAA")
    got = one.select(pl.col("close").qv.ema(4))["close"]
    assert nan_bits(got) == ref_bits(reference("ema", (4,), [one["close"].to_numpy()])[0])


def test_results_without_a_value_are_null(long):
    out = long.qv.sma(5, by="symbol")["sma_5"]
    core = np.concatenate([
        reference("sma", (5,), [long.filter(pl.col("symbol") == s)["close"].to_numpy()])[0]
        for s in LENGTHS])
    assert out.is_nan().sum() == 0
    assert out.is_null().to_numpy().tolist() == np.isnan(core).tolist()
    assert out[:4].null_count() == 4 and out[4] is not None  # the warm-up


def test_many_symbols_take_one_engine_call(long, monkeypatch):
    calls = []
    real = panel.ema

    def counted(*args, **kwargs):
        calls.append(kwargs.get("offsets"))
        return real(*args, **kwargs)

    monkeypatch.setattr(panel, "ema", counted)
    long.lazy().with_columns(pl.col("close").qv.ema(4, by="symbol")).collect()
    assert len(calls) == 1
    assert calls[0].tolist() == np.cumsum([0, *LENGTHS.values()]).tolist()


@pytest.mark.parametrize("dtype", [pl.Int64, pl.Int32, pl.Float32, pl.UInt16])
def test_other_number_columns_are_converted(long, dtype):
    frame = long.with_columns((pl.col("close") * 10).round().cast(dtype))
    got = frame.qv.sma(5, by="symbol")["sma_5"]
    as_float = frame.with_columns(pl.col("close").cast(pl.Float64)).qv.sma(5, by="symbol")["sma_5"]
    assert nan_bits(got) == nan_bits(as_float)
    assert frame["close"].dtype == dtype


def swap_dates(frame):
    dates = frame["date"].to_list()
    dates[3], dates[4] = dates[4], dates[3]
    return frame.with_columns(pl.Series("date", dates))


ERRORS = [
    (lambda f: f.sort("date", maintain_order=True), lambda q: q.sma(5, by="symbol"), ValueError, "split across"),
    (swap_dates, lambda q: q.sma(5, by="symbol", date="date"), ValueError,
     "date (column 'date') is not increasing within a series at row 4"),
    (lambda f: f.with_columns(pl.when(pl.int_range(pl.len()) == 5).then(None).otherwise(pl.col("symbol")).alias("symbol")),
     lambda q: q.ema(5, by="symbol"), ValueError, "by (column 'symbol') has a missing symbol at row 5"),
    (lambda f: f.with_columns(pl.col("date").cast(pl.String)), lambda q: q.sma(5, by="symbol", date="date"),
     TypeError, "date (column 'date') must hold dates or numbers, not String"),
    (lambda f: f.with_columns(pl.when(pl.int_range(pl.len()) == 2).then(None).otherwise(pl.col("date")).alias("date")),
     lambda q: q.sma(5, by="symbol", date="date"), ValueError, "date (column 'date') has a missing date at row 2"),
    # a NaN date compares false with every date: it would pass the order check
    (lambda f: f.with_columns(when=pl.when(pl.int_range(pl.len()) == 2).then(np.nan).otherwise(pl.int_range(pl.len()) * 1.0)),
     lambda q: q.sma(5, by="symbol", date="when"), ValueError, "date (column 'when') has a missing date at row 2"),
    (lambda f: f.with_columns(when=pl.when(pl.int_range(pl.len()) == 45).then(np.nan).otherwise(pl.int_range(pl.len())).cast(pl.Float32)),
     lambda q: q.indicators(ema=3, by="symbol", date="when"), ValueError, "date (column 'when') has a missing date at row 45"),
    (lambda f: f, lambda q: q.sma(5, column="symbol"), TypeError, "data (column 'symbol') must hold numbers, not String"),
    (lambda f: f.with_columns(pl.col("high") > 100), lambda q: q.atr(5), TypeError, "high (column 'high') must hold numbers, not Boolean"),
    (lambda f: f.with_columns(pl.col("date").alias("low")), lambda q: q.indicators(atr=5), TypeError,
     "low (column 'low') must hold numbers, not Date"),
    (lambda f: f.with_columns(pl.col("close").cast(pl.String)), lambda q: q.indicators(sma=5), TypeError,
     "column (column 'close') must hold numbers, not String"),
    (lambda f: f, lambda q: q.sma(5.5), TypeError, "period must be an int"),
    (lambda f: f, lambda q: q.macd(3, 7, -1), ValueError, "signal_period must not be negative"),
    (lambda f: f, lambda q: q.macd(0, 7, 1), ValueError, "fast_period must be greater than 0"),
    (lambda f: f, lambda q: q.indicators(macd=(5, 5, 2)), ValueError, "fast_period must be less than slow_period"),
    (lambda f: f, lambda q: q.sma(5, column=3), TypeError, "column must be a column name or an expression"),
]


@pytest.mark.parametrize("spoil, call, error, words", ERRORS)
def test_errors_name_the_argument(long, spoil, call, error, words):
    frame = spoil(long)
    before = frame.clone()
    with pytest.raises(error) as caught:
        call(frame.qv)
    assert words in str(caught.value)
    assert frame.equals(before)


def test_series_errors(long):
    close = long["close"]
    with pytest.raises(TypeError, match="by must be a polars Series"):
        close.qv.sma(3, by="symbol")
    with pytest.raises(ValueError, match="high has 3 values, the Series 99"):
        close.qv.atr(3, high=long["high"][:3], low=long["low"])
    with pytest.raises(ValueError, match=r"date \('when'\) has a missing date at row 1"):
        close.qv.sma(3, by=long["symbol"], date=pl.Series("when", [0.0, np.nan] + [1.0] * 97))
    with pytest.raises(TypeError, match=r"data \('close'\) must hold numbers, not Object"):
        pl.Series("close", [1 + 2j] * 3, dtype=pl.Object).qv.sma(2)  # complex numbers: polars has no dtype of them
    with pytest.raises(pl.exceptions.ColumnNotFoundError):
        long.qv.sma(3, column="volume")


def test_indicators_is_each_expression_on_its_own(long):
    before = long.clone()
    got = long.lazy().qv.indicators(sma=5, ema=4, macd=(3, 7, 4), atr=6, by="symbol", date="date").collect()
    assert got.columns == long.columns + ["sma_5", "ema_4", "macd_line_3_7_4", "macd_signal_3_7_4",
                                          "macd_hist_3_7_4", "atr_6"]
    singles = long.qv.sma(5, by="symbol").qv.ema(4, by="symbol").qv.macd(3, 7, 4, by="symbol").qv.atr(6, by="symbol")
    assert [nan_bits(got[c]) for c in got.columns[5:]] == [nan_bits(singles[c]) for c in singles.columns[5:]]
    assert long.equals(before)


@pytest.mark.parametrize("kwargs, error, words", [
    ({}, ValueError, "at least one of sma, ema, macd, atr"),
    ({"macd": (1, 2)}, TypeError, "macd must be (fast_period, slow_period, signal_period)"),
    ({"ema": -1}, ValueError, "ema must not be negative"),
])
def test_indicators_errors(long, kwargs, error, words):
    with pytest.raises(error) as caught:
        long.qv.indicators(by="symbol", **kwargs)
    assert words in str(caught.value)


def test_indicators_refuses_split_symbols(long):
    with pytest.raises(ValueError, match="split across"):
        long.sort("date", maintain_order=True).qv.indicators(sma=3, by="symbol")


@pytest.mark.parametrize("dtype", [pl.Categorical, pl.Enum(["DDDD", "C", "BB", "AAA"])], ids=["categorical", "enum"])
def test_symbols_by_their_codes(long, dtype):
    """Categorical and enum symbols are compared by their codes: the same
    runs as strings, split symbols refused."""
    frame = long.with_columns(pl.col("symbol").cast(dtype))
    want = long.qv.indicators(sma=5, atr=6, by="symbol")
    got = frame.qv.indicators(sma=5, atr=6, by="symbol")
    assert [nan_bits(got[c]) for c in ("sma_5", "atr_6")] == [nan_bits(want[c]) for c in ("sma_5", "atr_6")]
    with pytest.raises(ValueError, match="split across"):
        frame.sort("date", maintain_order=True).qv.sma(5, by="symbol")


def test_no_borrow_is_left_behind(long, registry):
    # the frame's columns over arrays of ours (polars hands out read-only views)
    own = {name: long[name].fill_null(np.nan).to_numpy().copy() for name in ("high", "low", "close")}
    frame = long.with_columns(pl.Series(name, values) for name, values in own.items())
    if not np.shares_memory(frame["close"].to_numpy(), own["close"]):
        pytest.skip("this polars copies NumPy arrays into new Series")
    frame.qv.indicators(sma=5, ema=4, macd=(3, 7, 4), atr=6, by="symbol")
    frame.lazy().with_columns(pl.col("close").qv.atr(3, by="symbol")).collect()
    with pytest.raises(ValueError):
        frame.sort("date", maintain_order=True).qv.atr(5, by="symbol")
    for values in own.values():
        assert registry.acquire_exclusive(values) == 0
        registry.release_exclusive(values)


from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402


@settings(max_examples=40, deadline=None)
@given(lengths=st.lists(st.integers(0, 30), min_size=1, max_size=6),
       period=st.integers(0, 8), seed=st.integers(0, 2**32 - 1),
       name=st.sampled_from(["sma", "ema", "macd", "atr"]))
def test_any_universe_is_each_symbol_alone(lengths, period, seed, name):
    rng = np.random.default_rng(seed)
    n = sum(lengths)
    close = rng.normal(100, 5, n)
    missing = rng.random(n) < 0.1
    frame = pl.DataFrame({
        "symbol": np.repeat([f"S{i}" for i in range(len(lengths))], lengths),
        "high": close + 1, "low": close - 1,
        "close": pl.Series(np.where(missing, np.nan, close), nan_to_null=True)})
    fast = max(period, 1)
    periods = (fast, fast + 3, fast) if name == "macd" else (period,)
    out = getattr(frame.qv, name)(*periods, by="symbol")
    names = ["macd", "signal", "hist"] if name == "macd" else [f"{name}_{period}"]
    inputs = ("high", "low", "close") if name == "atr" else ("close",)
    starts = np.cumsum([0, *lengths])
    for k in range(len(lengths)):
        part = frame.slice(starts[k], lengths[k])
        want = reference(name, periods, [part[c].fill_null(np.nan).to_numpy() for c in inputs])
        got = out.slice(starts[k], lengths[k])
        assert [nan_bits(got[c]) for c in names] == [ref_bits(w) for w in want]


# ------------------------------------------- columns found by role, sets


def yahoo(n=30, seed=11):
    """A yfinance-style frame of one symbol: capitalised fields, "Adj Close"
    apart from "Close", int64 volumes, a Date column."""
    rng = np.random.default_rng(seed)
    close = 100 + rng.standard_normal(n).cumsum()
    return pl.DataFrame({"Date": [date(2024, 1, 2) + timedelta(days=i) for i in range(n)],
                         "Open": close + rng.normal(0, .3, n), "High": close + rng.uniform(0, 2, n),
                         "Low": close - rng.uniform(0, 2, n), "Close": close, "Adj Close": close * 0.97,
                         "Volume": rng.integers(1_000, 9_000, n)})


def fields(frame, *roles):
    names = {"open": "Open", "high": "High", "low": "Low", "close": "Close", "volume": "Volume"}
    return [frame[names[r]].cast(pl.Float64).to_numpy() for r in roles]


@pytest.mark.parametrize("make, call, columns, want", [
    (yahoo, lambda q: q.sma(5), ["sma_5"], lambda f: [panel.sma(5, *fields(f, "close"))]),
    (yahoo, lambda q: q.atr(3), ["atr_3"], lambda f: [panel.atr(3, *fields(f, "high", "low", "close"))]),
    (yahoo, lambda q: q.macd(3, 6, 2), ["macd", "signal", "hist"], lambda f: list(panel.macd(3, 6, 2, *fields(f, "close")))),
    (yahoo, lambda q: q.stoch(5, 3, 3), ["stoch_k_5_3_3", "stoch_d_5_3_3"],
     lambda f: list(panel.stoch(5, 3, 3, *fields(f, "high", "low", "close")))),
    (yahoo, lambda q: q.obv(), ["obv"], lambda f: [panel.obv(*fields(f, "close", "volume"))]),
    (lambda: yahoo().rename(str.lower), lambda q: q.rsi(4), ["rsi_4"], lambda f: [panel.rsi(4, *fields(f, "close"))]),
    (lambda: yahoo().select("Adj Close", "Close").with_columns(pl.lit(1.0).alias("Adj Close")),
     lambda q: q.ema(4), ["ema_4"], lambda f: [panel.ema(4, *fields(f, "close"))]),
    (yahoo, lambda q: q.indicators(sma=[3, 5], macd=(3, 6, 2), atr=3),
     ["sma_3", "sma_5", "macd_line_3_6_2", "macd_signal_3_6_2", "macd_hist_3_6_2", "atr_3"],
     lambda f: [panel.sma(3, *fields(f, "close")), panel.sma(5, *fields(f, "close")),
                *panel.macd(3, 6, 2, *fields(f, "close")), panel.atr(3, *fields(f, "high", "low", "close"))]),
], ids=["sma", "atr", "macd", "stoch", "obv with int64 volume", "lower case", "Adj Close not taken",
        "indicators"])
@pytest.mark.parametrize("lazy", [False, True], ids=["eager", "lazy"])
def test_bars_are_read_by_role_in_any_case(make, call, columns, want, lazy):
    frame = make()
    got = call(frame.lazy().qv if lazy else frame.qv)
    got = got.collect() if lazy else got
    assert got.columns == frame.columns + columns
    assert [nan_bits(got[c]) for c in columns] == [ref_bits(w) for w in want(yahoo())]


@pytest.mark.parametrize("make, call, error, words", [
    (lambda: yahoo().with_columns(close=pl.lit(1.0)), lambda q: q.sma(5), ValueError, "'Close' and 'close'"),
    (lambda: yahoo().with_columns(HIGH=pl.lit(1.0)), lambda q: q.atr(3), ValueError, "'High' and 'HIGH'"),
    (lambda: yahoo().with_columns(low=pl.lit(1.0)), lambda q: q.indicators(stoch=(5, 3, 3)), ValueError,
     "'Low' and 'low'"),
    (yahoo, lambda q: q.indicators(sma=[5, 5]), ValueError, "sma with (5,) is asked for twice"),
    (yahoo, lambda q: q.indicators(bbands=20), TypeError, "bbands must be (period, nbdev_up, nbdev_down)"),
    (yahoo, lambda q: q.indicators(correl=5), TypeError, "series0: name its column"),
], ids=["close twice", "high twice", "low twice in indicators", "repeated set", "bad set", "correl unnamed"])
def test_roles_and_sets_refused(make, call, error, words):
    with pytest.raises(error) as caught:
        call(make().qv)
    assert words in str(caught.value)
    with pytest.raises(error):  # where a lazy query is built
        call(make().lazy().qv)


def test_a_role_named_is_read_whatever_else_is_there():
    frame = yahoo().with_columns(close=pl.lit(1.0))
    assert nan_bits(frame.qv.sma(5, column="Close")["sma_5"]) == ref_bits(panel.sma(5, *fields(frame, "close")))


@pytest.mark.parametrize("name, expr", [
    ("sma", lambda e, **kw: e.qv.sma(5, **kw)), ("macd", lambda e, **kw: e.qv.macd(3, 7, 4, **kw)),
    ("rsi", lambda e, **kw: e.qv.rsi(3, **kw)),
], ids=["sma", "macd", "rsi"])
def test_over_gives_what_by_gives(long, name, expr):
    """Under .over each symbol is its own call (slower: see the docs); the
    values are by=\"symbol\"'s."""
    over = long.select(expr(pl.col("close")).over("symbol"))
    by = long.select(expr(pl.col("close"), by="symbol"))
    assert over.schema == by.schema
    column = over.columns[0]
    if name == "macd":
        over, by = over.unnest(column), by.unnest(column)
    assert [nan_bits(over[c]) for c in over.columns] == [nan_bits(by[c]) for c in by.columns]
