"""quorvane_tools.live: states that move one bar at a time give bit for bit what
the quorvane functions give over the whole series, whatever the split (one by
one, chunks through extend, a snapshot and restore in between)."""

import copy
import math
import pickle
import struct
import sys
import tracemalloc

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvane
from conftest import FREE_THREADED, PLACES, bits, run_python, shifted
import live_bytes
from quorvane_tools import live

SPECIAL = [math.nan, math.inf, -math.inf, -0.0, 0.0, 1e308, -1e308, 5e-324]
values = st.one_of(
    st.sampled_from(SPECIAL),
    st.floats(-1e6, 1e6, allow_nan=False),
    st.integers(-5, 5).map(float),
)
# Mostly finite values, a special one now and then.
series = st.lists(st.one_of(values, st.floats(-100, 100), st.floats(-100, 100)), max_size=40)


def batch(name, periods, inputs):
    """The quorvane function over the whole series: a list of output arrays."""
    n = len(inputs[0])
    outputs = [np.full(n, 7.0) for _ in range(3 if name == "macd" else 1)]
    function = getattr(quorvane, "indicator_" + name)
    function(*periods, *inputs, *outputs)
    return outputs


def make(name, periods):
    return {"sma": live.Sma, "ema": live.Ema, "macd": live.Macd, "atr": live.Atr}[name](*periods)


def as_outputs(name, result):
    """extend's result as a list of arrays."""
    return list(result) if name == "macd" else [result]


def one_bar(name, result):
    return list(result) if name == "macd" else [result]


@st.composite
def cases(draw, name):
    """(periods, inputs, chunk boundaries, snapshot point)."""
    if name == "macd":
        fast = draw(st.integers(1, 6))
        periods = (fast, draw(st.integers(fast + 1, 12)), draw(st.integers(1, 6)))
        inputs = [draw(series)]
    else:
        inputs = [draw(series)]
        n = len(inputs[0])
        if name == "atr":
            inputs += [draw(st.lists(values, min_size=n, max_size=n)) for _ in range(2)]
        periods = (draw(st.one_of(st.sampled_from([0, 1, n, n + 1, 2**32 - 1]),
                                  st.integers(0, n + 2))),)
    n = len(inputs[0])
    cuts = sorted(draw(st.lists(st.integers(0, n), max_size=5)))
    snapshot_at = draw(st.integers(0, n))
    return periods, [np.array(x, dtype=np.float64) for x in inputs], cuts, snapshot_at


NAMES = ["sma", "ema", "macd", "atr"]


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=300, deadline=None)
@given(data=st.data())
def test_every_split_gives_the_batch_bits(name, data):
    periods, inputs, cuts, snapshot_at = data.draw(cases(name))
    place = data.draw(st.sampled_from(PLACES))
    expected = [bits(out) for out in batch(name, periods, inputs)]
    n = len(inputs[0])

    # One by one, peek first; a snapshot restored at `snapshot_at`.
    state = make(name, periods)
    got = [[] for _ in expected]
    for i in range(n):
        if i == snapshot_at:
            state = pickle.loads(pickle.dumps(state))
        bar = [float(x[i]) for x in inputs]
        peeked = one_bar(name, state.peek(*bar))
        count = state.count
        moved = one_bar(name, state.update(*bar))
        assert bits(peeked) == bits(moved)
        assert state.count == count + 1
        assert bits(one_bar(name, state.value)) == bits(moved)
        for column, v in zip(got, moved):
            column.append(v)
    assert [bits(column) for column in got] == expected

    # In chunks through extend (into new arrays and into given ones), the
    # bytes form taken and read back at `snapshot_at`.
    state = make(name, periods)
    pieces = [[] for _ in expected]
    bounds = sorted(set([0, n, snapshot_at] + cuts))
    for start, stop in zip(bounds, bounds[1:]):
        if start == snapshot_at:
            state = type(state).from_bytes(state.to_bytes())
        chunk = [shifted(x[start:stop], place[0]) for x in inputs]
        if start % 2 or place[1]:
            outs = [shifted(np.full(stop - start, 3.0), place[1] or 0) for _ in expected]
            result = state.extend(*chunk, *outs)
            assert all(a is b for a, b in zip(as_outputs(name, result), outs))
        else:
            result = state.extend(*chunk)
        for piece, out in zip(pieces, as_outputs(name, result)):
            piece.append(out)
    assert state.count == n
    if n:
        assert [bits(np.concatenate(p)) for p in pieces] == expected


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=100, deadline=None)
@given(data=st.data())
def test_copy_and_snapshot_go_on_as_the_original(name, data):
    periods, inputs, _, cut = data.draw(cases(name))
    state = make(name, periods)
    state.extend(*[np.ascontiguousarray(x[:cut]) for x in inputs])
    twins = [state.copy(), copy.copy(state), copy.deepcopy(state), pickle.loads(pickle.dumps(state)),
             type(state).from_bytes(state.to_bytes())]
    assert all(twin == state and twin is not state for twin in twins)
    rest = [np.ascontiguousarray(x[cut:]) for x in inputs]
    expected = [bits(out) for out in as_outputs(name, state.extend(*rest))]
    for twin in twins:
        assert [bits(out) for out in as_outputs(name, twin.extend(*rest))] == expected
        assert twin == state
        assert twin.to_bytes() == state.to_bytes()


