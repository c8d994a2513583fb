"""The panel's keyword options through the frames' front-ends: nan= on every
method and indicators(), seed= on macd and indicators(). On two symbols with
missing and infinite bars, each front-end's result is the panel call's with
the same options, bit for bit (pandas: a long frame by a column, a Series, a
wide frame; polars: an expression, a Series, a DataFrame, a LazyFrame); a
wrong value is refused with the panel's message where the call is made, a
lazy query's too; every signature and docstring names the options."""

import inspect

import numpy as np
import pytest

from conftest import bits
from quorvane_tools import _frames, _table, panel

pd = pytest.importorskip("pandas")
pl = pytest.importorskip("polars")
import quorvane_tools.pandas  # noqa: E402,F401
import quorvane_tools.polars  # noqa: E402,F401

N = 30
ROW = _frames.INDICATORS
# (indicator, parameters): quorvane's four, whose own rules differ from
# "skip" on the bars below, and table rows of one series, of bars, and of
# several outputs
SAMPLE = [("sma", (3,)), ("ema", (4,)), ("macd", (3, 6, 4)), ("atr", (3,)),
          ("rsi", (3,)), ("stoch", tuple(ROW["stoch"]["tests"]["small"])),
          ("bbands", tuple(ROW["bbands"]["tests"]["small"]))]
IDS = [name for name, _ in SAMPLE]
# the options each indicator is run with: nan for all, seed for MACD
OPTIONS = [(name, params, options) for name, params in SAMPLE
           for options in ([{"nan": "skip"}] + ([{"seed": "mean"}, {"nan": "skip", "seed": "mean"}]
                                                if name == "macd" else []))]
OPTION_IDS = [name + "-" + "-".join(f"{k}={v}" for k, v in o.items()) for name, _, o in OPTIONS]


def bars():
    """Two symbols of N bars: A misses a close in its first bars (inside
    every warm-up) and has an infinite high later; B misses a low and a
    close after its warm-ups."""
    rng = np.random.default_rng(11)
    close = 100 + np.cumsum(rng.normal(0, 1, 2 * N))
    spread = np.abs(rng.normal(0, 0.5, 2 * N)) + 0.1
    high, low = close + spread, close - spread
    close[2], high[12] = np.nan, np.inf
    low[N + 14], close[N + 20] = np.nan, np.nan
    return {"symbol": ["A"] * N + ["B"] * N, "close": close, "high": high, "low": low}


def inputs(name, data, rows=slice(None)):
    return [np.ascontiguousarray(data["close" if role == "data" else role][rows], dtype=np.float64)
            for role in ROW[name]["inputs"]]


def outputs(result):
    return list(result) if isinstance(result, tuple) else [result]


def grouped(name, params, data, **options):
    """The panel's grouped call over both symbols."""
    return outputs(getattr(panel, name)(*params, *inputs(name, data), **options,
                                        offsets=np.array([0, N, 2 * N], dtype=np.int64)))


def nulled(values):
    """What polars gives for an output: every NaN a null, read back as NaN."""
    return np.where(np.isnan(values), np.nan, values)


def polars_bits(series):
    return bits(series.fill_null(np.nan).to_numpy())


def frame_columns(name, params):
    """The columns a frame method adds (a DataFrame method's single MACD keeps
    its own names)."""
    return _frames.output_names(ROW[name]) if name == "macd" else _frames.column_names(ROW[name], params)


def test_the_bars_tell_skip_from_the_four_s_own_rules():
    data = bars()
    for name, params in SAMPLE[:4]:
        assert [bits(o) for o in grouped(name, params, data)] != \
            [bits(o) for o in grouped(name, params, data, nan="skip")], name
    assert [bits(o) for o in grouped("macd", (3, 6, 4), data)] != \
        [bits(o) for o in grouped("macd", (3, 6, 4), data, seed="mean")]


