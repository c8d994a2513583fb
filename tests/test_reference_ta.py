"""The plain-Python reference forms of reference_ta against TA-Lib and against
their exact rational forms, and their parameter limits against TA-Lib's."""

import math
import random

import numpy as np
import pytest

import reference_ta as ta

talib = pytest.importorskip("talib")
abstract = pytest.importorskip("talib.abstract")


def walk(seed, n, level, step):
    """OHLCV in cents around `level`, moves of about `step`."""
    rng = random.Random(seed)
    c = level
    bars = {k: [] for k in ("open", "high", "low", "close", "volume")}
    for _ in range(n):
        o = round(c + rng.gauss(0.0, step / 2), 2)
        c = round(c + rng.gauss(0.0, step), 2)
        bars["open"].append(o)
        bars["close"].append(c)
        bars["high"].append(round(max(o, c) + abs(rng.gauss(0.0, step / 2)), 2))
        bars["low"].append(round(min(o, c) - abs(rng.gauss(0.0, step / 2)), 2))
        bars["volume"].append(float(rng.randint(1000, 1000000)))
    return bars


def ties(seed, n):
    """Small whole prices: equal highs and lows (AROON's ties), zero ranges,
    equal typical prices, zero volumes, many SAR reversals."""
    rng = random.Random(seed)
    bars = {k: [] for k in ("open", "high", "low", "close", "volume")}
    for _ in range(n):
        o, c = float(rng.randint(2, 5)), float(rng.randint(2, 5))
        bars["open"].append(o)
        bars["close"].append(c)
        bars["high"].append(max(o, c) + rng.randint(0, 1))
        bars["low"].append(min(o, c) - rng.randint(0, 1))
        bars["volume"].append(float(rng.choice([0, 0, 100, 250])))
    return bars


def stale(seed, n):
    """A walk with runs of identical bars: windows that are flat, and sums
    that come back to zero."""
    bars = walk(seed, n, 100.0, 0.5)
    for values in bars.values():
        for i in list(range(40)) + list(range(150, 200)):
            values[i] = values[0] if i < 40 else values[150]
    return bars


def tiny(seed, n):
    """A walk scaled by 2^-60 (ties kept): values below TA-Lib's 1e-14."""
    bars = walk(seed, n, 100.0, 0.5)
    for role in ("open", "high", "low", "close"):
        bars[role] = [x * 2.0**-60 for x in bars[role]]
    return bars


def with_pairs(bars):
    """series0 and series1 for CORREL and BETA: the close and a related series."""
    bars["series0"] = bars["close"]
    bars["series1"] = [o * (1.01 + (i % 7) * 0.0003) for i, o in enumerate(bars["open"])]
    return bars


DATA = {
    "level 100": with_pairs(walk(1, 300, 100.0, 0.5)),
    "level 1e5": with_pairs(walk(2, 300, 1e5, 0.01)),
    "ties": with_pairs(ties(3, 200)),
    "stale": with_pairs(stale(4, 260)),
    "tiny": with_pairs(tiny(5, 200)),
}

# Other parameter sets than the defaults: the smallest accepted periods,
# swapped or unsorted periods, and the float parameters' edges.
OTHER = {
    "rsi": [(2,), (30,)], "cmo": [(2,)], "willr": [(2,)], "cci": [(2,), (20,)],
    "bbands": [(5, -1.0, 0.5), (2, 1.0, 3.0)],
    "stoch": [(14, 1, 1), (1, 2, 4), (9, 5, 2)], "stochf": [(1, 1), (9, 4)],
    "stochrsi": [(2, 1, 1), (7, 9, 4)],
    "mom": [(1,)], "roc": [(1,)], "rocp": [(1,)],
    "adx": [(2,), (5,)], "adxr": [(2,), (5,)], "dx": [(2,)], "plus_di": [(2,)], "minus_di": [(5,)],
    "aroon": [(2,), (25,)], "aroonosc": [(2,)],
    "apo": [(26, 12), (5, 5), (2, 3)], "ppo": [(26, 12), (3, 2)],
    "trix": [(1,), (5,)], "ultosc": [(28, 7, 14), (1, 1, 1), (3, 2, 5)], "mfi": [(2,), (30,)],
    "sar": [(0.05, 0.1), (0.3, 0.2), (0.0, 0.2), (0.02, 0.0)],
    "wma": [(1,), (2,), (7,)], "dema": [(1,), (5,)], "tema": [(1,), (4,)],
    "trima": [(1,), (2,), (3,), (7,), (8,)], "kama": [(2,), (10,)], "t3": [(3, 0.0), (3, 1.0), (1, 0.5)],
    "midpoint": [(2,)], "midprice": [(2,)], "natr": [(5,)],
    "stddev": [(2, -2.0), (20, 1.5)], "var": [(1,), (2,), (20,)],
    "max": [(2,)], "min": [(2,)], "sum": [(2,)],
    "linearreg": [(2,), (30,)], "linearreg_slope": [(2,), (30,)],
    "correl": [(1,), (2,), (5,)], "beta": [(1,), (2,), (30,)], "adosc": [(10, 3), (5, 5), (2, 20)],
}