def test_a_copy_moves_on_its_own():
    state = live.Ema(2)
    state.extend(np.array([1.0, 2.0, 3.0]))
    twin = state.copy()
    twin.update(10.0)
    assert (state.count, twin.count) == (3, 4)
    assert state != twin
    assert state.value == 2.5


@pytest.mark.parametrize(
    "state, ready_after",
    [(live.Sma(3), 3), (live.Ema(3), 3), (live.Macd(2, 3, 2), 4), (live.Atr(2), 3)],
    ids=["sma", "ema", "macd", "atr"],
)
def test_ready_once_the_warm_up_is_over(state, ready_after):
    for i in range(ready_after):
        assert not state.ready
        bar = (float(i + 2), float(i), float(i + 1)) if isinstance(state, live.Atr) else (float(i),)
        state.update(*bar)
    assert state.ready
    assert state.count == ready_after


def test_period_zero_is_never_ready():
    for state in (live.Sma(0), live.Ema(0), live.Atr(0)):
        for _ in range(3):
            bar = (2.0, 1.0, 1.5) if isinstance(state, live.Atr) else (1.0,)
            assert math.isnan(state.update(*bar))
        assert not state.ready and state.count == 3


def test_attributes_and_repr():
    macd = live.Macd(3, 6, 4)
    assert (macd.fast_period, macd.slow_period, macd.signal_period) == (3, 6, 4)
    assert repr(macd) == "Macd(fast_period=3, slow_period=6, signal_period=4, count=0, value=(nan, nan, nan))"
    sma = live.Sma(2)
    sma.update(1.0)
    sma.update(2.0)
    assert sma.period == 2
    assert repr(sma) == "Sma(period=2, count=2, value=1.5)"
    assert all(math.isnan(v) for v in live.Macd(1, 2, 1).value)
    with pytest.raises(TypeError):
        hash(sma)
    assert sma != live.Ema(2) and live.Sma(2) == live.Sma(2) and live.Sma(2) != live.Sma(3)


def test_numpy_scalars_and_ints_are_values():
    a, b = live.Ema(3), live.Ema(3)
    for x in [1, 2.5, 3, 4.25]:
        a.update(np.float64(x))
        b.update(x)
    assert a == b


# --- bad input ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make_it, error, message",
    [
        (lambda: live.Sma("3"), TypeError, "argument 'period': "),
        (lambda: live.Ema(3.0), TypeError, "argument 'period': "),
        (lambda: live.Atr(None), TypeError, "argument 'period': "),
        (lambda: live.Sma(), TypeError, "period"),
        (lambda: live.Sma(2**32), OverflowError, None),
        (lambda: live.Macd(1, 2), TypeError, "signal_period"),
        (lambda: live.Macd("1", 2, 3), TypeError, "argument 'fast_period': "),
        (lambda: live.Macd(0, 2, 3), ValueError, "Periods must be greater than 0"),
        (lambda: live.Macd(1, 2, 0), ValueError, "Periods must be greater than 0"),
        (lambda: live.Macd(2, 2, 3), ValueError, "Fast period must be less than slow period"),
        (lambda: live.Macd(3, 2, 3), ValueError, "Fast period must be less than slow period"),
    ],
)
def test_construction_refused(make_it, error, message):
    with pytest.raises(error) as caught:
        make_it()
    if message:
        assert message in str(caught.value)


def test_periods_refused_as_the_batch_functions_refuse_them():
    for args in [(0, 2, 3), (2, 2, 3), (1, 2, 0)]:
        with pytest.raises(ValueError) as batch_error:
            batch("macd", args, [np.zeros(4)])
        with pytest.raises(ValueError) as live_error:
            live.Macd(*args)
        assert live_error.value.args == batch_error.value.args
    for bad in ["1", 2**32, -1, 1.0]:
        with pytest.raises(Exception) as batch_error:
            quorvane.indicator_sma(bad, np.zeros(2), np.zeros(2))
        with pytest.raises(Exception) as live_error:
            live.Sma(bad)
        assert type(live_error.value) is type(batch_error.value)
        assert str(live_error.value) == str(batch_error.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s, a: s.update("1"), "argument 'value': must be real number, not str"),
        (lambda s, a: s.peek(None), "argument 'value': must be real number, not NoneType"),
        (lambda s, a: a.update(1.0, 2.0), "update() takes exactly 3 arguments (2 given)"),
        (lambda s, a: a.peek(1.0, 2.0, 3.0, 4.0), "peek() takes exactly 3 arguments (4 given)"),
        (lambda s, a: a.update(1.0, "x", 3.0), "argument 'low': must be real number, not str"),
        (lambda s, a: s.extend([1.0, 2.0]), "argument 'values'"),
        (lambda s, a: s.extend(np.zeros(2, dtype=np.float32)), "argument 'values'"),
        (lambda s, a: s.extend(), "values"),
        (lambda s, a: s.extend(np.zeros(2), [0.0, 0.0]), "argument 'output'"),
        (lambda s, a: a.extend(np.zeros(2), np.zeros(2)), "close"),
        (lambda s, a: s.extend(np.zeros(2), bogus=1), "bogus"),
    ],
)
def test_wrong_arguments_are_type_errors_naming_them(call, message):
    state, atr = live.Sma(2), live.Atr(2)
    with pytest.raises(TypeError) as caught:
        call(state, atr)
    assert message in str(caught.value)
    assert state.count == 0 and atr.count == 0


