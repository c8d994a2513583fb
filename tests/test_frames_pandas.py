"""quorvane_tools.pandas: the accessor qv on DataFrame and Series. Each
symbol's result is bit for bit the quorvane function on that symbol alone, in
every layout (one series, long by column, (symbol, date) index, wide); the
frame is never written; many symbols take one engine call; unsorted dates,
split symbols and bad arguments are refused with errors that name them."""

import numpy as np
import pytest

pd = pytest.importorskip("pandas", reason="the pandas front-end needs pandas (optional test dependency)")

import quorvane  # noqa: E402
import quorvane_tools.pandas  # noqa: E402,F401  (registers df.qv)
from conftest import bits  # noqa: E402
from quorvane_tools import panel  # noqa: E402

LENGTHS = {"AAA": 40, "BB": 3, "C": 25, "DDDD": 31}  # "BB" is shorter than every period

# (name, accessor call on a long frame, periods, the quorvane inputs' columns, output names)
INDICATORS = [
    ("sma", lambda qv, **kw: qv.sma(5, **kw), (5,), ("close",), ("sma_5",)),
    ("ema", lambda qv, **kw: qv.ema(4, **kw), (4,), ("close",), ("ema_4",)),
    ("macd", lambda qv, **kw: qv.macd(3, 7, 4, **kw), (3, 7, 4), ("close",), ("macd", "signal", "hist")),
    ("atr", lambda qv, **kw: qv.atr(6, **kw), (6,), ("high", "low", "close"), ("atr_6",)),
]
IDS = [row[0] for row in INDICATORS]


def reference(name, periods, arrays):
    """The quorvane function on one symbol's columns: a list of outputs."""
    n = len(arrays[0])
    outputs = [np.empty(n) for _ in range(3 if name == "macd" else 1)]
    getattr(quorvane, "indicator_" + name)(*periods, *[np.ascontiguousarray(a, dtype=np.float64) for a in arrays], *outputs)
    return outputs


def bars(seed=7):
    rng = np.random.default_rng(seed)
    parts = []
    for symbol, n in LENGTHS.items():
        close = 100 + rng.standard_normal(n).cumsum()
        high = close + rng.uniform(0, 2, n)
        low = close - rng.uniform(0, 2, n)
        if n > 10:
            close[7] = np.nan  # the core's NaN rules reach through the front-end
        parts.append(pd.DataFrame({
            "symbol": symbol, "date": pd.date_range("2024-01-01", periods=n, freq="D"),
            "high": high, "low": low, "close": close}))
    return pd.concat(parts, ignore_index=True)


@pytest.fixture
def long():
    return bars()


def expected_long(frame, name, periods, inputs, by="symbol"):
    """The per-symbol references laid end to end in the frame's row order."""
    pieces = []
    for _, group in frame.groupby(by, sort=False):
        pieces.append(reference(name, periods, [group[c].to_numpy() for c in inputs]))
    return [np.concatenate(parts) for parts in zip(*pieces)]


def outputs_of(result, names):
    if isinstance(result, pd.Series):
        assert result.name == names[0]
        return [result.to_numpy()]
    assert list(result.columns) == list(names)
    return [result[n].to_numpy() for n in names]


@pytest.mark.parametrize("name, call, periods, inputs, names", INDICATORS, ids=IDS)
@pytest.mark.parametrize("layout", ["by column", "multiindex", "by level"])
def test_long_frame_is_each_symbol_alone_bit_for_bit(long, layout, name, call, periods, inputs, names):
    before = long.copy(deep=True)
    if layout == "by column":
        frame, kwargs = long, {"by": "symbol", "date": "date"}
    elif layout == "multiindex":
        frame, kwargs = long.set_index(["symbol", "date"]), {}
    else:
        frame, kwargs = long.set_index(["date", "symbol"]), {"by": "symbol"}
    result = call(frame.qv, **kwargs)
    assert result.index.equals(frame.index)
    got = outputs_of(result, names)
    want = expected_long(long, name, periods, inputs)
    assert [bits(g) for g in got] == [bits(w) for w in want]
    pd.testing.assert_frame_equal(long, before)


