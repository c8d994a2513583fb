"""quorvane_tools.panel: many series in one call, each bit for bit what the
quorvane function gives for that series alone, in every layout, thread count
and instruction-set variant; its errors, and what it leaves behind."""

import os
import sys
import threading

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quorvane
from conftest import PLACES, bits, run_python, shifted
from quorvane_tools import _native, live, panel

# Values that take every path of the kernels: NaN with several payloads (a
# signalling one too), infinities, both zeros, huge and tiny magnitudes.
SPECIAL_BITS = [
    0x7FF8000000000000, 0xFFF8000000000001, 0x7FF4000000000123, 0x7FF0000000000000,
    0xFFF0000000000000, 0x8000000000000000, 0x0000000000000000, 0x7FEFFFFFFFFFFFFF,
    0x0000000000000001, 0x3FF0000000000000,
]
SPECIAL = np.array(SPECIAL_BITS, dtype=np.uint64).view(np.float64)

PERIODS = {
    "sma": st.tuples(st.integers(0, 12)),
    "ema": st.tuples(st.integers(0, 12)),
    "macd": st.integers(1, 6).flatmap(lambda fast: st.tuples(
        st.just(fast), st.integers(fast + 1, 10), st.integers(1, 6))),
    "atr": st.tuples(st.integers(0, 12)),
}
INPUTS = {"sma": 1, "ema": 1, "macd": 1, "atr": 3}


def one_series(name, periods, inputs):
    """The quorvane function over one series: its outputs' bit patterns."""
    n = len(inputs[0])
    outputs = [np.empty(n) for _ in range(3 if name == "macd" else 1)]
    getattr(quorvane, "indicator_" + name)(
        *periods, *[np.ascontiguousarray(x) for x in inputs], *outputs)
    return [bits(out) for out in outputs]


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def values(rng, shape, special_share):
    data = rng.normal(100.0, 5.0, size=shape)
    mask = rng.random(shape) < special_share
    data[mask] = rng.choice(SPECIAL, size=int(mask.sum()))
    return data


@pytest.fixture(params=_native._variants())
def variant(request):
    before = _native._variant()
    _native._use_variant(request.param)
    yield request.param
    _native._use_variant(before)


LAYOUTS = ["rows", "rows-view", "series", "fortran", "groups"]


def lay_out(layout, panels):
    """The same (bars x symbols) panels in one layout: (arguments, keywords,
    a function giving series s of an output)."""
    bars, symbols = panels[0].shape
    if layout == "rows":
        return [np.ascontiguousarray(p) for p in panels], {}, lambda out, s: out[:, s]
    if layout == "rows-view":
        # Columns of a wider C-ordered block: rows further apart than the series.
        wide = [np.zeros((bars, symbols + 3)) for _ in panels]
        for w, p in zip(wide, panels):
            w[:, 1:symbols + 1] = p
        return [w[:, 1:symbols + 1] for w in wide], {}, lambda out, s: out[:, s]
    if layout == "series":
        return ([np.ascontiguousarray(p.T) for p in panels], {"axis": 1},
                lambda out, s: out[s])
    if layout == "fortran":
        return [np.asfortranarray(p) for p in panels], {}, lambda out, s: out[:, s]
    raise AssertionError(layout)


def given_outputs(name, like, shift):
    """The outputs to pass, laid out as `like`, filled with a value no kernel writes."""
    if shift is None:
        return []
    return [shifted(np.full_like(like, 7.5), shift) for _ in range(3 if name == "macd" else 1)]


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(name=st.sampled_from(sorted(PERIODS)), data=st.data(),
       bars=st.integers(0, 40), symbols=st.integers(0, 21),
       layout=st.sampled_from(LAYOUTS[:-1]), threads=st.sampled_from([1, 3]),
       seed=st.integers(0, 2**32 - 1), special_share=st.sampled_from([0.0, 0.05, 0.3]),
       place=st.sampled_from(PLACES))