def extend_failures():
    """(label, state, arguments, the outputs among them, message)."""
    data = np.arange(6.0)
    read_only = np.zeros(6)
    read_only.flags.writeable = False
    strided = np.full(6, 5.0)
    return [
        ("strided input", live.Sma(2), (data[::2], np.full(3, 5.0)), 1,
         "Input array must be C-contiguous"),
        ("short output", live.Sma(2), (data, np.full(5, 5.0)), 1,
         "Output array length must match input"),
        ("strided output", live.Ema(2), (data[:3], strided[::2]), 1,
         "Output array must be C-contiguous"),
        ("read-only output", live.Sma(2), (data, read_only), 1, "Output array is not writeable"),
        ("lengths", live.Atr(2), (data, data, data[:5], np.full(6, 5.0)), 3,
         "All arrays must have the same length"),
        ("in place", live.Ema(2), (data, data), 1, "Output array 'output' overlaps input 'values'"),
        ("macd lengths", live.Macd(1, 2, 1), (data, np.full(6, 5.0), np.full(6, 5.0), np.zeros(5)), 1,
         "Output array length must match input"),
    ]


@pytest.mark.parametrize("case", extend_failures(), ids=lambda case: case[0])
def test_extend_refusals_leave_outputs_and_state_untouched(case):
    label, state, arguments, first_output, message = case
    fresh = state.copy()
    outputs = arguments[first_output:]
    before = [bits(out) for out in outputs]
    with pytest.raises(ValueError) as caught:
        state.extend(*arguments)
    assert str(caught.value) == message
    assert [bits(out) for out in outputs] == before
    assert state == fresh and state.count == 0


def test_macd_outputs_are_checked_before_any_is_written():
    state = live.Macd(1, 2, 1)
    data = np.arange(6.0)
    first, shared = np.full(6, 5.0), np.full(6, 5.0)
    with pytest.raises(ValueError, match="Output array length must match input"):
        state.extend(data, first, np.zeros(6), np.zeros(5))
    with pytest.raises(ValueError, match="Output array 'hist_output' overlaps output 'macd_output'"):
        state.extend(data, shared, np.zeros(6), shared)
    assert bits(first) == bits(np.full(6, 5.0)) and bits(shared) == bits(np.full(6, 5.0))
    assert state.count == 0 and state == live.Macd(1, 2, 1)


# --- snapshots ---------------------------------------------------------------------------


def used_states():
    sma, ema, macd, atr = live.Sma(3), live.Ema(3), live.Macd(2, 4, 2), live.Atr(2)
    data = np.array([1.0, math.nan, 3.0, -0.0, 5.0, 6.0, 7.5])
    sma.extend(data)
    ema.extend(data)
    macd.extend(data)
    atr.extend(data + 1, data - 1, data)
    return [sma, ema, macd, atr]


def test_the_bytes_form_is_the_documented_layout():
    sma = live.Sma(2)
    sma.update(1.5)
    raw = sma.to_bytes()
    magic, version, kind, zero = struct.unpack_from("<4sBBH", raw)
    assert (magic, version, kind, zero) == (b"QVLV", 1, 1, 0)
    period, count, last, seen, total, ring = struct.unpack_from("<IQdQdQ", raw, 8)
    assert (period, count, seen, total, ring) == (2, 1, 1, 1.5, 1)
    assert math.isnan(last)
    (kept,) = struct.unpack_from("<d", raw, 8 + 44)
    assert kept == 1.5
    assert len(raw) == 8 + 44 + 8 + 8


@pytest.mark.parametrize("index", range(4), ids=["sma", "ema", "macd", "atr"])
def test_every_damaged_snapshot_is_refused(index):
    state = used_states()[index]
    cls = type(state)
    raw = state.to_bytes()
    damaged = [raw[:cut] for cut in range(len(raw))] + [raw + b"\0", raw + raw]
    for at in range(len(raw)):
        for flip in (0x01, 0x80):
            damaged.append(raw[:at] + bytes([raw[at] ^ flip]) + raw[at + 1:])
    for other in used_states():
        if type(other) is not cls:
            damaged.append(other.to_bytes())
    for bad in damaged:
        with pytest.raises(ValueError, match="not a snapshot of a quorvane_tools.live"):
            cls.from_bytes(bad)
        target = state.copy()
        with pytest.raises(ValueError):
            target.__setstate__(bad)
        assert target == state  # a refused snapshot loads nothing
    assert cls.from_bytes(bytearray(raw)) == state
    assert cls.from_bytes(memoryview(raw)) == state


def test_a_snapshot_with_a_valid_checksum_but_impossible_fields_is_refused():
    def fnv1a(data):
        h = 0xCBF29CE484222325
        for byte in data:
            h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        return h

    def sealed(body):
        return body + struct.pack("<Q", fnv1a(body))

    sma = live.Sma(2)
    sma.update(1.0)
    body = sma.to_bytes()[:-8]
    assert live.Sma.from_bytes(sealed(body)) == sma
    # `seen` larger than the period
    bad_seen = body[:28] + struct.pack("<Q", 5) + body[36:]
    with pytest.raises(ValueError):
        live.Sma.from_bytes(sealed(bad_seen))
    # MACD periods in the wrong order
    macd_body = live.Macd(2, 3, 1).to_bytes()[:-8]
    swapped = macd_body[:8] + struct.pack("<III", 3, 2, 1) + macd_body[20:]
    with pytest.raises(ValueError):
        live.Macd.from_bytes(sealed(swapped))
    with pytest.raises(TypeError, match="argument 'snapshot'"):
        live.Sma.from_bytes("text")