@pytest.mark.parametrize("name, call, periods, inputs, names", INDICATORS, ids=IDS)
def test_one_series_frame_and_series_accessor(long, name, call, periods, inputs, names):
    one = long[long.symbol == "AAA"].set_index("date")
    want = [bits(w) for w in reference(name, periods, [one[c].to_numpy() for c in inputs])]
    assert [bits(g) for g in outputs_of(call(one.qv), names)] == want
    if name == "atr":
        series = one["close"].qv.atr(6, high=one["high"], low=one["low"])
    else:
        series = call(one["close"].qv)
    assert [bits(g) for g in outputs_of(series, names)] == want


def test_series_accessor_by_index_level(long):
    close = long.set_index(["symbol", "date"])["close"]
    got = close.qv.ema(4, by="symbol")
    assert bits(got) == bits(expected_long(long, "ema", (4,), ("close",))[0])


@pytest.mark.parametrize("name, call, periods, inputs, names", INDICATORS, ids=IDS)
def test_wide_frame_is_each_column_alone(long, name, call, periods, inputs, names):
    full = long[long.symbol != "BB"]  # wide frames share one date index
    wides = {c: full.pivot(index="date", columns="symbol", values=c) for c in ("high", "low", "close")}
    before = {c: w.copy(deep=True) for c, w in wides.items()}
    if name == "atr":
        result = wides["close"].qv.atr(6, high=wides["high"], low=wides["low"], close=wides["close"])
    else:
        result = call(wides["close"].qv)
    for symbol in wides["close"].columns:
        want = reference(name, periods, [wides[c][symbol].to_numpy() for c in inputs])
        if name == "macd":
            got = [result[(n, symbol)].to_numpy() for n in names]
        else:
            got = [result[symbol].to_numpy()]
        assert [bits(g) for g in got] == [bits(w) for w in want], symbol
    assert result.index.equals(wides["close"].index)
    for c, w in wides.items():
        pd.testing.assert_frame_equal(w, before[c])


def test_many_symbols_take_one_engine_call(long, monkeypatch):
    calls = []
    real = panel.sma

    def counted(*args, **kwargs):
        calls.append(kwargs.get("offsets"))
        return real(*args, **kwargs)

    monkeypatch.setattr(panel, "sma", counted)
    long.qv.sma(5, by="symbol")
    assert len(calls) == 1
    assert calls[0].tolist() == np.cumsum([0, *LENGTHS.values()]).tolist()


@pytest.mark.parametrize("dtype", ["int64", "int32", "uint16", "float32", "float16", "Float64", "Int64"])
def test_other_number_columns_are_converted_to_float64(long, dtype):
    frame = long.assign(close=(long["close"].fillna(0) * 10).round())
    converted = frame.assign(close=frame["close"].astype(dtype))
    want = frame.qv.sma(5, by="symbol")
    got = converted.qv.sma(5, by="symbol")
    assert bits(got) == bits(frame["close"].astype(dtype).astype("float64").pipe(
        lambda c: frame.assign(close=c)).qv.sma(5, by="symbol"))
    if dtype not in ("float32", "float16"):
        assert bits(got) == bits(want)
    assert converted["close"].dtype == dtype


def test_nullable_missing_values_are_nan(long):
    nullable = long.assign(close=long["close"].astype("Float64"))
    assert nullable["close"].isna().sum() == long["close"].isna().sum() > 0
    assert bits(nullable.qv.ema(4, by="symbol")) == bits(long.qv.ema(4, by="symbol"))


def shuffled_dates(frame):
    frame = frame.copy()
    frame.loc[[3, 4], "date"] = frame.loc[[4, 3], "date"].to_numpy()
    return frame