# Windowed statistics: their sums may be ordered otherwise than TA-Lib's.
WINDOWED = {"bbands", "stddev", "var", "correl", "beta", "linearreg", "linearreg_slope", "cci", "stochrsi"}


def defaults(name):
    return tuple(p[2] for p in ta.PARAMS[name])


CASES = [(name, defaults(name)) for name in ta.INDICATORS] + [
    (name, params) for name, sets in OTHER.items() for params in sets
]


def inputs(name, bars):
    return [bars[role] for role in ta.INDICATORS[name].inputs]


def outputs(result):
    return result if isinstance(result, tuple) else (result,)


def call_talib(name, params, series):
    """TA-Lib's function with our parameters given by its own names, in order
    (its matype arguments left at their defaults)."""
    names = [k for k in abstract.Function(name.upper()).parameters if "matype" not in k]
    arrays = [np.asarray(x, dtype=np.float64) for x in series]
    return outputs(getattr(talib, name.upper())(*arrays, **dict(zip(names, params))))


def first_value(values):
    return next((i for i, x in enumerate(values) if x == x), None)


def relative(ours, theirs):
    return abs(ours - theirs) / (1.0 + abs(theirs))


@pytest.mark.parametrize("data", DATA)
@pytest.mark.parametrize("name, params", CASES)
def test_matches_talib(name, params, data):
    row = ta.INDICATORS[name]
    series = inputs(name, DATA[data])
    ours = outputs(row.ref(*params, *series))
    theirs = call_talib(name, params, series)
    tolerance = 1e-7 if name in WINDOWED else 1e-9
    if name == "cci" and data == "level 1e5":
        tolerance = 1e-6  # TA-Lib's own error there; the exact form decides
    assert len(ours) == len(theirs) == len(row.outputs)
    for k, (a, b) in enumerate(zip(ours, theirs)):
        assert first_value(a) == first_value(b) == row.lookback(*params), row.outputs[k]
        worst = max((relative(x, y) for x, y in zip(a, b) if y == y), default=0.0)
        assert worst <= tolerance, (row.outputs[k], worst)


@pytest.mark.parametrize("data", ["level 100", "level 1e5", "stale"])
@pytest.mark.parametrize("name, params", [c for c in CASES if c[0] in ta.EXACT])
def test_matches_exact(name, params, data):
    series = inputs(name, DATA[data])
    ours = outputs(ta.INDICATORS[name].ref(*params, *series))
    exact = outputs(ta.EXACT[name](*params, *series))
    for a, b in zip(ours, exact):
        assert [x == x for x in a] == [y == y for y in b]
        assert max((relative(x, y) for x, y in zip(a, b) if y == y), default=0.0) <= 1e-10


# Where ours differs from TA-Lib on purpose: period 1 of the directional
# indicators (TA-Lib gives the ratio, not the percentage) and of NATR (TA-Lib
# gives the true range itself, not normalised).
@pytest.mark.parametrize("name, relation", [
    ("plus_di", lambda theirs, bars: [100.0 * y for y in theirs]),
    ("minus_di", lambda theirs, bars: [100.0 * y for y in theirs]),
    ("natr", lambda theirs, bars: [y / c * 100.0 for y, c in zip(theirs, bars["close"])]),
])
def test_period_one_differences(name, relation):
    bars = DATA["level 100"]
    ours = ta.INDICATORS[name].ref(1, *inputs(name, bars))
    expected = relation(call_talib(name, (1,), inputs(name, bars))[0], bars)
    assert max(relative(x, y) for x, y in zip(ours[1:], expected[1:])) <= 1e-12


def limits():
    for name, params in ta.PARAMS.items():
        for k, (pname, kind, default, lo, hi) in enumerate(params):
            if kind == "int":
                refused, accepted = [lo - 1, hi + 1], [lo, hi]
            else:
                step = lambda x: max(abs(x) * 1e-7, 1e-300)
                refused = [math.nan, math.inf, lo - step(lo), hi + step(hi)]
                accepted = [lo, hi]
            yield name, k, refused, accepted


@pytest.mark.parametrize("name, k, refused, accepted", list(limits()),
                         ids=[f"{n}-{ta.PARAMS[n][k][0]}" for n, k, _, _ in limits()])
def test_parameter_limits(name, k, refused, accepted):
    series = inputs(name, DATA["level 100"])
    base = list(defaults(name))

    def at(value):
        return base[:k] + [value] + base[k + 1:]

    for value in accepted:
        call_talib(name, at(value), series)
    for value in refused:
        with pytest.raises(Exception):
            call_talib(name, at(value), series)


@pytest.mark.parametrize("data", ["level 100", "ties"])
@pytest.mark.parametrize("params", [(0.02, 0.2), (0.1, 0.1), (0.3, 0.2)])
def test_sar_start(params, data):
    """SAR's first direction, stop and bounds, from many starting bars."""
    bars = DATA[data]
    for start in range(40):
        series = [bars["high"][start:start + 30], bars["low"][start:start + 30]]
        ours = ta.sar(*params, *series)
        theirs = call_talib("sar", params, series)[0]
        assert max(relative(x, y) for x, y in zip(ours[1:], theirs[1:])) <= 1e-9, start