def state_after(name, periods, bars):
    """A state of `periods` fed `bars` (ATR: high, low and close around each)."""
    state = make(name, periods)
    data = np.array(bars, dtype=np.float64)
    state.extend(*((data + 1, data - 1, data) if name == "atr" else (data,)))
    return state


# (what no state could hold, kind, periods, bars fed, the fields forged)
FORGED = [
    ("sma count below its window", "sma", (3,), [1, 2, 3, 4, 5], dict(count=2)),
    ("sma count past 2**63 - 1", "sma", (3,), [1, 2, 3, 4, 5], dict(count=2**63)),
    ("sma window shorter than the count", "sma", (3,), [1, 2, 3, 4, 5], dict(seen=2, window=[4.0, 5.0])),
    ("sma value in the warm-up", "sma", (3,), [1, 2], dict(last=1.5)),
    ("sma sum not its window's", "sma", (3,), [1, 2], dict(sum=10.0)),
    ("sma sum before any bar", "sma", (3,), [], dict(sum=1.0)),
    ("sma value not its sum's", "sma", (3,), [1, 2, 3], dict(last=99.0)),
    ("sma period 0 with a sum", "sma", (0,), [1, 2], dict(sum=1.0)),
    ("ema count below its run", "ema", (3,), [1, 2, 3, 4, 5], dict(count=2)),
    ("ema count past 2**63 - 1", "ema", (3,), [1, 2, 3, 4, 5], dict(count=2**63)),
    ("ema run past the period", "ema", (3,), [1, 2, 3, 4, 5], dict(run=4)),
    ("ema value while seeking", "ema", (3,), [1, 2], dict(last=1.5)),
    ("ema sum of no run", "ema", (3,), [1, math.nan], dict(value=1.0)),
    ("ema value not its average", "ema", (3,), [1, 2, 3, 4, 5], dict(last=99.0)),
    ("ema period 0 with a value", "ema", (0,), [1, 2], dict(last=1.0)),
    ("atr count not its bars", "atr", (2,), [1, 2, 3, 4], dict(count=1)),
    ("atr count in the warm-up", "atr", (2,), [1, 2, 3, 4], dict(count=2, bars=2)),
    ("atr count past 2**63 - 1", "atr", (2,), [1, 2, 3, 4], dict(count=2**63, bars=2**63)),
    ("atr value in the warm-up", "atr", (2,), [1, 2], dict(last=1.0)),
    ("atr sum before a range", "atr", (2,), [1], dict(value=1.0)),
    ("atr close before any bar", "atr", (2,), [], dict(close=5.0)),
    ("atr value not its average", "atr", (2,), [1, 2, 3, 4], dict(last=99.0)),
    ("atr period 0 with a sum", "atr", (0,), [1, 2], dict(value=1.0)),
    ("macd count before the signal starts", "macd", (2, 4, 2), [1, 2, 3, 4, 5, 6, 7], dict(count=4)),
    ("macd count in the warm-up", "macd", (2, 4, 2), [1, 2, 3, 4, 5, 6, 7],
     dict(count=3, window=[5.0, 6.0, 7.0])),
    ("macd count past 2**63 - 1", "macd", (2, 4, 2), [1, 2, 3, 4, 5, 6, 7], dict(count=2**63)),
    ("macd window shorter than the count", "macd", (2, 4, 2), [1, 2, 3, 4, 5, 6, 7],
     dict(window=[5.0, 6.0, 7.0])),
    ("macd average in the warm-up", "macd", (2, 4, 2), [1, 2, 3], dict(fast_average=1.0)),
    ("macd value in the warm-up", "macd", (2, 4, 2), [1, 2, 3], dict(last_macd=1.0)),
    ("macd signal before it starts", "macd", (2, 4, 2), [1, 2, 3, 4], dict(signal_average=1.0)),
]