ERRORS = [
    # (how to spoil the frame, accessor call, exception, words of the message)
    (lambda f: f.sort_values("date", kind="stable"), lambda qv: qv.sma(5, by="symbol"), ValueError, "split across"),
    (shuffled_dates, lambda qv: qv.sma(5, by="symbol", date="date"), ValueError, "date (column 'date') is not increasing"),
    (lambda f: shuffled_dates(f).set_index(["symbol", "date"]), lambda qv: qv.ema(5), ValueError, "index level 'date'"),
    (lambda f: f.set_index("date").iloc[::-1], lambda qv: qv.sma(5), ValueError, "the index"),
    (lambda f: f.assign(symbol=f.symbol.where(f.index != 5)), lambda qv: qv.sma(5, by="symbol"), ValueError, "missing symbol at row 5"),
    (lambda f: f.assign(date=f.date.where(f.index != 2)), lambda qv: qv.sma(5, by="symbol", date="date"), ValueError, "missing date"),
    (lambda f: f.assign(date=f.date.astype(object).where(f.index != 2, None)), lambda qv: qv.sma(5, by="symbol", date="date"),
     ValueError, "date (column 'date') has a missing date at row 2"),
    (lambda f: f.assign(date=np.where(f.index == 3, np.nan, f.index * 1.0)), lambda qv: qv.sma(5, by="symbol", date="date"),
     ValueError, "date (column 'date') has a missing date at row 3"),
    (lambda f: f.assign(date=f.index + 0j), lambda qv: qv.sma(5, by="symbol", date="date"),
     TypeError, "date (column 'date') must hold dates or numbers, not complex128"),
    (lambda f: f, lambda qv: qv.sma(5, column="volume", by="symbol"), KeyError, "no column named 'volume'"),
    (lambda f: f, lambda qv: qv.sma(5, by="sector"), KeyError, "by: no column or index level named 'sector'"),
    (lambda f: f, lambda qv: qv.sma(5, column="symbol"), TypeError, "column (column 'symbol') must hold numbers"),
    (lambda f: f.assign(close=f.close > 100), lambda qv: qv.sma(5), TypeError, "must hold numbers, not bool"),
    (lambda f: f.assign(close=f.close + 0j), lambda qv: qv.sma(5, by="symbol"), TypeError,
     "column (column 'close') must hold real numbers, not complex128"),
    (lambda f: f.assign(high=f.high.astype(np.complex64)), lambda qv: qv.atr(5, by="symbol"), TypeError,
     "high (column 'high') must hold real numbers, not complex64"),
    (lambda f: f.assign(close=f.close.astype(pd.SparseDtype(complex))), lambda qv: qv.ema(5), TypeError,
     "column (column 'close') must hold real numbers, not Sparse[complex128"),
    (lambda f: f, lambda qv: qv.atr(5, high="close", low="lo"), KeyError, "low: no column named 'lo'"),
    (lambda f: f, lambda qv: qv.sma(5.0), TypeError, "period must be an int"),
    (lambda f: f, lambda qv: qv.macd(3, -7, 4), ValueError, "slow_period must not be negative"),
    (lambda f: f, lambda qv: qv.macd(3, 7, 0), ValueError, "signal_period must be greater than 0"),
    (lambda f: f, lambda qv: qv.macd(7, 3, 2), ValueError, "fast_period must be less than slow_period, got 7 and 3"),
    (lambda f: f, lambda qv: qv.sma(5, column=pd.Series([1.0, 2.0])), ValueError, "not the frame's index"),
    (lambda f: f, lambda qv: qv.sma(5, by=["A"]), ValueError, "by has 1 values"),
    (lambda f: f, lambda qv: qv.sma(5, column="close", wide=True), ValueError, "leave it out with wide=True"),
]


@pytest.mark.parametrize("spoil, call, error, words", ERRORS)
def test_errors_name_the_argument(long, spoil, call, error, words):
    frame = spoil(long)
    before = frame.copy(deep=True)
    with pytest.raises(error) as caught:
        call(frame.qv)
    assert words in str(caught.value)
    pd.testing.assert_frame_equal(frame, before)


def test_wide_errors(long):
    wide = long[long.symbol != "BB"].pivot(index="date", columns="symbol", values="close")
    with pytest.raises(ValueError, match="the index"):
        wide.iloc[::-1].qv.sma(3)
    with pytest.raises(TypeError, match="column 'x' must hold numbers"):
        wide.assign(x="a").qv.sma(3)
    with pytest.raises(TypeError, match="column 'x' must hold real numbers, not complex128"):
        wide.assign(x=1j).qv.sma(3)
    with pytest.raises(ValueError, match="high does not have the index and columns of close"):
        wide.qv.atr(3, high=wide.iloc[:, :2], low=wide, close=wide)
    with pytest.raises(TypeError, match="wide=True needs a DataFrame"):
        wide["AAA"].qv.sma(3, wide=True)


def test_results_own_their_memory_and_frame_stays_readable(long):
    result = long.qv.sma(5, by="symbol")
    assert not np.shares_memory(result.to_numpy(), long["close"].to_numpy())
    result.iloc[10] = 1.0  # writing the result never reaches the frame
    assert long["close"].iloc[10] != 1.0 or np.isnan(long["close"].iloc[10])


