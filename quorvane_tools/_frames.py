"""What the pandas and polars front-ends share: run boundaries, order checks
and the calls into the universe engine on one-dimensional columns.

Everything here works on NumPy arrays; the front-ends convert their columns
to float64 (one copy for integer or float32 columns, none for float64 ones)
and never write them.
"""

import numpy as np

from quorvane_tools import panel

_OFFSET_TYPES = {"string": np.int32, "binary": np.int32,
                 "large_string": np.int64, "large_binary": np.int64}
_BLOCK = 1 << 16  # rows of offsets checked at a time, in the caches


def fixed_width_starts(array):
    """The rows (after row 0) where a new run starts in a pyarrow string or
    binary array without nulls whose values all have one byte length (ISINs,
    FIGIs, generated names): each value's bytes are compared with the next
    value's, eight bytes at a time, in one pass over the data buffer. None
    when the lengths differ or the type has no offsets buffer (the caller
    then compares the values)."""
    kind = _OFFSET_TYPES.get(str(array.type))
    if kind is None or array.null_count:
        return None
    n = len(array)
    if n < 2:
        return np.zeros(0, dtype=np.int64)
    _, offsets_buffer, data_buffer = array.buffers()
    offsets = np.frombuffer(offsets_buffer, dtype=kind)[array.offset:array.offset + n + 1]
    first, width = int(offsets[0]), int(offsets[1] - offsets[0])
    if int(offsets[-1]) - first != n * width:
        return None
    step = np.arange(_BLOCK + 1, dtype=np.int64) * width  # one block's offsets from its first
    for start in range(0, n + 1, _BLOCK):
        part = offsets[start:start + _BLOCK + 1]
        if not np.array_equal(part, step[:len(part)] + (first + start * width)):
            return None
    if width == 0:
        return np.zeros(0, dtype=np.int64)
    span = (n - 1) * width  # the bytes of rows 0 .. n-2, each against the next row's
    data = np.frombuffer(data_buffer, dtype=np.uint8, count=span + width, offset=first)
    words = span // 8
    here = np.frombuffer(data_buffer, dtype=np.uint64, count=words, offset=first)
    after = np.frombuffer(data_buffer, dtype=np.uint64, count=words, offset=first + width)
    differ = np.flatnonzero(here != after)
    # the bytes of the words that differ, and the tail shorter than a word
    positions = np.concatenate(((differ[:, None] * 8 + np.arange(8)).ravel(),
                                np.arange(words * 8, span)))
    positions = positions[data[positions] != data[positions + width]]
    return np.unique(positions // width) + 1



def offsets_of(codes, by_name):
    """int64 offsets of the runs of equal ``codes`` (integer group codes,
    one per row, -1 for a missing symbol). ValueError when a symbol is
    missing or when one symbol's rows are split into several runs."""
    codes = np.asarray(codes)
    n = len(codes)
    if n and codes.min() < 0:
        raise ValueError(f"{by_name} has a missing symbol at row {int(np.argmax(codes < 0))}")
    starts = np.flatnonzero(codes[1:] != codes[:-1]) + 1
    keys = codes[np.concatenate(([0], starts))].tolist() if n else []
    return offsets_of_runs(starts, keys, n, by_name)


def offsets_of_runs(starts, keys, n, by_name):
    """int64 offsets from the rows where a new run starts (after row 0) and
    the symbol of each run (row 0's first); ValueError when a symbol has two
    runs. Only the runs' symbols are compared, not every row's."""
    if len(set(keys)) != len(keys):
        first = np.concatenate(([0], starts))
        seen = {}
        for position, key in zip(first.tolist(), keys):
            if key in seen:
                raise ValueError(
                    f"{by_name}: the rows of one symbol are split across the frame "
                    f"(rows {seen[key]} and {position} start two runs of the same "
                    f"symbol); sort by symbol, then date, first")
            seen[key] = position
    return np.concatenate(([0], starts, [n])).astype(np.int64)


def check_dates(dates, offsets, date_name):
    """ValueError unless ``dates`` (int64 or float64, one per row) increase
    strictly within each run given by ``offsets`` (None: one run)."""
    dates = np.asarray(dates)
    if len(dates) < 2:
        return
    bad = dates[1:] <= dates[:-1]
    if offsets is not None:
        inner = offsets[1:-1]
        bad[inner[(inner > 0) & (inner < len(dates))] - 1] = False
    if bad.any():
        row = int(np.argmax(bad)) + 1
        raise ValueError(
            f"{date_name} is not increasing within a series at row {row}: "
            f"sort by symbol, then date, first (rows are never reordered here)")


def run(indicator, params, columns, offsets, threads):
    """Call the engine on 1-D float64 columns; a tuple of 1-D outputs."""
    fn = getattr(panel, indicator)
    n = len(columns[0])
    if offsets is None:
        offsets = np.array([0, n], dtype=np.int64)
    result = fn(*params, *columns, offsets=offsets, threads=threads)
    return result if isinstance(result, tuple) else (result,)


def run_wide(indicator, params, blocks, threads, axis=1):
    """Call the engine on 2-D float64 blocks, each series along ``axis``
    (1: shape (series, time); 0: shape (time, series)); a tuple of outputs
    of that shape."""
    fn = getattr(panel, indicator)
    result = fn(*params, *blocks, axis=axis, threads=threads)
    return result if isinstance(result, tuple) else (result,)


def check_period(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{name} must not be negative, got {value}")
    return int(value)


MACD_NAMES = ("macd", "signal", "hist")


def macd_params(fast_period, slow_period, signal_period):
    """The three periods checked, the core's rules with the argument named."""
    params = tuple(check_period(name, value) for name, value in
                   zip(("fast_period", "slow_period", "signal_period"),
                       (fast_period, slow_period, signal_period)))
    for name, value in zip(("fast_period", "slow_period", "signal_period"), params):
        if value == 0:
            raise ValueError(f"{name} must be greater than 0")
    if params[0] >= params[1]:
        raise ValueError(f"fast_period must be less than slow_period, got {params[0]} and {params[1]}")
    return params


def several(sma, ema, macd, atr, close, bars, offsets, threads):
    """Several indicators on one layout: {column name: 1-D output}, in the
    order sma, ema, macd, atr. ``bars()`` gives (high, low) when ATR is
    asked for."""
    if sma is None and ema is None and macd is None and atr is None:
        raise ValueError("indicators: ask for at least one of sma, ema, macd, atr")
    found = {}
    if sma is not None:
        period = check_period("sma", sma)
        found[f"sma_{period}"] = run("sma", (period,), [close], offsets, threads)[0]
    if ema is not None:
        period = check_period("ema", ema)
        found[f"ema_{period}"] = run("ema", (period,), [close], offsets, threads)[0]
    if macd is not None:
        if not isinstance(macd, (tuple, list)) or len(macd) != 3:
            raise TypeError("macd must be (fast_period, slow_period, signal_period)")
        params = macd_params(*macd)
        found.update(zip(MACD_NAMES, run("macd", params, [close], offsets, threads)))
    if atr is not None:
        period = check_period("atr", atr)
        high, low = bars()
        found[f"atr_{period}"] = run("atr", (period,), [high, low, close], offsets, threads)[0]
    return found


# ------------------------------------------------- the table's indicators

from quorvane_tools import live as _live  # noqa: E402
from quorvane_tools._table import ROWS  # noqa: E402

FRAME_OPTIONS = ("by", "date", "threads")


def param_text(value):
    """A parameter in a column name: its shortest form (2.0 -> "2")."""
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def column_names(row, params):
    """``<name>_<params>`` for one output, ``<name>_<output>_<params>`` for
    several (the outputs' short names), params joined by ``_``."""
    suffix = "".join("_" + param_text(p) for p in params)
    if len(row["outputs"]) == 1:
        return [row["name"] + suffix]
    return [f"{row['name']}_{o['short'] or o['name']}{suffix}" for o in row["outputs"]]


def output_names(row):
    """The outputs' own names (struct fields, a Series' several columns)."""
    return [o["name"] for o in row["outputs"]]


def default_column(role):
    """The column an input reads unless named: its role, ``close`` for one
    free series, none for two (CORREL, BETA name both)."""
    return {"data": "close", "series0": None, "series1": None}.get(role, role)


def check_params(row, params):
    """The parameters held to the row's ranges now, by the live state's own
    checks (the errors name the parameter): a lazy query fails where it is
    built, not when collected."""
    getattr(_live, row["type"])(*params)
    return tuple(params)


def table_method(row, inputs, body, options, doc_extra=""):
    """A method ``name(self, <params with TA-Lib's defaults>, <inputs>, *,
    <options>)`` calling ``body(self, row, params, {role: value}, **options)``,
    its signature and docstring from the row. ``inputs``: (role, default) the
    method takes as arguments, in order (a default of ``inspect.Parameter.empty``
    makes it required)."""
    import inspect

    P = inspect.Parameter
    parameters = [P("self", P.POSITIONAL_OR_KEYWORD)]
    parameters += [P(p["name"], P.POSITIONAL_OR_KEYWORD, default=p["default"])
                   for p in row["params"]]
    parameters += [P(role, P.POSITIONAL_OR_KEYWORD, default=default) for role, default in inputs]
    parameters += [P(name, P.KEYWORD_ONLY, default=default) for name, default in options]
    signature = inspect.Signature(parameters)
    count = len(row["params"])

    def method(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        values = list(bound.arguments.values())
        self, params = values[0], values[1:1 + count]
        given = dict(zip([role for role, _ in inputs], values[1 + count:1 + count + len(inputs)]))
        rest = dict(zip([name for name, _ in options], values[1 + count + len(inputs):]))
        return body(self, row, check_params(row, params), given, **rest)

    method.__name__ = row["name"]
    method.__qualname__ = row["name"]
    method.__signature__ = signature
    outputs = ", ".join(output_names(row))
    method.__doc__ = (f"{row['title']} ({outputs}). {row['summary']}\n\n"
                      f"Lookback: {row['lookback']}. {doc_extra}")
    return method