@pytest.mark.parametrize("case", FORGED, ids=[case[0] for case in FORGED])
def test_a_snapshot_no_state_could_hold_is_refused(case):
    """Fields forged and the checksum made again as the format makes it: as a
    state's bytes, as a symbol of a book and as a book's fresh state."""
    _, name, periods, bars, changes = case
    state = state_after(name, periods, bars)
    raw = state.to_bytes()
    assert live_bytes.forged(raw) == raw  # the format as written out here
    bad = live_bytes.forged(raw, **changes)
    assert bad != raw
    cls = type(state)
    with pytest.raises(ValueError, match="not a snapshot of a quorvane_tools.live"):
        cls.from_bytes(bad)
    target = state.copy()
    with pytest.raises(ValueError):
        target.__setstate__(bad)
    assert target == state

    book = make(name, periods + (2,))
    book_type = type(book)
    fresh = make(name, periods).to_bytes()
    assert live_bytes.book(name, fresh, [fresh, fresh]) == book.to_bytes()
    assert book_type.from_bytes(live_bytes.book(name, fresh, [fresh, raw])).count.tolist() \
        == [0, len(bars)]
    with pytest.raises(ValueError, match=f"not a snapshot of a quorvane_tools.live.{book_type.__name__}"):
        book_type.from_bytes(live_bytes.book(name, fresh, [fresh, bad]))
    with pytest.raises(ValueError):
        book.__setstate__(live_bytes.book(name, fresh, [bad, fresh]))
    assert book == make(name, periods + (2,))
    if not bars:
        with pytest.raises(ValueError):
            book_type.from_bytes(live_bytes.book(name, bad, [fresh, fresh]))


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_every_state_on_the_way_loads_from_its_bytes(name, data):
    """After every bar, a state's and a book's bytes load and give the same
    bytes back: the checks on load refuse no state that can be reached. The
    book's symbols move in rows (vector lanes) and by index, so that their
    counts part."""
    periods, inputs, _, _ = data.draw(cases(name))
    symbols = data.draw(st.integers(1, 10))
    state = make(name, periods)
    book = make(name, periods + (symbols,))
    n = len(inputs[0])
    for i in range(n + 1):
        for live_object in (state, book):
            raw = live_object.to_bytes()
            again = type(live_object).from_bytes(raw)
            assert again.to_bytes() == raw and again == live_object
        if i == n:
            break
        state.update(*[float(x[i]) for x in inputs])
        if i % 3 == 2:
            chosen = np.flatnonzero(np.arange(symbols) % 2 == i % 2)
            book.update(*[np.full(len(chosen), x[i]) for x in inputs], index=chosen)
        else:
            book.update(*[x[i] + np.arange(symbols, dtype=np.float64) for x in inputs])


# --- references, borrows, allocations -----------------------------------------------------


def test_no_reference_is_kept_or_lost():
    state, atr, macd = live.Sma(3), live.Atr(2), live.Macd(1, 2, 1)
    value = 12345.678
    data = np.arange(50.0)
    out = np.empty(50)
    before = (sys.getrefcount(value), sys.getrefcount(data), sys.getrefcount(out))
    for _ in range(100):
        state.update(value)
        state.peek(value)
        atr.update(value, value, value)
        macd.update(value)
        state.extend(data, out)
        state.extend(data)
        macd.extend(data)
        atr.extend(data, data, data, out)
    assert (sys.getrefcount(value), sys.getrefcount(data), sys.getrefcount(out)) == before


def test_no_borrow_is_left_behind(registry):
    data = np.arange(6.0)
    calls = [
        lambda: live.Sma(2).extend(data),
        lambda: live.Sma(2).extend(data, np.zeros(5)),
        lambda: live.Atr(2).extend(data, data, data[:5]),
        lambda: live.Macd(1, 2, 1).extend(data, data),
        lambda: live.Ema(2).extend(data, "x"),
    ]
    for call in calls:
        try:
            call()
        except (TypeError, ValueError):
            pass
        assert registry.acquire_exclusive(data) == 0
        registry.release_exclusive(data)


def test_an_input_held_exclusively_elsewhere_is_refused(registry):
    data = np.arange(6.0)
    state = live.Sma(2)
    assert registry.acquire_exclusive(data) == 0
    try:
        with pytest.raises(RuntimeError, match="'values'"):
            state.extend(data)
    finally:
        registry.release_exclusive(data)
    assert state.count == 0


def test_update_allocates_nothing_that_stays():
    state, macd = live.Ema(10), live.Macd(12, 26, 9)
    state.extend(np.arange(100.0))
    macd.extend(np.arange(100.0))
    tracemalloc.start()
    try:
        for i in range(10_000):
            state.update(float(i))
            macd.update(float(i))
        first, _ = tracemalloc.get_traced_memory()
        for i in range(10_000):
            state.update(float(i))
            macd.update(float(i))
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert second - first < 1024


# --- books -------------------------------------------------------------------------------


@st.composite
def book_cases(draw, name):
    """(periods, inputs as (T, N) arrays, which symbols get each row, snapshot row)."""
    rows = draw(st.integers(0, 12))
    symbols = draw(st.integers(0, 5))
    count = 3 if name == "atr" else 1
    inputs = [
        np.array(draw(st.lists(values, min_size=rows * symbols, max_size=rows * symbols)),
                 dtype=np.float64).reshape(rows, symbols)
        for _ in range(count)
    ]
    if name == "macd":
        fast = draw(st.integers(1, 3))
        periods = (fast, draw(st.integers(fast + 1, 5)), draw(st.integers(1, 3)))
    else:
        periods = (draw(st.integers(0, 5)),)
    mask = np.array(draw(st.lists(st.booleans(), min_size=rows * symbols,
                                  max_size=rows * symbols)), dtype=bool).reshape(rows, symbols)
    return periods, inputs, mask, draw(st.integers(0, rows))