@pytest.mark.parametrize("name, params, options", OPTIONS, ids=OPTION_IDS)
def test_pandas_long_series_and_wide_are_the_panel_call(name, params, options):
    data = bars()
    want = grouped(name, params, data, **options)
    frame = pd.DataFrame(data)
    got = getattr(frame.qv, name)(*params, by="symbol", **options)
    got = got.to_frame() if isinstance(got, pd.Series) else got
    assert [bits(got[c].to_numpy()) for c in got.columns] == [bits(w) for w in want]

    # one symbol as a Series: the close, the other inputs Series beside it
    a = frame.iloc[:N]
    others = {role: a[role] for role in ROW[name]["inputs"] if role in ("high", "low")}
    alone = getattr(a["close"].qv, name)(*params, **others, **options)
    alone = alone.to_frame() if isinstance(alone, pd.Series) else alone
    assert [bits(alone[c].to_numpy()) for c in alone.columns] == [bits(w[:N]) for w in want]

    # wide: one column per symbol, each input a frame of them
    def wide(role):
        return pd.DataFrame({"A": data[role][:N], "B": data[role][N:]})

    roles = ROW[name]["inputs"]
    if roles == ["data"]:
        result = getattr(wide("close").qv, name)(*params, **options)
    else:
        result = getattr(wide("close").qv, name)(*params, **{r: wide(r) for r in roles}, **options)
    blocks = [result] if len(want) == 1 else [result[c] for c in dict.fromkeys(
        result.columns.get_level_values(0))]
    for block, w in zip(blocks, want):
        assert bits(block["A"].to_numpy()) == bits(w[:N])
        assert bits(block["B"].to_numpy()) == bits(w[N:])


@pytest.mark.parametrize("name, params, options", OPTIONS, ids=OPTION_IDS)
def test_polars_expression_series_and_frames_are_the_panel_call(name, params, options):
    data = bars()
    want = [bits(nulled(w)) for w in grouped(name, params, data, **options)]
    frame = pl.DataFrame(data)

    result = frame.select(getattr(pl.col("close").qv, name)(*params, by="symbol", **options)
                          .alias("out"))["out"]
    parts = result.struct.unnest() if len(want) > 1 else result.to_frame()
    assert [polars_bits(parts[c]) for c in parts.columns] == want

    # one symbol's column alone (no by, no date): the expression's own path
    alone = frame.head(N).select(getattr(pl.col("close").qv, name)(*params, **options)
                                 .alias("out"))["out"]
    parts = alone.struct.unnest() if len(want) > 1 else alone.to_frame()
    assert [polars_bits(parts[c]) for c in parts.columns] == [w[:N] for w in want]

    others = {role: frame[role] for role in ROW[name]["inputs"] if role in ("high", "low")}
    series = getattr(frame["close"].qv, name)(*params, **others, by=frame["symbol"], **options)
    series = series.to_frame() if isinstance(series, pl.Series) else series
    assert [polars_bits(series[c]) for c in series.columns] == want

    columns = frame_columns(name, params)
    for source in (frame, frame.lazy()):
        added = getattr(source.qv, name)(*params, by="symbol", **options)
        added = added.collect() if isinstance(added, pl.LazyFrame) else added
        assert [polars_bits(added[c]) for c in columns] == want


ASKED = {name: params[0] if len(params) == 1 else params for name, params in SAMPLE}


@pytest.mark.parametrize("options", [{"nan": "skip"}, {"seed": "mean"},
                                     {"nan": "skip", "seed": "mean"}],
                         ids=["nan", "seed", "nan-seed"])
def test_indicators_apply_the_options_to_every_indicator(options):
    """nan to each indicator, seed to MACD alone (the others' panel calls
    take none)."""
    data = bars()
    names, want = [], []
    for name, params in SAMPLE:
        names += _frames.column_names(ROW[name], params)
        taken = {k: v for k, v in options.items() if k == "nan" or name == "macd"}
        want += grouped(name, params, data, **taken)
    got = pd.DataFrame(data).qv.indicators(**ASKED, by="symbol", **options)
    assert list(got.columns) == names
    assert [bits(got[n].to_numpy()) for n in names] == [bits(w) for w in want]
    added = pl.DataFrame(data).lazy().qv.indicators(**ASKED, by="symbol", **options).collect()
    assert [polars_bits(added[n]) for n in names] == [bits(nulled(w)) for w in want]


def _pandas():
    return pd.DataFrame(bars())


def _lazy():
    return pl.DataFrame(bars()).lazy()


