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


def run(indicator, params, columns, offsets, threads, options=None):
    """Call the engine on 1-D float64 columns; a tuple of 1-D outputs.
    ``options``: the panel call's keyword options (nan, seed), checked."""
    fn = getattr(panel, indicator)
    n = len(columns[0])
    if offsets is None:
        offsets = np.array([0, n], dtype=np.int64)
    result = fn(*params, *columns, offsets=offsets, threads=threads, **(options or {}))
    return result if isinstance(result, tuple) else (result,)


def run_wide(indicator, params, blocks, threads, axis=1, options=None):
    """Call the engine on 2-D float64 blocks, each series along ``axis``
    (1: shape (series, time); 0: shape (time, series)); a tuple of outputs
    of that shape."""
    fn = getattr(panel, indicator)
    result = fn(*params, *blocks, axis=axis, threads=threads, **(options or {}))
    return result if isinstance(result, tuple) else (result,)


_EMPTY = np.empty(0)


def check_options(nan=None, seed=None):
    """``nan`` and ``seed`` held to the panel's own checks (its messages),
    on an empty series: a wrong value is refused where the call is made, a
    lazy query's too. The options as a dict."""
    panel.macd(1, 2, 1, _EMPTY, nan=nan, seed=seed)
    return {"nan": nan, "seed": seed}


def options_of(row):
    """The keyword options the row's panel call takes: nan, then the row's
    own (MACD's seed)."""
    return ["nan", *row.get("options", [])]


def row_options(row, options):
    """Out of ``options`` (checked), those the row's panel call takes."""
    return {name: options[name] for name in options_of(row) if name in options}


