"""MACD with seed="mean": the signal starts as TA-Lib starts it, with the mean
of the first signal_period MACD values, and no line has a value before it.
The same bits in every layout, bar by bar and through extend, kept by
snapshots; the default start is left as it is."""

import copy
import pickle
import struct

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import bits
from quorvane_tools import live, panel


def walk(n, seed=0):
    return 100 + np.cumsum(np.random.default_rng(seed).normal(0, 1, n))


def test_agrees_with_talib_where_talib_has_a_value():
    talib = pytest.importorskip("talib")
    for periods, n in [((12, 26, 9), 400), ((3, 5, 1), 50), ((2, 30, 7), 200)]:
        x = walk(n, 7)
        ours = panel.macd(*periods, x, seed="mean")
        theirs = talib.MACD(x, *periods)
        for a, b in zip(ours, theirs):
            assert (np.isnan(a) == np.isnan(b)).all()
            assert (np.abs(a - b) / (1 + np.abs(b)))[~np.isnan(b)].max() <= 1e-9


@pytest.mark.parametrize("nan", [None, "skip"])
@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_every_mode_gives_the_same_bits(nan, data):
    n = data.draw(st.integers(0, 40))
    x = walk(n, data.draw(st.integers(0, 999)))
    for _ in range(data.draw(st.integers(0, 3))):
        if n:
            x[data.draw(st.integers(0, n - 1))] = data.draw(st.sampled_from([np.nan, np.inf]))
    periods = data.draw(st.sampled_from([(2, 4, 3), (3, 6, 1), (1, 2, 5)]))
    got = panel.macd(*periods, x, seed="mean", nan=nan)
    wide = panel.macd(*periods, np.stack([x, x], axis=1), seed="mean", nan=nan)
    grouped = panel.macd(*periods, np.concatenate([x, x]), seed="mean", nan=nan,
                         offsets=np.array([0, n, 2 * n], dtype=np.int64))
    state = live.Macd(*periods, seed="mean", nan=nan)
    stepped = np.array([state.update(v) for v in x], dtype=np.float64).reshape(n, 3)
    extended = live.Macd(*periods, seed="mean", nan=nan).extend(x)
    for k in range(3):
        assert bits(wide[k][:, 1]) == bits(got[k])
        assert bits(grouped[k][n:]) == bits(got[k])
        assert bits(stepped[:, k]) == bits(got[k])
        assert bits(extended[k]) == bits(got[k])


@pytest.mark.parametrize("nan", [None, "skip"])
def test_a_book_moves_each_symbol_as_its_own_series(nan):
    symbols, n = 5, 30
    x = np.stack([walk(n, seed) for seed in range(symbols)], axis=1)
    x[3, 1] = x[12, 4] = np.nan
    expected = panel.macd(2, 5, 3, x, seed="mean", nan=nan)
    book = live.Macd(2, 5, 3, symbols=symbols, seed="mean", nan=nan)
    rows = [book.update(x[t]) for t in range(n // 2)]
    twin = pickle.loads(pickle.dumps(book))
    assert twin == book and "seed='mean'" in repr(twin)
    assert twin != live.Macd(2, 5, 3, symbols=symbols, nan=nan)
    rest = twin.extend(x[n // 2:])
    by_index = live.Macd(2, 5, 3, symbols=symbols, seed="mean", nan=nan)
    for t in range(n):
        for s in (4, 0, 2, 1, 3):
            got = by_index.update(x[t, s:s + 1], index=np.array([s], dtype=np.int64))
            assert all(bits(g) == bits(e[t, s:s + 1]) for g, e in zip(got, expected))
    for k in range(3):
        assert bits(np.vstack([np.stack([r[k] for r in rows]), rest[k]])) == bits(expected[k])


def test_the_lines_start_together_with_the_mean_of_the_first_macd_values():
    x = walk(30, 3)
    line, signal, hist = panel.macd(2, 4, 3, x, seed="mean")
    default_line = panel.macd(2, 4, 3, x)[0]
    first = 4 - 1 + 3 - 1
    assert np.isnan(line[:first]).all() and np.isnan(signal[:first]).all()
    assert bits(line[first:]) == bits(default_line[first:])
    assert signal[first] == (default_line[3] + default_line[4] + default_line[5]) / 3
    assert hist[first] == line[first] - signal[first]


def test_snapshots_keep_the_rule_and_refuse_a_mean_no_state_could_hold():
    state = live.Macd(2, 4, 3, seed="mean")
    for v in walk(4, 1):
        state.update(v)  # one MACD value summed so far
    assert repr(state).endswith(", seed='mean')")
    for twin in (state.copy(), copy.deepcopy(state), pickle.loads(pickle.dumps(state)),
                 live.Macd.from_bytes(state.to_bytes())):
        assert twin == state and repr(twin) == repr(state)
    assert state != live.Macd(2, 4, 3)
    raw = bytearray(state.to_bytes())
    body = raw[:-8]
    assert live.Macd.from_bytes(bytes(body) + struct.pack("<Q", fnv1a(bytes(body)))) == state
    # the count of summed values, the last field: 3 is the period, no state holds it
    forged = body[:-8] + struct.pack("<Q", 3)
    forged += struct.pack("<Q", fnv1a(bytes(forged)))
    with pytest.raises(ValueError, match="not a snapshot"):
        live.Macd.from_bytes(bytes(forged))
    # the flag on a state of another kind is refused
    sma = bytearray(live.Sma(3).to_bytes()[:-8])
    sma[6] = 2
    sma += struct.pack("<Q", fnv1a(bytes(sma)))
    with pytest.raises(ValueError, match="not a snapshot"):
        live.Sma.from_bytes(bytes(sma))


def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


@pytest.mark.parametrize("call, exception, message", [
    (lambda: panel.macd(2, 4, 3, np.arange(9.0), seed="first"), ValueError,
     "seed must be None or 'mean', got 'first'"),
    (lambda: live.Macd(2, 4, 3, seed=0), TypeError, "seed must be None or 'mean', not int"),
])
def test_a_wrong_seed_is_refused(call, exception, message):
    with pytest.raises(exception) as caught:
        call()
    assert str(caught.value) == message