@pytest.mark.parametrize("mixed, axis", [(False, 0), (True, 1)], ids=["float64 block", "int and float columns"])
def test_wide_frame_layouts(long, monkeypatch, mixed, axis):
    """Both wide paths of the engine: a frame whose values are time-major
    (pivot's float64 block) goes bar by bar, read in place; one whose
    values come out a symbol after another (converted columns) goes so."""
    wide = long[long.symbol != "BB"].pivot(index="date", columns="symbol", values="close").fillna(1.0)
    if mixed:
        wide["AAA"] = (wide["AAA"] * 100).round().astype("int64")
    axes = []
    real = panel.ema

    def recorded(*args, **kwargs):
        axes.append(kwargs["axis"])
        return real(*args, **kwargs)

    monkeypatch.setattr(panel, "ema", recorded)
    result = wide.qv.ema(4)
    assert axes == [axis]
    for symbol in wide.columns:
        assert bits(result[symbol]) == bits(reference("ema", (4,), [wide[symbol].to_numpy(dtype=float)])[0])


@pytest.mark.parametrize("layout", ["by column", "multiindex"])
def test_indicators_is_each_call_on_its_own(long, layout):
    frame = long.set_index(["symbol", "date"]) if layout == "multiindex" else long
    kwargs = {} if layout == "multiindex" else {"by": "symbol", "date": "date"}
    before = frame.copy(deep=True)
    got = frame.qv.indicators(sma=5, ema=4, macd=(3, 7, 4), atr=6, **kwargs)
    assert list(got.columns) == ["sma_5", "ema_4", "macd_line_3_7_4", "macd_signal_3_7_4",
                                 "macd_hist_3_7_4", "atr_6"]
    assert got.index.equals(frame.index)
    singles = pd.concat([frame.qv.sma(5, **kwargs), frame.qv.ema(4, **kwargs),
                         frame.qv.macd(3, 7, 4, **kwargs), frame.qv.atr(6, **kwargs)], axis=1)
    assert [bits(got[c]) for c in got.columns] == [bits(singles[c]) for c in singles.columns]
    pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize("kwargs, error, words", [
    ({}, ValueError, "at least one of sma, ema, macd, atr"),
    ({"macd": 12}, TypeError, "macd must be (fast_period, slow_period, signal_period)"),
    ({"sma": 5, "atr": 2.0}, TypeError, "atr must be an int"),
    ({"atr": 3, "low": "lo"}, KeyError, "low: no column named 'lo'"),
])
def test_indicators_errors(long, kwargs, error, words):
    with pytest.raises(error) as caught:
        long.qv.indicators(by="symbol", **kwargs)
    assert words in str(caught.value)


def symbols_as(frame, dtype):
    """``frame`` with its symbols in ``dtype``: "int" numbers them, "category
    of X" is a categorical whose categories are of dtype X."""
    if "pyarrow" in dtype:
        pytest.importorskip("pyarrow", reason="Arrow strings need pyarrow")
    if dtype == "int":
        return frame.assign(symbol=frame["symbol"].map({s: i for i, s in enumerate(LENGTHS)}))
    if dtype.startswith("category of "):
        return frame.assign(symbol=frame["symbol"].astype(dtype[len("category of "):]).astype("category"))
    return frame.assign(symbol=frame["symbol"].astype(dtype))


@pytest.mark.parametrize("dtype", ["object", "str", "string[python]", "category", "int", "string[pyarrow]",
                                   "large_string[pyarrow]", "string_view[pyarrow]",
                                   "category of string[pyarrow]", "category of large_string[pyarrow]"])
def test_symbol_column_of_every_kind(long, dtype):
    """Runs are found the same for every kind of symbol column (Arrow or
    Python strings, objects, categories, numbers), and so are split symbols."""
    frame = symbols_as(long, dtype)
    want = expected_long(long, "sma", (5,), ("close",))[0]
    assert bits(frame.qv.sma(5, by="symbol")) == bits(want)
    with pytest.raises(ValueError, match="split across"):
        # sorted before the dtype changes: pandas cannot reorder every Arrow type
        symbols_as(long.sort_values("date", kind="stable"), dtype).qv.sma(5, by="symbol")