def book_outputs(name, n, shift):
    """The outputs to give a book's row (by keyword), or none when `shift` is None."""
    if shift is None:
        return {}
    names = ["macd_output", "signal_output", "hist_output"] if name == "macd" else ["output"]
    return {key: shifted(np.full(n, 7.5), shift) for key in names}


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_a_book_gives_each_symbol_its_own_batch_bits(name, data):
    periods, inputs, mask, snapshot_at = data.draw(book_cases(name))
    place = data.draw(st.sampled_from(PLACES))
    rows, symbols = inputs[0].shape
    book = make(name, periods + (symbols,))
    got = [[[] for _ in range(3 if name == "macd" else 1)] for _ in range(symbols)]
    for t in range(rows):
        if t == snapshot_at:
            book = pickle.loads(pickle.dumps(book))
        chosen = np.flatnonzero(mask[t])
        full = len(chosen) == symbols and t % 2
        row = [shifted(x[t] if full else x[t, chosen], place[0]) for x in inputs]
        where = {} if full else {"index": chosen}
        peeked = as_outputs(name, book.peek(*row, **where,
                                            **book_outputs(name, len(chosen), place[1])))
        outs = book_outputs(name, len(chosen), place[1])
        result = as_outputs(name, book.update(*row, **where, **outs))
        assert all(a is b for a, b in zip(outs.values(), result))
        assert [bits(p) for p in peeked] == [bits(r) for r in result]
        for line, out in enumerate(result):
            for k, symbol in enumerate(chosen):
                got[symbol][line].append(out[k])
    assert book.count.tolist() == mask.sum(axis=0).tolist()
    for symbol in range(symbols):
        fed = [x[mask[:, symbol], symbol].copy() for x in inputs]
        expected = [bits(out) for out in batch(name, periods, fed)]
        assert [bits(line) for line in got[symbol]] == expected

    # The whole panel through extend, split at `snapshot_at` by the bytes form.
    book = make(name, periods + (symbols,))
    first = as_outputs(name, book.extend(*[shifted(x[:snapshot_at], place[0]) for x in inputs]))
    book = type(book).from_bytes(book.to_bytes())
    second = as_outputs(name, book.extend(*[x[snapshot_at:] for x in inputs]))  # strided views too
    for symbol in range(symbols):
        expected = [bits(out) for out in batch(name, periods, [x[:, symbol].copy() for x in inputs])]
        assert [bits(np.concatenate([a[:, symbol], b[:, symbol]])) for a, b in zip(first, second)] \
            == expected


def test_a_book_is_made_of_single_states():
    book = live.Macd(2, 4, 2, symbols=3)
    assert isinstance(book, live.MacdBook) and book.symbols == 3
    assert repr(book) == "MacdBook(fast_period=2, slow_period=4, signal_period=2, symbols=3)"
    book.extend(np.arange(30.0).reshape(10, 3))
    assert book.ready.tolist() == [True] * 3
    twin = book.copy()
    twin.update(np.ones(1), index=np.array([1]))
    assert twin != book and book == pickle.loads(pickle.dumps(book))
    assert twin.count.tolist() == [10, 11, 10]
    empty = live.Ema(4, symbols=0)
    assert pickle.loads(pickle.dumps(empty)) == empty and empty.update(np.zeros(0)).shape == (0,)
    with pytest.raises(TypeError):
        live.SmaBook()


def far(dtype=np.float64):
    """Four elements a quarter of the address space apart (2**62 bytes, 2**30
    on 32-bit targets): a view that spans more than it."""
    stride = 2**62 if np.dtype(np.intp).itemsize == 8 else 2**30
    return np.lib.stride_tricks.as_strided(np.zeros(1, dtype), shape=(4,), strides=(stride,))


BEYOND = "array '{}' spans more memory than can be addressed"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda b: b.update(np.ones(3)), ValueError, "A row must have one value per symbol"),
        (lambda b: b.update(far()), ValueError, "Input " + BEYOND.format("values")),
        (lambda b: b.peek(far(), index=np.arange(4)), ValueError,
         "Input " + BEYOND.format("values")),
        (lambda b: b.update(np.ones(4), index=far(np.int64)), ValueError,
         "Index " + BEYOND.format("index")),
        (lambda b: b.peek(np.ones(4), index=far(np.int32)), ValueError,
         "Index " + BEYOND.format("index")),
        (lambda b: b.update(np.ones(2), index=np.array([0, 4])), ValueError, "index entries"),
        (lambda b: b.update(np.ones(2), index=np.array([-1, 0])), ValueError, "index entries"),
        (lambda b: b.update(np.ones(1), index=np.array([0, 1])), ValueError,
         "A row must have one value per index entry"),
        (lambda b: b.update(np.ones(2), index=np.array([0.0, 1.0])), TypeError, "argument 'index'"),
        (lambda b: b.update([1.0] * 4), TypeError, "argument 'values'"),
        (lambda b: b.update(np.ones((1, 4))), ValueError, "one-dimensional"),
        (lambda b: b.update(np.ones(4), np.array([0])), TypeError, "positional"),
        (lambda b: b.update(np.ones(4), output=np.zeros(3)), ValueError,
         "Output array length must match the row"),
        (lambda b: b.update(np.ones(2), index=np.array([0, 1]), output=np.zeros(4)), ValueError,
         "Output array length must match the row"),
        (lambda b: b.update(np.ones(4), output=np.zeros(8)[::2]), ValueError, "C-contiguous"),
        (lambda b: b.update(np.ones(2), index=(i := np.array([1, 0, 0], dtype=np.int64))[:2],
                            output=i[1:].view(np.float64)),
         ValueError, "An output array overlaps the index"),
        (lambda b: b.update(np.ones(4), output=[0.0] * 4), TypeError, "argument 'output'"),
        (lambda b: b.extend(np.ones(4)), ValueError, "two-dimensional"),
        (lambda b: b.extend(np.ones((2, 3))), ValueError, "two-dimensional"),
        (lambda b: live.Sma(2, symbols=-1), ValueError, "symbols must be at least 0"),
        (lambda b: live.Sma(2, symbols="4"), TypeError, "argument 'symbols'"),
    ],
)
def test_book_refusals_move_nothing(call, error, message):
    book = live.Sma(2, symbols=4)
    with pytest.raises(error) as caught:
        call(book)
    assert message in str(caught.value)
    assert book == live.Sma(2, symbols=4)