def check_period(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{name} must not be negative, got {value}")
    return int(value)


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


def _period(name, lookback, summary, missing, title, inputs=("data",)):
    return {"name": name, "title": title,
            "params": [{"name": "period", "kind": "int", "default": None, "min": 0, "max": None}],
            "inputs": list(inputs), "outputs": [{"name": "output", "short": ""}],
            "lookback": lookback, "missing": missing, "summary": summary, "options": []}


# quorvane's four in the table's form: the one place the frames take their
# parameters, outputs (MACD's short names for columns), lookback,
# missing-value rule and keyword options beyond nan (companion/four.toml's)
# from. companion/table.toml holds the others.
FOUR = [
    _period("sma", "period - 1",
            "The mean of the last `period` values: a running sum (from -0.0) that adds the "
            "newest value and takes away the oldest, times 1 / period. Period 0, or more than "
            "the series' length, gives NaN throughout.",
            "carried: the running sum holds a NaN, so every later bar is NaN",
            "Simple moving average"),
    _period("ema", "period - 1 (after the first window of `period` finite values)",
            "Exponential moving average, alpha = 2 / (period + 1), seeded with the mean of the "
            "first window of `period` consecutive finite values. Period 0, or more than the "
            "series' length, gives NaN throughout.",
            "passed over after the seed: the bar gets NaN and the average carries on",
            "Exponential moving average"),
    {"name": "macd", "title": "Moving average convergence divergence",
     "params": [{"name": "fast_period", "kind": "int", "default": 12, "min": 1, "max": None},
                {"name": "slow_period", "kind": "int", "default": 26, "min": 1, "max": None},
                {"name": "signal_period", "kind": "int", "default": 9, "min": 1, "max": None}],
     "inputs": ["data"],
     "outputs": [{"name": "macd", "short": "line"}, {"name": "signal", "short": "signal"},
                 {"name": "hist", "short": "hist"}],
     "lookback": "slow_period - 1 for the line, slow_period + signal_period - 2 for the "
                 "signal and the histogram",
     "options": ["seed"],
     "missing": "after the line has started, the bar gets NaN in all three outputs and the "
                "averages carry on; a NaN among the first slow_period values makes all three "
                "NaN throughout",
     "summary": "The fast exponential average minus the slow one (the line), its exponential "
                "average over signal_period (the signal), and the line minus the signal (the "
                "histogram); fast_period must be less than slow_period."},
    _period("atr", "period",
            "Average true range: the mean of the true ranges of bars 1 to `period`, then "
            "Wilder's smoothing atr + (tr - atr) * (1 / period). Period 0, or a series not "
            "longer than the period, gives NaN throughout.",
            "a NaN price is passed over when the true range is taken; a true range that is "
            "NaN (two prices missing) makes every later bar NaN",
            "Average true range", inputs=("high", "low", "close")),
]
FOUR_BY_NAME = {row["name"]: row for row in FOUR}
MACD_NAMES = tuple(o["name"] for o in FOUR_BY_NAME["macd"]["outputs"])


# ------------------------------------------------- the table's indicators

from quorvane_tools import live as _live  # noqa: E402
from quorvane_tools._table import NAN_TEXT, OPTION_TEXT, ROWS  # noqa: E402

OPTION_LINES = dict(OPTION_TEXT, nan=NAN_TEXT)  # each keyword option's line in a docstring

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
    <options>, nan=None)`` calling ``body(self, row, params, {role: value},
    panel_options, **options)``, its signature and docstring from the row.
    ``inputs``: (role, default) the method takes as arguments, in order (a
    default of ``inspect.Parameter.empty`` makes it required);
    ``panel_options``: the row's options of the panel call (nan), checked."""
    import inspect

    P = inspect.Parameter
    parameters = [P("self", P.POSITIONAL_OR_KEYWORD)]
    parameters += [P(p["name"], P.POSITIONAL_OR_KEYWORD, default=p["default"])
                   for p in row["params"]]
    parameters += [P(role, P.POSITIONAL_OR_KEYWORD, default=default) for role, default in inputs]
    parameters += [P(name, P.KEYWORD_ONLY, default=default) for name, default in options]
    own = options_of(row)
    parameters += [P(name, P.KEYWORD_ONLY, default=None) for name in own]
    signature = inspect.Signature(parameters)
    count = len(row["params"])
    first_own = len(parameters) - len(own)  # where the options of the panel call start

    def method(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        values = list(bound.arguments.values())
        self, params = values[0], values[1:1 + count]
        given = dict(zip([role for role, _ in inputs], values[1 + count:1 + count + len(inputs)]))
        rest = dict(zip([name for name, _ in options], values[1 + count + len(inputs):first_own]))
        params = check_params(row, params)
        checked = row_options(row, check_options(**dict(zip(own, values[first_own:]))))
        return body(self, row, params, given, checked, **rest)

    method.__name__ = row["name"]
    method.__qualname__ = row["name"]
    method.__signature__ = signature
    method.__doc__ = doc_text(row, doc_extra)
    return method


# ------------------------------------------------- every indicator, as a row

INDICATORS = {row["name"]: row for row in FOUR + ROWS}
ROLES = ("open", "high", "low", "close", "volume")


def _bound(param):
    low, high = param["min"], param["max"]
    if low is not None and high is not None:
        return f"from {param_text(low)} to {param_text(high)}"
    if low is not None:
        return f"at least {param_text(low)}"
    return f"at most {param_text(high)}" if high is not None else "any"


def doc_text(row, extra=""):
    """A method's docstring from its row: what it computes, each parameter
    with its default and range, the inputs, the outputs with their column
    names, the lookback and what a missing value does."""
    outputs = output_names(row)
    names = column_names(row, ["{" + p["name"] + "}" for p in row["params"]])
    lines = [f"{row['title']} ({', '.join(outputs)}). {row['summary']}", ""]
    if row["params"]:
        lines.append("Parameters:")
        for p in row["params"]:
            default = "required" if p["default"] is None else f"default {param_text(p['default'])}"
            lines.append(f"  {p['name']} ({p['kind']}, {default}): {_bound(p)}")
    inputs = ["data (one series: the close unless named)" if role == "data" else role
              for role in row["inputs"]]
    lines.append(f"Inputs: {', '.join(inputs)}.")
    lines.append(f"Outputs: {', '.join(outputs)}; as columns {', '.join(names)}.")
    lines.append(f"Lookback: {row['lookback']}. A bar with a non-finite input: {row['missing']}.")
    lines += [OPTION_LINES[name] for name in options_of(row)]
    if extra:
        lines += ["", extra]
    return "\n".join(lines)


def _checked(row, params):
    """One parameter set held to the indicator's rules (the errors name the
    parameter; for sma, ema and atr, the indicator)."""
    name = row["name"]
    if name == "macd":
        return macd_params(*params)
    if name in FOUR_BY_NAME:
        return (check_period(name, params[0]),)
    return check_params(row, params)


def _shape(row):
    params = [p["name"] for p in row["params"]]
    if not params:
        return f"{row['name']} must be () (it has no parameters) or True"
    one = params[0] if len(params) == 1 else "(" + ", ".join(params) + ")"
    return f"{row['name']} must be {one} or a list of such"


def param_sets(row, value):
    """The parameter sets asked for one indicator: one set (a scalar for an
    indicator of one parameter, a tuple in its parameters' order) or a list
    of sets; each set checked."""
    sets = value if isinstance(value, list) else [value]
    if not sets:
        raise ValueError(f"indicators: {row['name']}=[] asks for no parameter set")
    count = len(row["params"])
    checked = []
    for one in sets:
        if isinstance(one, tuple):
            params = one
        elif count == 0 and one is True:
            params = ()
        elif count == 1 and not isinstance(one, (list, dict, set, str, bytes)) and one is not None:
            params = (one,)
        else:
            raise TypeError(_shape(row))
        if len(params) != count:
            raise TypeError(_shape(row))
        checked.append(_checked(row, params))
    return checked


def plan(requests):
    """[(row, params, column names)] for ``{indicator: set or list of
    sets}``, in the order asked; TypeError for an unknown indicator,
    ValueError for a set asked twice (or any two columns of one name)."""
    if not requests:
        raise ValueError("indicators: ask for at least one of sma, ema, macd, atr or the "
                         "table's indicators (rsi=14, bbands=(20, 2.0, 2.0), ...)")
    planned, seen = [], {}
    for name, value in requests.items():
        row = INDICATORS.get(name)
        if row is None:
            raise TypeError(f"indicators: no indicator named {name!r}")
        for params in param_sets(row, value):
            names = column_names(row, params)
            for column in names:
                if column in seen:
                    raise ValueError(f"indicators: {name} with {params} is asked for twice "
                                     f"(column {column!r}, first from {seen[column]})")
                seen[column] = f"{name} with {params}"
            planned.append((row, params, names))
    return planned


def roles_of(planned):
    """The input roles the planned indicators read ("data" read as close)."""
    needed = []
    for row, _, _ in planned:
        for role in row["inputs"]:
            role = "close" if role == "data" else role
            if role not in needed:
                needed.append(role)
    return needed


def several(planned, column_of, offsets, threads, options=None):
    """The planned indicators on one layout: {column name: 1-D output}, in
    the order asked. ``column_of(role)`` gives a role's float64 column
    ("close" for a free series); each column is asked for once. ``options``
    (checked): each indicator's panel call takes those it has (every one
    nan, every MACD seed)."""
    columns = {}

    def read(role):
        role = "close" if role == "data" else role
        if role not in columns:
            columns[role] = column_of(role)
        return columns[role]

    found = {}
    for row, params, names in planned:
        inputs = [read(role) for role in row["inputs"]]
        found.update(zip(names, run(row["name"], params, inputs, offsets, threads,
                                    row_options(row, options or {}))))
    return found


def find_role(labels, role, what):
    """The one label among ``labels`` that is ``role`` in any case (``Close``,
    ``CLOSE``); None when there is none. ValueError naming the labels when
    several are (``close`` and ``Close``): the caller names the one meant."""
    found = [label for label in labels if isinstance(label, str) and label.lower() == role]
    if len(found) > 1:
        raise ValueError(f"{what}: the columns {' and '.join(map(repr, found))} are each the "
                         f"{role} (names are read in any case); name the one meant")
    return found[0] if found else None


def has_role(labels, role):
    """Whether a label is ``role`` in any case (several count too)."""
    return any(isinstance(label, str) and label.lower() == role for label in labels)


def indicators_signature(function, options):
    """``function``'s signature with every indicator a keyword of its own
    (default None) before the options: what ``**requests`` takes, shown."""
    import inspect

    P = inspect.Parameter
    own = inspect.signature(function).parameters
    parameters = [own["self"]]
    parameters += [P(name, P.KEYWORD_ONLY, default=None) for name in INDICATORS]
    parameters += [own[name] for name in options]
    return inspect.Signature(parameters)


INDICATORS_DOC = """Several indicators, several parameter sets each, in one pass: the
symbols' runs and the dates are found and checked once, each input column
converted once.

Each indicator (sma, ema, macd, atr and every indicator of the table) takes
one parameter set or a list of sets: a number for an indicator of one
parameter (``sma=5``, ``sma=[5, 10]``), a tuple in its parameters' order
otherwise (``macd=(12, 26, 9)``, ``macd=[(12, 26, 9), (5, 35, 5)]``), ``True``
for one without parameters (``obv=True``). Columns are named
``<name>_<params>`` for one output and ``<name>_<output>_<params>`` for
several (``sma_5``, ``macd_line_12_26_9``, ``macd_signal_12_26_9``,
``macd_hist_12_26_9``, ``bbands_upper_20_2_2``), floats in their shortest
form (2.0 is ``2``). A set asked for twice is refused (ValueError).

``nan`` applies to every indicator computed (None: each one's own rule;
"skip": a bar with a non-finite input is passed over, as if it were not in
the series), ``seed`` to every MACD asked for (None, or "mean" for TA-Lib's
start of the signal line); both are checked whether or not they apply."""