def test_symbols_that_arrow_cannot_compare():
    pa = pytest.importorskip("pyarrow", reason="Arrow types need pyarrow")
    kind = pd.ArrowDtype(pa.list_(pa.int64()))
    frame = pd.DataFrame({"symbol": pd.Series([[1], [1], [2]], dtype=kind), "close": [1.0, 2.0, 3.0]})
    with pytest.raises(TypeError, match=r"by \(column 'symbol'\): symbols of dtype list<item: int64>\[pyarrow\] cannot be compared"):
        frame.qv.sma(2, by="symbol")


def test_no_borrow_or_reference_is_left_behind(long, registry):
    import sys

    # the frame's columns are arrays of ours (pandas hands out read-only views)
    own = {name: long[name].to_numpy(copy=True) for name in ("high", "low", "close")}
    frame = pd.DataFrame(own, index=pd.MultiIndex.from_frame(long[["symbol", "date"]]), copy=False)
    assert np.shares_memory(frame["close"].to_numpy(), own["close"])
    frame.qv.indicators(sma=3, atr=3)  # the accessor is cached on the frame from here on
    close = frame["close"]
    counts = [sys.getrefcount(x) for x in (frame, close)]
    for _ in range(20):
        frame.qv.indicators(sma=5, ema=4, macd=(3, 7, 4), atr=6)
        close.qv.sma(5)
        with pytest.raises(ValueError):
            frame.iloc[::-1].qv.sma(5)
    assert [sys.getrefcount(x) for x in (frame, close)] == counts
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
    close[rng.random(n) < 0.1] = np.nan
    frame = pd.DataFrame({"symbol": np.repeat([f"S{i}" for i in range(len(lengths))], lengths),
                          "high": close + 1, "low": close - 1, "close": close})
    fast = max(period, 1)
    periods = (fast, fast + 3, fast) if name == "macd" else (period,)
    method = getattr(frame.qv, name)
    result = method(*periods, by="symbol")
    got = [result] if isinstance(result, pd.Series) else [result[c] for c in result.columns]
    inputs = ("high", "low", "close") if name == "atr" else ("close",)
    starts = np.cumsum([0, *lengths])
    for k in range(len(lengths)):
        rows = slice(starts[k], starts[k + 1])
        want = reference(name, periods, [frame[c].to_numpy()[rows] for c in inputs])
        assert [bits(g.to_numpy()[rows]) for g in got] == [bits(w) for w in want]


@settings(max_examples=60, deadline=None)
@given(width=st.integers(0, 19), runs=st.lists(st.tuples(st.integers(0, 3), st.integers(1, 5)), max_size=8),
       skip=st.integers(0, 3), large=st.booleans(), seed=st.integers(0, 2**32 - 1))
def test_runs_of_arrow_strings_of_one_length(width, runs, skip, large, seed):
    """Symbols of one byte length are compared by their bytes: a difference in
    any byte (within an 8-byte word or in the tail) starts a run, in sliced
    arrays too; values of other lengths take the general comparison."""
    pa = pytest.importorskip("pyarrow", reason="Arrow strings need pyarrow")
    from quorvane_tools import _frames

    rng = np.random.default_rng(seed)
    # each name one byte away from "aa...a": a difference in a single byte,
    # wherever it falls
    names = ["a" * width] + ["".join("b" if i == at else "a" for i in range(width))
                             for at in rng.integers(0, max(width, 1), 3)]
    values = [names[k] for k, count in runs for _ in range(count)]
    array = pa.array(values, type=pa.large_string() if large else pa.string()).slice(skip)
    got = _frames.fixed_width_starts(array)
    kept = values[skip:]
    assert list(got) == [i for i in range(1, len(kept)) if kept[i] != kept[i - 1]]
    if len(kept) > 1:
        other = pa.array(kept[:-1] + [kept[-1] + "x"])
        assert _frames.fixed_width_starts(other) is None


