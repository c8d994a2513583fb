"""nan="skip": a bar with a non-finite input is passed over. Its outputs are
NaN, and every other bar's outputs are, bit for bit, those of the same series
with that bar removed, in every layout of the panel and bar by bar in the
live states. quorvane's four keep their own rules by default; the table's
rows pass over such bars either way."""

import pickle

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import bits
from quorvane_tools import _table, live, panel

# (panel name, live class, parameters, input roles)
FOUR = [("sma", "Sma", (3,), ["data"]), ("ema", "Ema", (4,), ["data"]),
        ("macd", "Macd", (3, 6, 4), ["data"]), ("atr", "Atr", (3,), ["high", "low", "close"])]
CASES = FOUR + [(row["name"], row["type"], tuple(row["tests"]["small"]), row["inputs"])
                for row in _table.ROWS]
IDS = [case[0] for case in CASES]


def bars(roles, n, seed):
    rng = np.random.default_rng(seed)
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    spread = np.abs(rng.normal(0, 0.5, n))
    found = {"data": close, "series0": close, "series1": 100 + np.cumsum(rng.normal(0, 1, n)),
             "close": close, "open": close + rng.normal(0, 0.3, n), "high": close + spread,
             "low": close - spread, "volume": rng.integers(1, 1000, n).astype(np.float64)}
    return [found[role].copy() for role in roles]


def outputs(result):
    return list(result) if isinstance(result, tuple) else [result]


def call(name, params, inputs, **kw):
    return outputs(getattr(panel, name)(*params, *inputs, nan="skip", **kw))


@st.composite
def gapped(draw, roles):
    n = draw(st.integers(0, 30))
    inputs = bars(roles, n, draw(st.integers(0, 2**16)))
    for _ in range(draw(st.integers(0, 5))):
        if n:
            inputs[draw(st.integers(0, len(inputs) - 1))][draw(st.integers(0, n - 1))] = \
                draw(st.sampled_from([np.nan, np.inf, -np.inf]))
    return inputs


@pytest.mark.parametrize("name, type_name, params, roles", CASES, ids=IDS)
@settings(max_examples=25, deadline=None)
@given(data=st.data())
def test_a_skipped_bar_is_as_if_removed_in_every_layout(name, type_name, params, roles, data):
    inputs = data.draw(gapped(roles))
    kept = np.logical_and.reduce([np.isfinite(x) for x in inputs]) if inputs[0].size else \
        np.zeros(0, dtype=bool)
    got = call(name, params, inputs)
    # the series without the passed-over bars, under the default rule
    alone = outputs(getattr(panel, name)(*params, *[x[kept] for x in inputs]))
    for out, want in zip(got, alone):
        assert bits(out[kept]) == bits(want)
        assert np.isnan(out[~kept]).all()
    # wide on both axes and grouped: the same series twice
    wide = call(name, params, [np.stack([x, x], axis=1) for x in inputs], axis=0)
    rows = call(name, params, [np.stack([x, x]) for x in inputs], axis=1)
    n = inputs[0].size
    grouped = call(name, params, [np.concatenate([x, x]) for x in inputs],
                   offsets=np.array([0, n, 2 * n], dtype=np.int64))
    for k, out in enumerate(got):
        for column in (0, 1):
            assert bits(wide[k][:, column]) == bits(out)
            assert bits(rows[k][column]) == bits(out)
        assert bits(grouped[k][n:]) == bits(out)
    # the live state bar by bar and through extend, with the same rule
    state = getattr(live, type_name)(*params, nan="skip")
    stepped = [outputs(state.update(*bar)) for bar in zip(*inputs)]
    for k, out in enumerate(got):
        assert bits(np.array([s[k] for s in stepped], dtype=np.float64)) == bits(out)
    extended = outputs(getattr(live, type_name)(*params, nan="skip").extend(*inputs))
    for out, want in zip(extended, got):
        assert bits(out) == bits(want)


@pytest.mark.parametrize("name, type_name, params, roles", FOUR, ids=[c[0] for c in FOUR])
def test_the_four_keep_their_own_rule_by_default(name, type_name, params, roles):
    # a missing bar within the warm-up: each of the four's own rules then
    # differs from passing over it
    inputs = bars(roles, 20, 1)
    inputs[0][2] = np.nan
    default = outputs(getattr(panel, name)(*params, *inputs))
    skipped = call(name, params, inputs)
    assert any(bits(a) != bits(b) for a, b in zip(default, skipped))


@pytest.mark.parametrize("value, exception, message", [
    ("drop", ValueError, "nan must be None or 'skip', got 'drop'"),
    (1, TypeError, "nan must be None or 'skip', not int"),
    (b"skip", TypeError, "nan must be None or 'skip', not bytes"),
])
def test_a_wrong_nan_is_refused_with_nothing_written(value, exception, message):
    out = np.full(5, 7.0)
    for fn in (lambda: panel.sma(2, np.arange(5.0), out, nan=value),
               lambda: panel.rsi(2, np.arange(5.0), out, nan=value)):
        with pytest.raises(exception) as caught:
            fn()
        assert str(caught.value) == message
    assert (out == 7.0).all()