def test_wide_panels_match_each_series_alone(name, data, bars, symbols, layout, threads, seed,
                                             special_share, place):
    periods = data.draw(PERIODS[name])
    rng = np.random.default_rng(seed)
    panels = [values(rng, (bars, symbols), special_share) for _ in range(INPUTS[name])]
    arguments, keywords, series_of = lay_out(layout, panels)
    arguments = [shifted(a, place[0]) if place[0] else a for a in arguments]
    outputs = given_outputs(name, arguments[0], place[1])
    result = as_tuple(getattr(panel, name)(*periods, *arguments, *outputs, threads=threads,
                                           **keywords))
    assert all(a is b for a, b in zip(outputs, result))
    for s in range(symbols):
        expected = one_series(name, periods, [p[:, s] for p in panels])
        assert [bits(series_of(out, s)) for out in result] == expected, (s, periods)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(name=st.sampled_from(sorted(PERIODS)), data=st.data(),
       lengths=st.lists(st.integers(0, 30), max_size=12), threads=st.sampled_from([1, 2, 5]),
       seed=st.integers(0, 2**32 - 1), special_share=st.sampled_from([0.0, 0.05, 0.3]),
       place=st.sampled_from(PLACES))
def test_groups_match_each_series_alone(name, data, lengths, threads, seed, special_share, place):
    periods = data.draw(PERIODS[name])
    rng = np.random.default_rng(seed)
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
    columns = [shifted(values(rng, int(offsets[-1]), special_share), place[0])
               for _ in range(INPUTS[name])]
    outputs = given_outputs(name, columns[0], place[1])
    result = as_tuple(getattr(panel, name)(*periods, *columns, *outputs, offsets=offsets,
                                           threads=threads))
    assert all(a is b for a, b in zip(outputs, result))
    for g in range(len(lengths)):
        part = slice(offsets[g], offsets[g + 1])
        expected = one_series(name, periods, [c[part] for c in columns])
        assert [bits(out[part]) for out in result] == expected, (g, periods)


def test_groups_stepped_side_by_side_keep_each_series_order():
    # Groups of unequal lengths whose first windows end at different places
    # (NaN and infinities in the way), so that series that move together
    # start, run together and finish at different positions.
    rng = np.random.default_rng(11)
    lengths = rng.integers(0, 90, size=37)
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
    column = values(rng, int(offsets[-1]), 0.08)
    for period in (1, 3, 7):
        result = panel.ema(period, column, offsets=offsets, threads=1)
        for g in range(len(lengths)):
            part = slice(offsets[g], offsets[g + 1])
            assert bits(result[part]) == one_series("ema", (period,), [column[part]])[0], (period, g)


@pytest.mark.parametrize("name", sorted(PERIODS))
def test_every_variant_gives_the_same_bits(variant, name):
    rng = np.random.default_rng(7)
    periods = {"sma": (5,), "ema": (5,), "macd": (3, 7, 4), "atr": (5,)}[name]
    panels = [values(rng, (300, 37), 0.03) for _ in range(INPUTS[name])]
    result = as_tuple(getattr(panel, name)(*periods, *panels, threads=1))
    for s in range(37):
        expected = one_series(name, periods, [p[:, s] for p in panels])
        assert [bits(out[:, s]) for out in result] == expected, (variant, s)


# Outputs of more bytes than the caches hold are written with stores that
# bypass them: a block of 1,100 bars by 1,002 symbols (8.8 MB an output; rows
# 16-byte aligned, two columns past the last full step of lanes), split
# between threads at any column, and a view one column in (its rows not
# aligned for those stores).
BIG = (1100, 1002)


@pytest.mark.parametrize("name", sorted(PERIODS))
def test_outputs_larger_than_the_caches_keep_their_bits(variant, name):
    rng = np.random.default_rng(11)
    periods = {"sma": (5,), "ema": (5,), "macd": (3, 7, 4), "atr": (5,)}[name]
    panels = [values(rng, BIG, 0.0005) for _ in range(INPUTS[name])]
    expected = [as_tuple(getattr(panel, name)(*periods, *[np.ascontiguousarray(p[:, s:s + 6])
                                                            for p in panels], threads=1))
                for s in (0, 498, 996)]
    for threads in (1, 2, 3):
        result = as_tuple(getattr(panel, name)(*periods, *panels, threads=threads))
        for s, small in zip((0, 498, 996), expected):
            assert [bits(out[:, s:s + 6]) for out in result] == [bits(o) for o in small], (
                variant, threads, s)
    outputs = [np.zeros((BIG[0], BIG[1] + 1))[:, 1:] for _ in as_tuple(result)]
    getattr(panel, name)(*periods, *panels, *outputs, threads=1)
    for given, allocated in zip(outputs, result):
        assert np.array_equal(given.view(np.uint64), allocated.view(np.uint64))