@pytest.mark.parametrize("dtype", ["string[pyarrow]", "large_string[pyarrow]", "string_view[pyarrow]"])
def test_symbols_of_one_length_in_arrow_columns(long, dtype):
    pytest.importorskip("pyarrow", reason="Arrow strings need pyarrow")
    codes = {s: f"US{i:010d}" for i, s in enumerate(LENGTHS)}  # ISIN-like, one length

    def coded(frame):
        return frame.assign(symbol=frame["symbol"].map(codes).astype(dtype))

    frame = coded(long)
    want = expected_long(long, "atr", (6,), ("high", "low", "close"))[0]
    assert bits(frame.qv.atr(6, by="symbol")) == bits(want)
    assert bits(frame.iloc[40:].qv.atr(6, by="symbol")) == bits(want[40:])  # "BB" on: a slice
    with pytest.raises(ValueError, match="split across"):
        coded(long.sort_values("date", kind="stable")).qv.atr(6, by="symbol")


# ------------------------------------------- columns found by role, layouts


def yahoo(n=30, seed=11):
    """A yfinance frame of one symbol: capitalised fields, "Adj Close" apart
    from "Close", int64 volumes, a DatetimeIndex named Date."""
    rng = np.random.default_rng(seed)
    close = 100 + rng.standard_normal(n).cumsum()
    return pd.DataFrame({"Open": close + rng.normal(0, .3, n), "High": close + rng.uniform(0, 2, n),
                         "Low": close - rng.uniform(0, 2, n), "Close": close, "Adj Close": close * 0.97,
                         "Volume": rng.integers(1_000, 9_000, n)},
                        index=pd.date_range("2024-01-02", periods=n, name="Date"))


def field(frame, role):
    return frame[{"open": "Open", "high": "High", "low": "Low", "close": "Close",
                  "volume": "Volume"}[role]].to_numpy(dtype=np.float64)


def outputs(result):
    return [result] if isinstance(result, pd.Series) else [result[c] for c in result.columns]


def renamed(rename):
    return lambda: yahoo().rename(columns=rename)


def adj_first():
    """Adj Close before Close, and far from it."""
    frame = yahoo()
    return frame[["Adj Close", "Open", "High", "Low", "Close", "Volume"]].assign(**{"Adj Close": 1.0})


# (frame, call, the panel call on the yfinance fields it must be)
BARS = [
    (yahoo, lambda qv: qv.sma(5), lambda f: [panel.sma(5, field(f, "close"))]),
    (yahoo, lambda qv: qv.atr(3), lambda f: [panel.atr(3, *(field(f, r) for r in ("high", "low", "close")))]),
    (yahoo, lambda qv: qv.macd(3, 6, 2), lambda f: list(panel.macd(3, 6, 2, field(f, "close")))),
    (yahoo, lambda qv: qv.stoch(5, 3, 3),
     lambda f: list(panel.stoch(5, 3, 3, *(field(f, r) for r in ("high", "low", "close"))))),
    (yahoo, lambda qv: qv.obv(), lambda f: [panel.obv(field(f, "close"), field(f, "volume"))]),  # int64 volume
    (yahoo, lambda qv: qv.bop(), lambda f: [panel.bop(*(field(f, r) for r in ("open", "high", "low", "close")))]),
    (renamed(str.lower), lambda qv: qv.rsi(4), lambda f: [panel.rsi(4, field(f, "close"))]),
    (renamed(str.upper), lambda qv: qv.atr(3), lambda f: [panel.atr(3, *(field(f, r) for r in ("high", "low", "close")))]),
    (adj_first, lambda qv: qv.ema(4), lambda f: [panel.ema(4, field(f, "close"))]),
    (adj_first, lambda qv: qv.ema(4, column="Adj Close"), lambda f: [panel.ema(4, np.ones(len(f)))]),
    (lambda: yahoo().rename(columns={"Close": "cLoSe"}).assign(LOW=1.0, OPEN=2.0),
     lambda qv: qv.sma(5), lambda f: [panel.sma(5, field(f, "close"))]),
]
BARS_IDS = ["yfinance sma", "yfinance atr", "yfinance macd", "yfinance stoch", "yfinance obv",
            "yfinance bop", "lower case", "upper case", "Adj Close not taken", "Adj Close named",
            "close in mixed case beside LOW, OPEN"]


@pytest.mark.parametrize("make, call, want", BARS, ids=BARS_IDS)
def test_bars_are_read_by_role_in_any_case(make, call, want):
    frame = make()
    before = frame.copy(deep=True)
    result = call(frame.qv)
    assert result.index.equals(frame.index)
    assert [bits(g) for g in outputs(result)] == [bits(w) for w in want(yahoo())]
    pd.testing.assert_frame_equal(frame, before)


