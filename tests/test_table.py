"""The companion's indicator table, one parametrised test per behaviour over
every row: every mode gives the same bits (one series, wide on both axes,
grouped, the live state bar by bar and through extend), a missing bar stays
contained, values agree with the plain-Python reference (and TA-Lib where it
is installed), the windowed statistics stay exact over a long series, bad
parameters are refused with nothing written, and the bytes form keeps every
bit and refuses what no real state could hold."""

import builtins
import copy
import inspect
import math
import pickle
import struct

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import reference_ta
from conftest import bits
from quorvane_tools import _table, live, panel

ROWS = _table.ROWS
IDS = [row["name"] for row in ROWS]


def params_of(row, key="small"):
    return tuple(row["tests"][key])


def inputs_of(row, n, seed=0, level=100.0):
    """Bars in the row's input order: a random walk, high >= close >= low."""
    rng = np.random.default_rng(seed)
    close = level + np.cumsum(rng.normal(0, level / 100, n))
    spread = np.abs(rng.normal(0, level / 200, n))
    other = level + np.cumsum(rng.normal(0, level / 100, n)) + 0.5 * (close - level)
    bars = {"data": close, "series0": close, "series1": other,
            "close": close, "open": close + rng.normal(0, level / 300, n),
            "high": close + spread, "low": close - spread,
            "volume": rng.integers(1, 1000, n).astype(np.float64)}
    return [bars[role].copy() for role in row["inputs"]]


def batch(row, params, inputs, **kw):
    result = getattr(panel, row["name"])(*params, *inputs, **kw)
    return list(result) if len(row["outputs"]) > 1 else [result]


def state(row, params):
    return getattr(live, row["type"])(*params)


def one(row, value):
    return list(value) if len(row["outputs"]) > 1 else [value]


special = st.sampled_from([math.nan, math.inf, -math.inf, -0.0, 0.0])


@st.composite
def series_with_gaps(draw, row):
    """Inputs of 0 to 40 bars with non-finite values here and there."""
    n = draw(st.integers(0, 40))
    inputs = inputs_of(row, n, seed=draw(st.integers(0, 2**16)))
    for _ in range(draw(st.integers(0, 4))):
        if n:
            inputs[draw(st.integers(0, len(inputs) - 1))][draw(st.integers(0, n - 1))] = draw(special)
    return inputs


@pytest.mark.parametrize("row", ROWS, ids=IDS)
@settings(max_examples=60, deadline=None)
@given(data=st.data())
def test_every_mode_gives_the_same_bits(row, data):
    inputs = data.draw(series_with_gaps(row))
    params = params_of(row)
    expected = batch(row, params, inputs)
    n = len(inputs[0])
    # Wide on both axes: the series beside its reverse, then again in other
    # neighbours (columns moved side by side meet gaps at other bars).
    wide = [np.stack([x, x[::-1]], axis=1) for x in inputs]
    wider = [np.stack([x, x[::-1], x, x, x[::-1]], axis=1) for x in inputs]
    for axis, cols in ((0, wider), (1, [np.ascontiguousarray(w.T) for w in wider])):
        got = batch(row, params, cols, axis=axis, threads=2)
        for e, g in zip(expected, got):
            g = g if axis == 0 else g.T
            assert bits(g[:, 0]) == bits(e) == bits(g[:, 2]) == bits(g[:, 3])
    # Grouped: the series, then a copy of it.
    offsets = np.array([0, n, 2 * n], dtype=np.int64)
    got = batch(row, params, [np.concatenate([x, x]) for x in inputs], offsets=offsets)
    for e, g in zip(expected, got):
        assert bits(g[:n]) == bits(e) == bits(g[n:])
    # Live: bar by bar, and extend in two pieces around a snapshot.
    s = state(row, params)
    stepped = [one(row, s.update(*(x[t] for x in inputs))) for t in range(n)]
    for k, e in enumerate(expected):
        assert bits([v[k] for v in stepped]) == bits(e)
    # A book of two symbols, the series and its reverse, row by row; then
    # through its bytes form, and extend.
    book = getattr(live, row["type"])(*params, symbols=2)
    rows = [book.update(*(w[t] for w in wide)) for t in range(n)]
    for k, e in enumerate(expected):
        got = [r[k] if len(row["outputs"]) > 1 else r for r in rows]
        assert bits([g[0] for g in got]) == bits(e)
    again = type(book).from_bytes(book.to_bytes())
    assert again == book and pickle.loads(pickle.dumps(book)) == book
    extended = getattr(live, row["type"])(*params, symbols=2).extend(*wide)
    extended = list(extended) if len(row["outputs"]) > 1 else [extended]
    for e, g in zip(expected, extended):
        assert bits(g[:, 0]) == bits(e)
    cut = data.draw(st.integers(0, n))
    s = state(row, params)
    first = s.extend(*(x[:cut] for x in inputs))
    s = type(s).from_bytes(s.to_bytes())
    second = s.extend(*(x[cut:] for x in inputs))
    first = list(first) if len(row["outputs"]) > 1 else [first]
    second = list(second) if len(row["outputs"]) > 1 else [second]
    for e, a, b in zip(expected, first, second):
        assert bits(np.concatenate([a, b])) == bits(e)