def test_a_large_panel_on_many_threads_matches_one_thread():
    rng = np.random.default_rng(3)
    data = values(rng, (400, 700), 0.001)
    for layout_data, axis in ((data, 0), (np.ascontiguousarray(data.T), 1)):
        one = panel.ema(10, layout_data, axis=axis, threads=1)
        many = panel.ema(10, layout_data, axis=axis, threads=8)
        assert bits(one) == bits(many)


def test_calls_from_several_threads_at_once_agree():
    rng = np.random.default_rng(5)
    data = values(rng, (500, 300), 0.01)
    expected = bits(panel.sma(7, data, threads=1))
    failures = []

    def work():
        for _ in range(20):
            if bits(panel.sma(7, data, threads=2)) != expected:
                failures.append(1)

    workers = [threading.Thread(target=work) for _ in range(4)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert not failures


# --- outputs ------------------------------------------------------------------------------------

def test_given_outputs_are_returned_as_the_same_objects():
    data = np.arange(20.0).reshape(10, 2)
    out = np.empty_like(data)
    assert panel.sma(3, data, out) is out
    m, s, h = np.empty_like(data), np.empty_like(data), np.empty_like(data)
    assert panel.macd(2, 3, 2, data, m, s, h) == (m, s, h)
    result = panel.macd(2, 3, 2, data, m, hist_output=h)
    assert result[0] is m and result[2] is h and result[1] is not s


@pytest.mark.parametrize("make, keywords", [
    (lambda d: d, {}),
    (lambda d: np.ascontiguousarray(d.T), {"axis": 1}),
    (lambda d: np.asfortranarray(d), {}),
    (lambda d: d.ravel(), {"offsets": np.array([0, 10, 40], dtype=np.int64)}),
])
def test_allocated_outputs_have_the_input_shape_and_a_layout_the_walk_fits(make, keywords):
    data = make(np.arange(40.0).reshape(20, 2))
    out = panel.ema(3, data, **keywords)
    assert out.shape == data.shape and out.dtype == np.float64
    assert out.flags.c_contiguous or out.flags.f_contiguous
    assert bits(out) == bits(panel.ema(3, data, np.empty_like(data, order="K"), **keywords))


def test_empty_panels_and_groups():
    for shape in ((0, 5), (5, 0), (0, 0)):
        assert panel.sma(3, np.empty(shape)).shape == shape
    assert panel.atr(2, *[np.empty(0)] * 3, offsets=np.zeros(1, dtype=np.int64)).shape == (0,)
    groups = panel.sma(1, np.arange(3.0), offsets=np.array([0, 0, 3, 3], dtype=np.int64))
    assert groups.tolist() == [0.0, 1.0, 2.0]


# --- errors -------------------------------------------------------------------------------------

WIDE = np.arange(24.0).reshape(12, 2)
FLAT = np.arange(12.0)
OFFSETS = np.array([0, 5, 12], dtype=np.int64)

ERRORS = [
    # (call, exception, message)
    (lambda o: panel.sma(3, [1.0, 2.0], o), TypeError,
     "argument 'data': 'list' object cannot be converted to 'numpy.ndarray[float64]'"),
    (lambda o: panel.sma(3, WIDE.astype(np.float32), o), TypeError,
     "argument 'data': an array of dtype float32 was given; float64 is needed: "
     "convert it with .astype(np.float64)"),
    (lambda o: panel.sma(3, np.zeros((2, 2, 2)), o), TypeError,
     "argument 'data': 'ndarray' object cannot be converted to 'numpy.ndarray[float64]'"),
    (lambda o: panel.sma(-1, WIDE, o), OverflowError, None),
    (lambda o: panel.sma(1.5, WIDE, o), TypeError, None),
    (lambda o: panel.sma(3, WIDE, [0.0]), TypeError,
     "argument 'output': 'list' object cannot be converted to 'numpy.ndarray[float64]'"),
    (lambda o: panel.sma(3, WIDE, o, axis=2), ValueError, "axis must be 0 or 1 (or -2 or -1)"),
    (lambda o: panel.sma(3, WIDE, o, axis="0"), TypeError, None),
    (lambda o: panel.sma(3, WIDE, o, threads=0), ValueError, "threads must be at least 1"),
    (lambda o: panel.sma(3, WIDE, o, offsets=OFFSETS.astype(np.int16)), TypeError,
     "argument 'offsets': an array of dtype int16 was given; int64 or int32 is needed: "
     "convert it with .astype(np.int64)"),
    (lambda o: panel.sma(3, FLAT, o, axis=1), ValueError,
     "axis must be 0 for one-dimensional input without offsets"),
    (lambda o: panel.sma(3, FLAT[::2], o), ValueError, "Input array 'data' must be contiguous"),
    (lambda o: panel.sma(3, WIDE, o, offsets=OFFSETS), ValueError,
     "Input array 'data' must be one-dimensional with offsets"),
    (lambda o: panel.sma(3, FLAT, o, offsets=OFFSETS, axis=1), ValueError,
     "axis must be 0 with offsets"),
    (lambda o: panel.sma(3, FLAT, o, offsets=np.zeros(0, dtype=np.int64)), ValueError,
     "Offsets must have at least one entry"),
    (lambda o: panel.sma(3, FLAT, o, offsets=np.array([1, 12], dtype=np.int64)), ValueError,
     "Offsets must start at 0"),
    (lambda o: panel.sma(3, FLAT, o, offsets=np.array([0, 7, 5, 12], dtype=np.int64)),
     ValueError, "Offsets must not decrease"),
    (lambda o: panel.sma(3, FLAT, o, offsets=np.array([0, 5, 11], dtype=np.int64)), ValueError,
     "Offsets must end at the length of the input"),
    (lambda o: panel.sma(3, FLAT[::2], o, offsets=np.array([0, 6], dtype=np.int64)), ValueError,
     "Input array 'data' must be contiguous"),
    (lambda o: panel.sma(3, FLAT, o, offsets=np.lib.stride_tricks.as_strided(
        OFFSETS, shape=(3,), strides=(0,))), ValueError,
     "Offsets must not repeat an entry through a zero stride"),
    (lambda o: panel.sma(3, np.arange(48.0).reshape(12, 4)[:, ::2], o), ValueError,
     "Input array 'data' must be contiguous along one of its axes"),
    (lambda o: panel.atr(3, WIDE, WIDE[:6], WIDE, o), ValueError,
     "Input array 'low' must have the shape of 'high'"),
    (lambda o: panel.atr(3, WIDE, np.asfortranarray(WIDE), WIDE, o), ValueError,
     "Input arrays 'high', 'low', 'close' must be contiguous along the same axis"),
    (lambda o: panel.macd(0, 3, 2, WIDE, o), ValueError, "Periods must be greater than 0"),
    (lambda o: panel.macd(3, 3, 2, WIDE, o), ValueError,
     "Fast period must be less than slow period"),
    (lambda o: panel.sma(3, WIDE, np.zeros((12, 3))), ValueError,
     "Output array 'output' must have the shape of the input"),
    (lambda o: panel.sma(3, WIDE, np.asfortranarray(np.zeros((12, 2)))), ValueError,
     "Output array 'output' must be contiguous along the axis the input is"),
    (lambda o: panel.sma(3, WIDE, WIDE), ValueError, "Output array 'output' overlaps input 'data'"),
    (lambda o: panel.macd(2, 3, 2, WIDE, o, o), ValueError,
     "Output array 'signal_output' overlaps output 'macd_output'"),
    (lambda o: panel.sma(), TypeError, "sma() missing 2 required positional arguments: 'period' and 'data'"),
    (lambda o: panel.sma(3, WIDE, o, 0), TypeError,
     "sma() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda o: panel.sma(3, WIDE, o, axes=0), TypeError, "sma() got an unexpected keyword argument 'axes'"),
    (lambda o: panel.sma(3, WIDE, output=o, data=WIDE), TypeError,
     "sma() got multiple values for argument 'data'"),
]


@pytest.mark.parametrize("call, exception, message", ERRORS)
def test_errors_name_the_argument_and_write_nothing(call, exception, message):
    out = np.full((12, 2), 7.0)
    with pytest.raises(exception) as caught:
        call(out)
    if message is not None:
        assert str(caught.value) == message
    assert (out == 7.0).all()



# Every array the companion takes refuses another dtype by naming it; quorvane's
# own functions keep their message.
DTYPE_CASES = [
    # (call on the wrong array, argument, dtype)
    (lambda bad: panel.sma(3, bad), "data", "int64"),
    (lambda bad: panel.rsi(3, bad), "data", "float32"),
    (lambda bad: panel.atr(3, FLAT, bad, FLAT), "low", "object"),
    (lambda bad: panel.bbands(3, 2.0, 2.0, FLAT, None, bad), "middle_output", "float32"),
    (lambda bad: live.Sma(3).extend(bad), "values", "int64"),
    (lambda bad: live.Stoch().extend(FLAT, FLAT, bad), "close", "int32"),
    (lambda bad: live.Ema(3).extend(FLAT, bad), "output", "float32"),
    (lambda bad: live.Sma(3, symbols=12).update(bad), "values", "int64"),
    (lambda bad: live.Rsi(symbols=12).update(bad), "data", "object"),
]


@pytest.mark.parametrize("call, argument, dtype", DTYPE_CASES)
def test_a_wrong_dtype_is_named_with_its_remedy(call, argument, dtype):
    bad = np.arange(12).astype(dtype)
    with pytest.raises(TypeError) as caught:
        call(bad)
    assert str(caught.value) == (f"argument '{argument}': an array of dtype {dtype} was given; "
                                 "float64 is needed: convert it with .astype(np.float64)")
    with pytest.raises(TypeError, match="'ndarray' object cannot be converted"):
        quorvane.indicator_sma(3, np.arange(12), np.zeros(12))


def test_a_read_only_output_is_refused():
    out = np.zeros((12, 2))
    out.flags.writeable = False
    with pytest.raises(ValueError, match="^Output array 'output' is not writeable$"):
        panel.sma(3, WIDE, out)


@pytest.mark.parametrize("dtype", [np.int32, np.int64, np.intp])
def test_offsets_of_either_index_width_give_the_same_bits(dtype):
    assert bits(panel.sma(2, FLAT, offsets=OFFSETS.astype(dtype))) == \
        bits(panel.sma(2, FLAT, offsets=OFFSETS))


def test_read_only_inputs_and_offsets_are_read():
    data, offsets = FLAT.copy(), OFFSETS.copy()
    data.flags.writeable = offsets.flags.writeable = False
    assert bits(panel.ema(2, data, offsets=offsets)) == bits(panel.ema(2, FLAT, offsets=OFFSETS))


def test_offsets_that_are_a_view_with_a_stride_are_read_through_it():
    offsets = np.array([[0, 9], [5, 9], [12, 9]], dtype=np.int64)[:, 0]
    assert bits(panel.sma(2, FLAT, offsets=offsets)) == bits(panel.sma(2, FLAT, offsets=OFFSETS))


def offsets_in(raw, start, step=1, dtype=np.int64):
    """OFFSETS written into the bytes `raw` from byte `start`, every `step`-th
    entry (a negative step: the first entry at `start`, the others below)."""
    size = np.dtype(dtype).itemsize
    entries = raw[start:].view(dtype) if step > 0 else raw[:start + size].view(dtype)
    offsets = entries[::step][:len(OFFSETS)]
    offsets[:] = OFFSETS
    return offsets


def floats_in(raw, start):
    return raw[start:start + 8 * len(FLAT)].view(np.float64)


# (output's first byte, where the offsets lie) in one buffer of 160 bytes; the
# output takes 96 bytes from its first.
SHARED_WITH_OFFSETS = {
    "the same bytes": (0, lambda raw: offsets_in(raw, 0)),
    "the output's last entry": (0, lambda raw: offsets_in(raw, 88)),
    "int32 entries at its end": (0, lambda raw: offsets_in(raw, 92, dtype=np.int32)),
    "a stride reaching into it": (32, lambda raw: offsets_in(raw, 0, step=4)),
    "a negative stride reaching into it": (0, lambda raw: offsets_in(raw, 112, step=-2)),
}


@pytest.mark.parametrize("output_at, make", SHARED_WITH_OFFSETS.values(),
                         ids=SHARED_WITH_OFFSETS.keys())
@pytest.mark.parametrize("name", ["sma", "macd"])
def test_an_output_sharing_bytes_with_the_offsets_is_refused_before_anything_is_written(
        name, output_at, make):
    raw = np.zeros(160, dtype=np.uint8)
    offsets = make(raw)
    output = floats_in(raw, output_at)
    before = raw.copy()
    call = {"sma": lambda: panel.sma(2, FLAT, output, offsets=offsets),
            "macd": lambda: panel.macd(2, 3, 2, FLAT, hist_output=output, offsets=offsets)}[name]
    parameter = "output" if name == "sma" else "hist_output"
    with pytest.raises(ValueError, match=f"^Output array '{parameter}' overlaps 'offsets'$"):
        call()
    assert (raw == before).all()


@pytest.mark.parametrize("dtype, offsets_at, output_at", [
    (np.int64, 0, 24), (np.int32, 0, 12), (np.int64, 96, 0), (np.int32, 140, 44)],
    ids=["int64 before", "int32 before", "int64 after", "int32 after"])
def test_offsets_right_next_to_the_output_are_no_overlap(dtype, offsets_at, output_at):
    raw = np.zeros(160, dtype=np.uint8)
    offsets = offsets_in(raw, offsets_at, dtype=dtype)
    output = floats_in(raw, output_at)
    assert panel.sma(2, FLAT, output, offsets=offsets) is output
    assert bits(output) == bits(panel.sma(2, FLAT, offsets=OFFSETS))
    assert offsets.tolist() == OFFSETS.tolist()


# --- what a call leaves behind ------------------------------------------------------------------

def test_no_borrow_is_left_behind(registry):
    for call, _, _ in ERRORS:
        with pytest.raises((TypeError, ValueError, OverflowError)):
            call(np.zeros((12, 2)))
    panel.atr(3, WIDE, WIDE, WIDE)
    panel.sma(3, FLAT, offsets=OFFSETS)
    for array in (WIDE, FLAT, OFFSETS):
        assert registry.acquire_exclusive(array) == 0
        registry.release_exclusive(array)


def test_an_input_held_exclusively_elsewhere_is_refused(registry):
    out = np.zeros((12, 2))
    assert registry.acquire_exclusive(WIDE) == 0
    try:
        with pytest.raises(RuntimeError, match="argument 'low'.*AlreadyBorrowed"):
            panel.atr(3, np.ones((12, 2)), WIDE, np.ones((12, 2)), out)
        assert not out.any()
    finally:
        registry.release_exclusive(WIDE)


# An axis or threads given as an object other than an int is read through
# its __index__, after the arrays before it: code there that moves the data
# leaves the call reading the data where it is then, whichever module made
# the borrow registry (quorvane_tools, or quorvane used first), and the borrow
# is given back where it was taken.
MOVED_BY_INDEX = """
import sys
sys.path.insert(0, TESTS)
import numpy as np
import quorvane
from quorvane_tools import panel
from test_code_during_calls import moved
if QUORVANE_FIRST:
    quorvane.indicator_sma(1, np.ones(1), np.zeros(1))
N = 12
data = np.arange(1.0, N + 1)

class Moves:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if data[0] > 0:
            moved(data, N)
            np.negative(data, out=data)  # no temporary, which could take the freed block
        return self.value

got = panel.FUNCTION(3, data, KEYWORD=Moves(VALUE))
print(got.tobytes() == panel.FUNCTION(3, -np.arange(1.0, N + 1)).tobytes())
"""


@pytest.mark.parametrize("quorvane_first", [False, True], ids=["tools' registry", "quorvane's"])
@pytest.mark.parametrize("keyword, value", [("axis", 0), ("threads", 1)])
@pytest.mark.parametrize("function", ["sma", "rsi"])
def test_index_code_that_moves_the_data(function, keyword, value, quorvane_first):
    code = MOVED_BY_INDEX.replace("TESTS", repr(os.path.dirname(os.path.abspath(__file__))))
    for name, text in [("QUORVANE_FIRST", str(quorvane_first)), ("FUNCTION", function),
                       ("KEYWORD", keyword), ("VALUE", str(value))]:
        code = code.replace(name, text)
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True"]


@pytest.mark.skipif(not hasattr(sys, "getrefcount"), reason="no reference counts")
def test_calls_keep_no_reference():
    data, out = np.arange(20.0).reshape(10, 2), np.empty((10, 2))
    offsets = np.array([0, 20], dtype=np.int64)
    before = [sys.getrefcount(x) for x in (data, out, offsets)]
    for _ in range(100):
        panel.sma(3, data, out)
        panel.macd(2, 3, 2, data.ravel(), offsets=offsets)
        with pytest.raises(ValueError):
            panel.sma(3, data, out, offsets=offsets)
    assert [sys.getrefcount(x) for x in (data, out, offsets)] == before