# Each call made with the options given, never collected: a lazy query
# refuses a wrong value when it is built.
NAN_CALLS = {
    "pandas sma": lambda **kw: _pandas().qv.sma(3, by="symbol", **kw),
    "pandas rsi": lambda **kw: _pandas().qv.rsi(3, by="symbol", **kw),
    "pandas Series atr": lambda **kw: _pandas()["close"].qv.atr(3, high=_pandas()["high"],
                                                                low=_pandas()["low"], **kw),
    "polars expression ema": lambda **kw: pl.col("close").qv.ema(3, by="symbol", **kw),
    "polars expression bbands": lambda **kw: pl.col("close").qv.bbands(by="symbol", **kw),
    "polars Series stoch": lambda **kw: pl.Series([1.0]).qv.stoch(high=pl.Series([1.0]),
                                                                  low=pl.Series([1.0]), **kw),
    "polars LazyFrame atr": lambda **kw: _lazy().qv.atr(3, by="symbol", **kw),
    "polars LazyFrame stoch": lambda **kw: _lazy().qv.stoch(by="symbol", **kw),
}
SEED_CALLS = {
    "pandas macd": lambda **kw: _pandas().qv.macd(3, 6, 4, by="symbol", **kw),
    "pandas indicators": lambda **kw: _pandas().qv.indicators(sma=3, by="symbol", **kw),
    "polars Series macd": lambda **kw: pl.Series([1.0]).qv.macd(**kw),
    "polars LazyFrame macd": lambda **kw: _lazy().qv.macd(by="symbol", **kw),
    "polars LazyFrame indicators": lambda **kw: _lazy().qv.indicators(rsi=3, **kw),
}
WRONG_NAN = [("x", ValueError, "nan must be None or 'skip', got 'x'"),
             (1, TypeError, "nan must be None or 'skip', not int")]
WRONG_SEED = [("first", ValueError, "seed must be None or 'mean', got 'first'"),
              (0, TypeError, "seed must be None or 'mean', not int")]
WRONG = ([(where, "nan", *w) for where in {**NAN_CALLS, **SEED_CALLS} for w in WRONG_NAN]
         + [(where, "seed", *w) for where in SEED_CALLS for w in WRONG_SEED])


@pytest.mark.parametrize("where, option, value, exception, message", WRONG,
                         ids=[f"{w[0]}-{w[1]}={w[2]!r}" for w in WRONG])
def test_a_wrong_option_is_refused_with_the_panel_s_message(where, option, value, exception,
                                                            message):
    call = {**NAN_CALLS, **SEED_CALLS}[where]
    with pytest.raises(exception) as caught:
        call(**{option: value})
    assert str(caught.value) == message


def methods(name):
    """Every frames method of one indicator, by where it is reached."""
    frame = pl.DataFrame(bars())
    return {"pandas DataFrame": getattr(pd.DataFrame(bars()).qv, name),
            "pandas Series": getattr(pd.Series([1.0]).qv, name),
            "polars expression": getattr(pl.col("close").qv, name),
            "polars Series": getattr(pl.Series([1.0]).qv, name),
            "polars DataFrame": getattr(frame.qv, name),
            "polars LazyFrame": getattr(frame.lazy().qv, name)}


EVERY = list(_frames.FOUR) + list(_table.ROWS)


@pytest.mark.parametrize("row", EVERY, ids=[row["name"] for row in EVERY])
def test_every_method_shows_its_options(row):
    own = ["nan", "seed"] if row["name"] == "macd" else ["nan"]
    for where, method in methods(row["name"]).items():
        parameters = list(inspect.signature(method).parameters.values())
        last = parameters[-len(own):]
        assert [(p.name, p.kind, p.default) for p in last] == \
            [(name, inspect.Parameter.KEYWORD_ONLY, None) for name in own], where
        doc = inspect.getdoc(method)
        assert "\nnan: None for the indicator's own rule" in doc, where
        assert ("\nseed: None starts the signal" in doc) == (row["name"] == "macd"), where


@pytest.mark.parametrize("method", [
    lambda: pd.DataFrame(bars()).qv.indicators, lambda: pl.DataFrame(bars()).lazy().qv.indicators,
], ids=["pandas", "polars"])
def test_indicators_shows_nan_and_seed(method):
    parameters = inspect.signature(method()).parameters
    assert [(parameters[n].kind, parameters[n].default) for n in ("nan", "seed")] == \
        [(inspect.Parameter.KEYWORD_ONLY, None)] * 2
    assert "``seed`` to every MACD" in inspect.getdoc(method())