@pytest.mark.parametrize("row", ROWS, ids=IDS)
@pytest.mark.parametrize("gaps", [(), (0,), (1, 63), (64, 65, 127, 128), (130, 299)], ids=str)
def test_long_series_with_gaps_give_the_steps_bits(row, gaps):
    # A series' run may move stretches of finite bars faster than bar by
    # bar: the bits must be the steps' (live, one bar at a time) wherever
    # the stretches end, on a first, last or middle bar of a stretch.
    params = params_of(row)
    inputs = inputs_of(row, 300, seed=5)
    for i, t in enumerate(gaps):
        inputs[i % len(inputs)][t] = (math.nan, math.inf, -math.inf)[i % 3]
    s = state(row, params)
    stepped = [one(row, s.update(*(float(x[t]) for x in inputs))) for t in range(300)]
    offsets = np.array([0, 300, 600], dtype=np.int64)
    grouped = batch(row, params, [np.concatenate([x, x]) for x in inputs], offsets=offsets)
    for k, (alone, both) in enumerate(zip(batch(row, params, inputs), grouped)):
        assert bits(alone) == bits([v[k] for v in stepped]) == bits(both[:300]) == bits(both[300:])


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_a_snapshot_at_any_bar_goes_on_bit_for_bit(row):
    # Some states keep what they can make again from their windows out of
    # the bytes form (where each bar stands in a block of `period` bars);
    # a state read back at every bar must make it again exactly. Ties, a
    # steady rise and a steady fall, so that extremes leave the window.
    params = params_of(row)
    inputs = inputs_of(row, 29, seed=3)
    for x in inputs:
        x[8:12] = x[8]
        x[14:20] = x[14] + np.arange(6.0)
        x[20:27] = x[20] - np.arange(7.0)
    if "high" in row["inputs"] and "low" in row["inputs"]:
        high = inputs[row["inputs"].index("high")]
        low = inputs[row["inputs"].index("low")]
        low[:] = np.minimum(low, high)
    expected = [bits(e) for e in batch(row, params, inputs)]
    for cut in range(len(inputs[0]) + 1):
        s = state(row, params)
        first = s.extend(*(x[:cut] for x in inputs))
        s = pickle.loads(pickle.dumps(type(s).from_bytes(s.to_bytes())))
        second = s.extend(*(x[cut:] for x in inputs))
        first = list(first) if len(row["outputs"]) > 1 else [first]
        second = list(second) if len(row["outputs"]) > 1 else [second]
        assert [bits(np.concatenate([a, b])) for a, b in zip(first, second)] == expected, cut


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_outputs_larger_than_the_caches_keep_their_bits(row):
    # 9.7 MB an output, more than the caches hold: written with stores that
    # bypass them, on one thread and split between two at any column, in
    # blocks of up to 1,024 columns. The same columns alone, in a small
    # block, are written as usual.
    bars, symbols = 1100, 1102
    params = params_of(row, "usual")
    inputs = [np.stack([x, x[::-1]] * (symbols // 2), axis=1)
              for x in inputs_of(row, bars, seed=3)]
    for x in inputs:
        x[500, 7] = math.nan
        x[600, 1023] = math.inf
    parts = [slice(0, 9), slice(1019, 1029), slice(symbols - 3, symbols)]
    alone = [batch(row, params, [np.ascontiguousarray(x[:, part]) for x in inputs])
             for part in parts]
    for threads in (1, 2):
        got = batch(row, params, inputs, threads=threads)
        for part, expected in zip(parts, alone):
            for g, e in zip(got, expected):
                assert bits(g[:, part]) == bits(e), (threads, part)


def lookback(row, params):
    out = batch(row, params, inputs_of(row, 400))
    return min(int(np.argmax(~np.isnan(o))) for o in out)


@pytest.mark.parametrize("row", ROWS, ids=IDS)
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_a_missing_bar_is_contained(row, value):
    params = params_of(row, "usual")
    n = 200
    start = lookback(row, params)
    for which in range(len(row["inputs"])):
        for t in (0, start // 2, start, n // 2):
            clean = inputs_of(row, n, seed=3)
            dirty = [x.copy() for x in clean]
            dirty[which][t] = value
            before = batch(row, params, clean)
            after = batch(row, params, dirty)
            for b, a in zip(before, after):
                assert bits(a[:t]) == bits(b[:t])
                assert math.isnan(a[t])
                assert not np.isnan(a[t + start + 1:]).any()


@pytest.mark.parametrize("row", ROWS, ids=IDS)
@pytest.mark.parametrize("level", [100.0, 1e5])
def test_values_follow_the_reference(row, level):
    for key in ("small", "usual"):
        params = params_of(row, key)
        inputs = inputs_of(row, 300, seed=7, level=level)
        got = batch(row, params, inputs)
        want = reference_ta.INDICATORS[row["name"]].ref(*params, *[list(x) for x in inputs])
        want = [want] if len(row["outputs"]) == 1 else list(want)
        for g, w in zip(got, want):
            w = np.array(w, dtype=np.float64)
            assert bits(np.isnan(g)) == bits(np.isnan(w))
            m = ~np.isnan(w)
            assert np.max(np.abs(g[m] - w[m]) / (1 + np.abs(w[m])), initial=0) < 1e-10



def cent_bars(row, n, seed):
    """Bars in the row's input order near 1e5 in cents, moves of 0.01 (0
    a third of the time): neighbouring prices agree in all but their last
    digits, where running sums of values or of squares drift."""
    rng = np.random.default_rng(seed)

    def walk():
        return np.round(1e5 + np.cumsum(rng.choice([-0.01, 0.0, 0.01], n)), 2)

    close, other = walk(), walk()
    spread = rng.integers(0, 3, n) * 0.01
    bars = {"data": close, "series0": close, "series1": other, "close": close,
            "high": np.round(close + spread, 2), "low": np.round(close - spread, 2)}
    return [bars[role] for role in row["inputs"]]


# The statistics of a window whose exact form (rational arithmetic) needs
# only the window: their last values are checked after a long series.
WINDOWED = [row for row in ROWS if row["name"] in (
    "bbands", "stddev", "var", "linearreg", "linearreg_slope", "correl", "beta", "cci", "wma")]


@pytest.mark.parametrize("row", WINDOWED, ids=[row["name"] for row in WINDOWED])
def test_windowed_statistics_stay_exact_over_a_long_series(row):
    n, tail = 100_000, 100
    inputs = cent_bars(row, n, seed=5)
    for key in ("small", "usual"):
        params = params_of(row, key)
        got = batch(row, params, inputs)
        # The last `tail` values need the bars of their windows only.
        start = n - tail - reference_ta.INDICATORS[row["name"]].lookback(*params)
        want = reference_ta.EXACT[row["name"]](*params, *[list(x[start:]) for x in inputs])
        want = [want] if len(row["outputs"]) == 1 else list(want)
        for g, w in zip(got, want):
            g, w = g[-tail:], np.array(w[-tail:], dtype=np.float64)
            assert np.max(np.abs(g - w) / (1 + np.abs(w))) < 1e-10

def jump_then_flat_bars(row, n, seed):
    """Near 1e5 in cents: a walk, then a jump of 500 held flat for 60 bars,
    then moves of 0.001. A window kept bar by bar must come back to exactly
    no deviation once it holds the flat stretch alone, and see the small
    moves that follow at their size."""
    rng = np.random.default_rng(seed)

    def walk():
        x = np.round(1e5 + np.cumsum(rng.choice([-0.01, 0.0, 0.01], n)), 2)
        h = n // 3
        x[h:h + 60] = x[h - 1] + 500.0
        x[h + 60:] = x[h - 1] + 500.0 + np.cumsum(rng.choice([-0.001, 0.001], n - h - 60))
        return x

    close, other = walk(), walk()
    bars = {"data": close, "series0": close, "series1": other, "close": close,
            "high": close + 0.01, "low": close - 0.01}
    return [bars[role] for role in row["inputs"]]


@pytest.mark.parametrize("row", [
    pytest.param(row, marks=pytest.mark.xfail(
        strict=True, reason="near 1e5 with moves of 0.001 and period 3, one series' returns lie "
        "on a line to 1e-8: the sum of ex * ey cancels to 1e-8 of its terms, and BETA is 5.8e-9 "
        "from exact")) if row["name"] == "beta" else row for row in WINDOWED],
    ids=[row["name"] for row in WINDOWED])
def test_windowed_statistics_stay_exact_through_a_jump_and_a_flat_stretch(row):
    inputs = jump_then_flat_bars(row, 400, seed=9)
    for key in ("small", "usual"):
        params = params_of(row, key)
        want = reference_ta.EXACT[row["name"]](*params, *[list(x) for x in inputs])
        want = [want] if len(row["outputs"]) == 1 else list(want)
        for g, w in zip(batch(row, params, inputs), want):
            w = np.array(w, dtype=np.float64)
            m = ~np.isnan(w)
            assert np.max(np.abs(g[m] - w[m]) / (1 + np.abs(w[m]))) < 1e-10


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_values_agree_with_talib(row):
    talib = pytest.importorskip("talib")
    from talib import abstract
    function = getattr(talib, row["name"].upper())
    # TA-Lib's parameters in its order, its moving-average types left out.
    names = [p for p in abstract.Function(row["name"].upper()).parameters if "matype" not in p]
    for key in ("small", "usual"):
        params = params_of(row, key)
        inputs = inputs_of(row, 400, seed=11)
        theirs = function(*inputs, **dict(zip(names, params)))
        theirs = [theirs] if len(row["outputs"]) == 1 else list(theirs)
        for ours, t in zip(batch(row, params, inputs), theirs):
            assert bits(np.isnan(ours)) == bits(np.isnan(t))
            m = ~np.isnan(t)
            assert np.max(np.abs(ours[m] - t[m]) / (1 + np.abs(t[m])), initial=0) < 1e-9


def out_of_range(param):
    """Values each parameter refuses: below its minimum, above its maximum, NaN."""
    bad = []
    if param["min"] is not None:
        bad.append(param["min"] - 1 if param["kind"] == "int"
                   else param["min"] - max(0.5, abs(param["min"])))
    if param["max"] is not None:
        bad.append(param["max"] + max(1, abs(param["max"])))
    if param["kind"] == "float":
        bad.append(math.nan)
    return [b for b in bad if not (param["kind"] == "int" and b < 0)]


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_bad_parameters_are_refused_with_nothing_written(row):
    inputs = inputs_of(row, 30)
    good = list(params_of(row))
    for i, param in enumerate(row["params"]):
        for bad in out_of_range(param):
            params = good.copy()
            params[i] = bad
            outputs = [np.full(30, 7.0) for _ in row["outputs"]]
            with pytest.raises(ValueError, match=f"^{param['name']} must be"):
                getattr(panel, row["name"])(*params, *inputs, *outputs)
            assert all(bits(o) == bits(np.full(30, 7.0)) for o in outputs)
            with pytest.raises(ValueError, match=f"^{param['name']} must be"):
                state(row, params)
        params = good.copy()
        params[i] = "x"
        with pytest.raises(TypeError, match=f"argument '{param['name']}'"):
            getattr(panel, row["name"])(*params, *inputs)


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_signatures_and_defaults_come_from_the_table(row):
    names = [p["name"] for p in row["params"]]
    parameters = list(inspect.signature(getattr(panel, row["name"])).parameters)
    assert parameters[:len(names) + len(row["inputs"])] == names + row["inputs"]
    s = getattr(live, row["type"])()
    assert [getattr(s, name) for name in names] == [p["default"] for p in row["params"]]
    assert repr(s).startswith(row["type"] + "(")
    # A name that would hide a built-in (max, min, sum) stays out of a star import.
    assert (row["name"] in panel.__all__) != hasattr(builtins, row["name"])
    assert row["type"] in live.__all__ and row["type"] + "Book" in live.__all__


@pytest.mark.parametrize("row", ROWS, ids=IDS)
def test_the_state_copies_peeks_and_pickles_every_bit(row):
    params = params_of(row)
    inputs = inputs_of(row, 25)
    s = state(row, params)
    s.extend(*inputs)
    bar = [x[-1] * 1.01 for x in inputs]
    assert bits(one(row, s.peek(*bar))) == bits(one(row, s.peek(*bar)))
    twin = copy.deepcopy(s)
    assert twin == s and pickle.loads(pickle.dumps(s)) == s
    assert bits(one(row, s.peek(*bar))) == bits(one(row, twin.update(*bar)))
    assert twin != s
    assert s.count == 25 and twin.count == 26 and twin.ready


def words(snapshot, row):
    """Offsets of the 8-byte fields after the name and the parameters."""
    start = 8 + 1 + len(row["name"]) + 8 * len(row["params"])
    return range(start, len(snapshot) - 8, 8)


def forge(snapshot, at, word):
    body = snapshot[:at] + struct.pack("<Q", word) + snapshot[at + 8:-8]
    h = 0xcbf29ce484222325  # the checksum: FNV-1a, 64 bits
    for byte in body:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return body + struct.pack("<Q", h)


@pytest.mark.parametrize("row", ROWS, ids=IDS)
@pytest.mark.parametrize("bars", [0, 2, 30])
def test_a_forged_snapshot_loads_only_as_a_real_state(row, bars):
    s = state(row, params_of(row))
    if bars:
        s.extend(*inputs_of(row, bars))
    snapshot = s.to_bytes()
    kind = getattr(live, row["type"])
    assert kind.from_bytes(snapshot) == s
    for at in words(snapshot, row):
        for word in (2**63, 2**64 - 1, 0x7FF8000000000001, 0xFFF0000000000000, 3):
            forged = forge(snapshot, at, word)
            try:
                loaded = kind.from_bytes(forged)
            except ValueError as error:
                assert "not a snapshot of a quorvane_tools.live." + row["type"] in str(error)
                continue
            # Whatever loads is a state that gives back the bytes it came from.
            assert loaded.to_bytes() == forged
    with pytest.raises(ValueError):
        kind.from_bytes(snapshot[:-9] + snapshot[-8:])