def test_book_rows_into_the_callers_outputs():
    data = np.arange(24.0).reshape(6, 4)
    given, fresh = live.Macd(1, 3, 2, symbols=4), live.Macd(1, 3, 2, symbols=4)
    lines = [np.full(4, 9.0) for _ in range(3)]
    for row in data:
        returned = given.update(row, macd_output=lines[0], signal_output=lines[1],
                                hist_output=lines[2])
        assert all(a is b for a, b in zip(returned, lines))
        assert [bits(x) for x in lines] == [bits(x) for x in fresh.update(row)]
    atr = live.Atr(2, symbols=4)
    out = np.zeros(2)
    assert atr.peek(data[0, :2], data[1, :2], data[2, :2], index=np.array([3, 1]), output=out) is out
    assert atr.count.tolist() == [0] * 4
    row = np.ones(4)
    with pytest.raises(ValueError, match="overlaps a row"):
        live.Sma(2, symbols=4).update(row, output=row)
    with pytest.raises(ValueError, match="Output arrays overlap"):
        given.update(row, macd_output=lines[0], hist_output=lines[0])
    assert given.count.tolist() == [6] * 4


def test_damaged_book_snapshots_are_refused():
    book = live.Atr(2, symbols=2)
    book.extend(np.ones((3, 2)), np.zeros((3, 2)), np.ones((3, 2)))
    raw = book.to_bytes()
    for at in range(len(raw)):
        with pytest.raises(ValueError, match="AtrBook"):
            live.AtrBook.from_bytes(raw[:at] + bytes([raw[at] ^ 0x10]) + raw[at + 1:])
    for bad in [raw[:-1], raw + b"\0", live.Sma(2, symbols=2).to_bytes(), live.Atr(2).to_bytes()]:
        with pytest.raises(ValueError):
            live.AtrBook.from_bytes(bad)
    assert live.AtrBook.from_bytes(raw) == book


def test_threads_share_a_state_and_a_book_without_losing_a_bar():
    import threading

    state, book = live.Ema(5), live.Sma(3, symbols=16)
    row, chunk = np.ones(16), np.arange(64.0)

    def work():
        for _ in range(200):
            state.update(1.0)
            state.extend(chunk)
            book.update(row)
            book.update(row[:4], index=np.arange(4))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert state.count == 4 * 200 * 65
    assert book.count.tolist() == [1600] * 4 + [800] * 12


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=60, deadline=None)
@given(seed=st.integers(0, 2**32 - 1), symbols=st.integers(0, 21), rows=st.integers(0, 30),
       subset_every=st.sampled_from([0, 3, 7]))
def test_book_rows_across_lanes_match_batch(name, seed, symbols, rows, subset_every):
    """Symbol counts beyond and between steps of vector lanes; a few NaN, infinities and -0.0
    put single lanes into the scalar step (seeking, seeding) while their neighbours move in
    lanes; every `subset_every`-th row (0: none) moves only some symbols, so counts differ."""
    rng = np.random.default_rng(seed)
    inputs = [100 + np.cumsum(rng.standard_normal((rows, symbols)), axis=0) for _ in
              range(3 if name == "atr" else 1)]
    for x in inputs:
        special = rng.random((rows, symbols)) < 0.05
        x[special] = rng.choice([np.nan, np.inf, -np.inf, -0.0], size=special.sum())
    periods = (2, 5, 3) if name == "macd" else (int(rng.integers(0, 6)),)
    book = make(name, periods + (symbols,))
    got = [[[] for _ in range(3 if name == "macd" else 1)] for _ in range(symbols)]
    fed = [[[] for _ in inputs] for _ in range(symbols)]
    for t in range(rows):
        if subset_every and t % subset_every == subset_every - 1:
            chosen = np.flatnonzero(rng.random(symbols) < 0.5)
            result = as_outputs(name, book.update(*[x[t, chosen] for x in inputs], index=chosen))
        else:
            chosen = np.arange(symbols)
            row = [np.ascontiguousarray(x[t]) for x in inputs]
            peeked = as_outputs(name, book.peek(*row))
            result = as_outputs(name, book.update(*row))
            assert [bits(p) for p in peeked] == [bits(r) for r in result]
        for k, symbol in enumerate(chosen):
            for line, out in enumerate(result):
                got[symbol][line].append(out[k])
            for i, x in enumerate(inputs):
                fed[symbol][i].append(x[t, symbol])
        if t == rows // 2:
            book = pickle.loads(pickle.dumps(book))
    for symbol in range(symbols):
        expected = [bits(out) for out in
                    batch(name, periods, [np.array(v, dtype=np.float64) for v in fed[symbol]])]
        assert [bits(np.array(line, dtype=np.float64)) for line in got[symbol]] == expected


# --- a book replaced during a call -------------------------------------------------------