def test_yfinance_frame_gives_the_series_of_its_close():
    frame = yahoo()
    got = frame.qv.sma(5)
    assert isinstance(got, pd.Series) and got.name == "sma_5" and got.index.name == "Date"
    assert bits(got) == bits(panel.sma(5, frame["Close"].to_numpy()))


def tickers(names, seed=4):
    rng = np.random.default_rng(seed)
    return pd.DataFrame(100 + rng.standard_normal((25, len(names))).cumsum(axis=0), columns=names,
                        index=pd.date_range("2024-01-02", periods=25, name="Date"))


@pytest.mark.parametrize("names", [["LOW", "OPEN", "HIGH"], ["AAPL", "low", "Volume"]])
def test_wide_universe_without_a_close_column(names):
    wide = tickers(names)
    got = wide.qv.sma(3)
    assert list(got.columns) == names
    assert [bits(got[t]) for t in names] == [bits(panel.sma(3, wide[t].to_numpy())) for t in names]


def yahoo_many():
    """yfinance's frame of several tickers: columns (field, ticker)."""
    return pd.concat({"AAPL": yahoo(seed=1), "MSFT": yahoo(seed=2)}, axis=1).swaplevel(axis=1).sort_index(axis=1)


@pytest.mark.parametrize("call, name, roles, names", [
    (lambda qv: qv.sma(5), "sma", ("close",), None),
    (lambda qv: qv.macd(3, 6, 2), "macd", ("close",), ("macd", "signal", "hist")),
    (lambda qv: qv.atr(3), "atr", ("high", "low", "close"), None),
    (lambda qv: qv.stoch(5, 3, 3), "stoch", ("high", "low", "close"), ("stoch_k_5_3_3", "stoch_d_5_3_3")),
], ids=["sma", "macd", "atr", "stoch"])
def test_yfinance_frame_of_several_tickers_is_wide_over_its_blocks(call, name, roles, names):
    frame = yahoo_many()
    params = {"sma": (5,), "macd": (3, 6, 2), "atr": (3,), "stoch": (5, 3, 3)}[name]
    got = call(frame.qv)
    assert got.index.equals(frame.index)
    for seed, ticker in ((1, "AAPL"), (2, "MSFT")):
        one = yahoo(seed=seed)
        want = getattr(panel, name)(*params, *(field(one, r) for r in roles))
        want = list(want) if isinstance(want, tuple) else [want]
        columns = [(n, ticker) for n in names] if names else [ticker]
        assert [bits(got[c]) for c in columns] == [bits(w) for w in want], ticker


@pytest.mark.parametrize("make, call, error, words", [
    (lambda: yahoo().assign(close=1.0), lambda qv: qv.sma(5), ValueError, "'Close' and 'close'"),
    (lambda: yahoo().assign(high=1.0), lambda qv: qv.atr(3), ValueError, "'High' and 'high'"),
    (lambda: yahoo().assign(HIGH=1.0), lambda qv: qv.stoch(), ValueError, "'High' and 'HIGH'"),
    (lambda: yahoo().assign(close=1.0), lambda qv: qv.indicators(sma=3), ValueError, "'Close' and 'close'"),
    (lambda: yahoo().drop(columns="High"), lambda qv: qv.atr(3), KeyError, "high: no column named 'high'"),
    (lambda: yahoo().drop(columns="Volume"), lambda qv: qv.obv(), KeyError, "volume: no column named 'volume'"),
    (yahoo, lambda qv: qv.correl(5), TypeError, "series0: name its column"),
], ids=["close twice", "high twice", "HIGH beside High", "indicators", "no high", "no volume",
        "correl unnamed"])
def test_roles_that_cannot_be_read(make, call, error, words):
    with pytest.raises(error) as caught:
        call(make().qv)
    assert words in str(caught.value)


def test_a_field_named_in_a_frame_of_several_tickers_is_its_block():
    frame = yahoo_many()
    got = frame.qv.ema(4, column="Adj Close")
    assert list(got.columns) == ["AAPL", "MSFT"]
    assert bits(got["MSFT"]) == bits(panel.ema(4, yahoo(seed=2)["Adj Close"].to_numpy()))


def test_a_role_named_is_read_whatever_else_is_there():
    frame = yahoo().assign(close=1.0)
    assert bits(frame.qv.sma(5, column="Close")) == bits(panel.sma(5, frame["Close"].to_numpy()))