@pytest.mark.parametrize("make, bar", [
    (lambda nan: live.Sma(3, nan=nan), (np.nan,)),
    (lambda nan: live.Ema(3, nan=nan), (np.inf,)),
    (lambda nan: live.Macd(2, 4, 2, nan=nan), (np.nan,)),
    (lambda nan: live.Atr(2, nan=nan), (np.nan, 1.0, 1.0)),
    (lambda nan: live.Stoch(nan=nan), (1.0, np.nan, 1.0)),
])
def test_a_skipping_state_keeps_its_rule_through_copies_and_snapshots(make, bar):
    import copy
    import pickle
    state = make("skip")
    width = len(bar)
    for t in range(12):
        state.update(*[100.0 + t + k for k in range(width)])
    state.update(*bar)
    assert "nan='skip'" in repr(state) or type(state).__name__ == "Stoch"
    for twin in (state.copy(), copy.deepcopy(state), pickle.loads(pickle.dumps(state)),
                 type(state).from_bytes(state.to_bytes())):
        assert twin == state and repr(twin) == repr(state)
        nxt = [111.0 + k for k in range(width)]
        assert np.isnan(twin.update(*bar)).all()
        assert bits(np.array(twin.update(*nxt), dtype=float)) == \
            bits(np.array(state.copy().update(*nxt), dtype=float))
    plain = make(None)
    for t in range(12):
        plain.update(*[100.0 + t + k for k in range(width)])
    assert plain.ready == state.ready


@pytest.mark.parametrize("make, bar, width", [
    (lambda: live.Sma(3), (np.nan,), 1),
    (lambda: live.Ema(3), (np.nan,), 1),
    (lambda: live.Atr(2), (np.nan, 1.0, 1.0), 3),
])
def test_ready_is_false_once_a_state_gives_no_more_values(make, bar, width):
    state = make()
    for t in range(8):
        state.update(*[100.0 + t] * width)
    assert state.ready
    state.update(*bar)
    for t in range(8):
        value = state.update(*[100.0 + t] * width)
    assert state.ready == (value == value)


BOOK_CASES = [case for case in CASES if case[0] in ("sma", "ema", "macd", "atr", "rsi", "stoch")]


@pytest.mark.parametrize("name, type_name, params, roles", BOOK_CASES, ids=[c[0] for c in BOOK_CASES])
def test_a_skipping_book_moves_each_symbol_as_its_own_series(name, type_name, params, roles):
    n, symbols = 30, 4
    columns = [np.stack([bars(roles, n, seed)[k] for seed in range(symbols)], axis=1)
               for k in range(len(roles))]
    rng = np.random.default_rng(5)
    for _ in range(12):
        columns[rng.integers(len(roles))][rng.integers(n), rng.integers(symbols)] = np.nan
    expected = call(name, params, columns, axis=0)
    cls = getattr(live, type_name)
    book = cls(*params, symbols=symbols, nan="skip")
    half = n // 2
    rows = []
    for t in range(half):
        peeked = outputs(book.peek(*[c[t] for c in columns]))
        rows.append(outputs(book.update(*[c[t] for c in columns])))
        assert all(bits(a) == bits(b) for a, b in zip(peeked, rows[-1]))
    twin = pickle.loads(pickle.dumps(book))
    assert twin == book
    if name in ("sma", "ema", "macd", "atr"):
        assert repr(twin).endswith(", nan='skip')")
    rest = outputs(twin.extend(*[c[half:] for c in columns]))
    # an update by index moves only the symbols named, under the same rule
    by_index = cls(*params, symbols=symbols, nan="skip")
    for t in range(n):
        for s in range(symbols):
            got = outputs(by_index.update(*[c[t, s:s + 1] for c in columns],
                                          index=np.array([s], dtype=np.int64)))
            for k, out in enumerate(expected):
                assert bits(got[k]) == bits(out[t, s:s + 1])
    for k, out in enumerate(expected):
        assert bits(np.stack([r[k] for r in rows])) == bits(out[:half])
        assert bits(rest[k]) == bits(out[half:])


def test_the_books_refusals():
    with pytest.raises(ValueError, match="^nan must be None or 'skip', got 'x'$"):
        live.Rsi(3, nan="x")
    with pytest.raises(TypeError, match="^nan must be None or 'skip', not float$"):
        live.Macd(2, 4, 2, nan=1.0)
    with pytest.raises(TypeError, match="^nan must be None or 'skip', not int$"):
        live.Sma(2, symbols=3, nan=0)