# A book replaced (by __setstate__) while update, peek or extend runs on it
# is moved at its old size or its new one, or the call raises ValueError as
# for a row of the wrong length: never the old size into the new storage or
# the other way round. Each case runs in a fresh interpreter, where a write
# past the storage ends the process (under the sanitizers with a report).
REPLACED = """
import builtins, threading
import numpy as np
from quorvane_tools import live

MAKE = {
    "sma": lambda symbols: live.Sma(3, symbols=symbols),
    "ema": lambda symbols: live.Ema(3, symbols=symbols),
    "macd": lambda symbols: live.Macd(1, 3, 2, symbols=symbols),
    "atr": lambda symbols: live.Atr(3, symbols=symbols),
}["KIND"]
INPUTS = 3 if "KIND" == "atr" else 1
SMALL, LARGE = 2, 1000

def made(symbols):
    book = MAKE(symbols)
    history = np.arange(5.0 * symbols).reshape(5, symbols)
    book.extend(*[history] * INPUTS)
    return book

def arrays(*shape):
    return [np.full(shape, 2.5)] * INPUTS
"""

# With the GIL on: the code that replaces the book runs inside the call, from
# the import that making a new output array does.
DURING_AN_IMPORT = """
real_import = builtins.__import__
pending = []

def importing(*args, **kwargs):
    if pending:
        book, snapshot = pending.pop()
        book.__setstate__(snapshot)
    return real_import(*args, **kwargs)

builtins.__import__ = importing

def during(size, other, call):
    book = made(size)
    pending.append((book, other.to_bytes()))
    try:
        result = call(book)
    except ValueError as error:
        result = str(error)
    assert not pending, "the call imported nothing"
    return result, book

def refused(first, then, call, message):
    other = made(then)
    result, book = during(first, other, call)
    assert result == message, result
    assert book == other  # the new book, unmoved

for first, then in [(SMALL, LARGE), (LARGE, SMALL)]:
    for call in [lambda b: b.update(*arrays(first)), lambda b: b.peek(*arrays(first))]:
        refused(first, then, call, "A row must have one value per symbol")
    refused(first, then, lambda b: b.extend(*arrays(4, first)),
            "extend takes two-dimensional arrays, one row per bar, one column per symbol")
index = np.array([0, LARGE - 1])
for call in [lambda b: b.update(*arrays(2), index=index), lambda b: b.peek(*arrays(2), index=index)]:
    refused(LARGE, SMALL, call, "index entries must lie in 0 .. symbols - 1")
# An index that fits the new book moves the new book.
index = np.array([1, 0])
expected = made(LARGE)
want = expected.update(*arrays(2), index=index)
got, book = during(SMALL, made(LARGE), lambda b: b.update(*arrays(2), index=index))
assert all(np.array_equal(a, b, equal_nan=True) for a, b in zip(
    got if isinstance(got, tuple) else [got], want if isinstance(want, tuple) else [want]))
assert book == expected
print("done")
"""

# With the GIL off: another thread replaces the book. An import hook that
# sleeps widens the window between the checks and the lock (making a new
# output imports NumPy), so that the replacement falls into it nearly every
# time (it also lets the other thread run with the GIL on). The rows are
# constant: a value that no run of such bars gives was read from outside them.
BETWEEN_THREADS = """
import time

LARGE = 20_000
snapshots = [MAKE(SMALL).to_bytes(), MAKE(LARGE).to_bytes()]
book = MAKE(SMALL)
reference = MAKE(1)
runs = [reference.update(*arrays(1)) for _ in range(50)]
possible = np.unique(np.concatenate([np.ravel(v) for v in runs]))
stop = threading.Event()
real_import = builtins.__import__

def importing(*args, **kwargs):
    time.sleep(0.0002)
    return real_import(*args, **kwargs)

def replace():
    i = 0
    while not stop.is_set():
        book.__setstate__(snapshots[i % 2])
        i += 1
        time.sleep(0.0001)

def move():
    index = np.array([1, 0])
    for i in range(150):
        size = (SMALL, LARGE)[i % 2]
        calls = [(lambda: book.update(*arrays(size)), (size,)),
                 (lambda: book.peek(*arrays(size)), (size,)),
                 (lambda: book.update(*arrays(2), index=index), (2,)),
                 (lambda: book.extend(*arrays(3, size)), (3, size))]
        for call, shape in calls:
            try:
                result = call()
            except ValueError:
                continue
            for line in (result if isinstance(result, tuple) else [result]):
                assert line.shape == shape
                assert (np.isnan(line) | np.isin(line, possible)).all(), line

builtins.__import__ = importing
threads = [threading.Thread(target=replace)] + [threading.Thread(target=move) for _ in range(2)]
for thread in threads:
    thread.start()
for thread in threads[1:]:
    thread.join()
stop.set()
threads[0].join()
assert book.symbols in (SMALL, LARGE)
print("done")
"""


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("how", ["during an import", "between threads"])
def test_a_book_replaced_during_a_call_is_moved_whole(name, how):
    code = REPLACED + (DURING_AN_IMPORT if how == "during an import" else BETWEEN_THREADS)
    result = run_python(code.replace("KIND", name),
                        env={"PYTHON_GIL": "0"} if FREE_THREADED else None)
    assert result.returncode == 0 and result.stdout.strip() == "done", \
        f"status {result.returncode}\n{result.stdout}\n{result.stderr}"