# ---------------------------------------------- indicators(): sets and names


@pytest.mark.parametrize("requests, names", [
    ({"sma": [5, 10], "rsi": 14}, ["sma_5", "sma_10", "rsi_14"]),
    ({"macd": [(12, 26, 9), (5, 35, 5)]},
     ["macd_line_12_26_9", "macd_signal_12_26_9", "macd_hist_12_26_9",
      "macd_line_5_35_5", "macd_signal_5_35_5", "macd_hist_5_35_5"]),
    ({"bbands": (20, 2.0, 2.0)}, ["bbands_upper_20_2_2", "bbands_middle_20_2_2", "bbands_lower_20_2_2"]),
    ({"bbands": [(5, 2.5, 1), (5, 1.0, 2.5)]},
     ["bbands_upper_5_2.5_1", "bbands_middle_5_2.5_1", "bbands_lower_5_2.5_1",
      "bbands_upper_5_1_2.5", "bbands_middle_5_1_2.5", "bbands_lower_5_1_2.5"]),
    ({"obv": True, "trange": [()], "atr": (3,)}, ["obv", "trange", "atr_3"]),
    ({"rsi": 3, "sma": 3}, ["rsi_3", "sma_3"]),  # the order asked
], ids=["one-parameter lists", "macd sets", "floats shortest", "float sets", "no parameters", "order"])
def test_indicators_names_each_set_and_is_each_call(requests, names):
    frame = yahoo()
    got = frame.qv.indicators(**requests)
    assert list(got.columns) == names
    singles = []
    for name, value in requests.items():
        for params in value if isinstance(value, list) else [value]:
            params = params if isinstance(params, tuple) else (() if params is True else (params,))
            single = getattr(frame.qv, name)(*params)
            singles += outputs(single)
    assert [bits(got[c]) for c in names] == [bits(s) for s in singles]


def test_indicators_example_of_several_symbols(long):
    got = long.qv.indicators(sma=[5, 10], macd=[(12, 26, 9), (5, 35, 5)], rsi=14, by="symbol")
    assert got.columns[:3].tolist() == ["sma_5", "sma_10", "macd_line_12_26_9"]
    assert bits(got["sma_10"]) == bits(long.qv.sma(10, by="symbol"))
    assert bits(got["macd_hist_5_35_5"]) == bits(long.qv.macd(5, 35, 5, by="symbol")["hist"])


@pytest.mark.parametrize("requests, error, words", [
    ({"sma": [5, 5]}, ValueError, "sma with (5,) is asked for twice (column 'sma_5'"),
    ({"bbands": [(20, 2, 2), (20, 2.0, 2.0)]}, ValueError, "asked for twice (column 'bbands_upper_20_2_2'"),
    ({"obv": [True, ()]}, ValueError, "column 'obv'"),
    ({"rsi": (14, 15)}, TypeError, "rsi must be period or a list of such"),
    ({"bbands": 20}, TypeError, "bbands must be (period, nbdev_up, nbdev_down) or a list of such"),
    ({"obv": 5}, TypeError, "obv must be () (it has no parameters) or True"),
    ({"sma": [[5]]}, TypeError, "sma must be period"),
    ({"sma": []}, ValueError, "sma=[] asks for no parameter set"),
    ({"smaa": 5}, TypeError, "no indicator named 'smaa'"),
    ({"rsi": [14, 1]}, ValueError, "period must be an integer from 2 to 100000, got 1"),
], ids=["repeated", "repeated as floats", "repeated without parameters", "tuple too long",
        "scalar for several", "parameters for none", "list in a list", "empty list", "unknown", "range"])
def test_indicators_requests_refused(long, requests, error, words):
    with pytest.raises(error) as caught:
        long.qv.indicators(by="symbol", **requests)
    assert words in str(caught.value)


def test_indicators_reads_and_converts_each_column_once(monkeypatch):
    from quorvane_tools import pandas as front

    read = []
    real = front._column

    def recorded(obj, key, what):
        read.append(key)
        return real(obj, key, what)

    monkeypatch.setattr(front, "_column", recorded)
    yahoo().qv.indicators(sma=[3, 5], ema=4, atr=3, stoch=(5, 3, 3), obv=True)
    assert sorted(read) == ["Close", "High", "Low", "Volume"]
