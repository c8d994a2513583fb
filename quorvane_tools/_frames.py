"""What the pandas and polars front-ends share: run boundaries, order checks
and the calls into the universe engine on one-dimensional columns.

Everything here works on NumPy arrays; the front-ends convert their columns
to float64 (one copy for integer or float32 columns, none for float64 ones)
and never write them.
"""

import inspect

import numpy as np

from quorvane_tools import _table, panel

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


def check_options(**options):
    """The panel calls' keyword options (nan and the rows' own, such as
    seed; None when not given) held to the panel's own checks (its
    messages), on an empty series through the panel function of a row that
    takes them all: a wrong value is refused where the call is made, a lazy
    query's too. The options as a dict, nan first."""
    options = {name: options.get(name) for name in OPTIONS}
    row = _OPTIONS_ROW
    params = [p["min"] if p["default"] is None else p["default"] for p in row["params"]]
    getattr(panel, row["name"])(*params, *[_EMPTY] * len(row["inputs"]), **options)
    return options


def options_of(row):
    """The keyword options the row's panel call takes: nan, then the row's
    own (those its row in the table names)."""
    return ["nan", *row.get("options", [])]


def row_options(row, options):
    """Out of ``options`` (checked), those the row's panel call takes."""
    return {name: options[name] for name in options_of(row) if name in options}


def own_options(row, arguments):
    """The row's keyword options taken out of a method's ``arguments``
    (by name), checked; those its panel call takes."""
    return row_options(row, check_options(**{name: arguments.pop(name)
                                             for name in options_of(row)}))


def check_period(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{name} must not be negative, got {value}")
    return int(value)


def four_params(row, values, names=None):
    """One of the four's parameter sets checked by the core's rules, each
    error naming the parameter (or ``names``, one per parameter): ints, not
    negative, at least the least value, and less than the parameter a
    ``less_than`` names."""
    names = names or [p["name"] for p in row["params"]]
    params = tuple(check_period(name, value) for name, value in zip(names, values))
    for name, p, value in zip(names, row["params"], params):
        if value < p["min"]:
            raise ValueError(f"{name} must be greater than {p['min'] - 1}")
    position = {p["name"]: i for i, p in enumerate(row["params"])}
    for p, value in zip(row["params"], params):
        if p["less_than"] is not None:
            other = params[position[p["less_than"]]]
            if value >= other:
                raise ValueError(f"{p['name']} must be less than {p['less_than']}, "
                                 f"got {value} and {other}")
    return params


def _frames_row(row):
    """One of the four as the frames take it: each parameter's default the
    methods' own (None: required)."""
    return dict(row, params=[dict(p, default=p["frames_default"]) for p in row["params"]])


# quorvane's four in the table's form (the rows of companion/table.toml
# marked quorvane = true): the one place the frames take their parameters,
# outputs (short names for columns), lookback, missing-value rule and
# keyword options beyond nan from.
FOUR = [_frames_row(row) for row in _table.FOUR]
FOUR_BY_NAME = {row["name"]: row for row in FOUR}


def _first(rows, test):
    return next(row for row in rows if test(row))


# The rows the docstrings take their examples from: of one free series and
# one output, of several outputs, of the bars' fields.
ONE = _first(FOUR, lambda row: row["inputs"] == ["data"] and len(row["outputs"]) == 1)
SEVERAL = _first(FOUR, lambda row: len(row["outputs"]) > 1)
BARS = _first(FOUR, lambda row: row["inputs"] != ["data"])


# ------------------------------------------------- the table's indicators

from quorvane_tools import live as _live  # noqa: E402
from quorvane_tools._table import NAN_TEXT, OPTION_TEXT, ROWS  # noqa: E402

OPTION_LINES = dict(OPTION_TEXT, nan=NAN_TEXT)  # each keyword option's line in a docstring
OPTIONS = ("nan", *OPTION_TEXT)  # every keyword option of the panel calls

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
    free series, none for two (the caller names both)."""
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


def four_method(row, owner, inputs, options, body, doc_extra):
    """One of the four's methods of ``owner``, of the shape they have always
    had: ``name(self, <params with the frames' defaults>, <inputs>, *,
    <options>, nan=None, <the row's own options>)`` returning ``body(self,
    row, params, **arguments)``, every argument but the parameters by name
    and unchecked. ``inputs``: (name, default) by position or keyword;
    ``options``: (name, default) by keyword only, a default of
    ``inspect.Parameter.empty`` making it required. A function written for
    that signature, as a dataclass's methods are: Python binds each call
    and words its errors as for any method."""
    P = inspect.Parameter

    def default(value):
        return P.empty if value is None else value

    parameters = [P("self", P.POSITIONAL_OR_KEYWORD)]
    parameters += [P(p["name"], P.POSITIONAL_OR_KEYWORD, default=default(p["default"]))
                   for p in row["params"]]
    parameters += [P(name, P.POSITIONAL_OR_KEYWORD, default=value) for name, value in inputs]
    parameters += [P(name, P.KEYWORD_ONLY, default=value) for name, value in options]
    parameters += [P(name, P.KEYWORD_ONLY, default=None) for name in options_of(row)]
    names = [p.name for p in parameters]
    params = [p["name"] for p in row["params"]]
    rest = names[1 + len(params):]
    source = (f"def {row['name']}{inspect.Signature(parameters)}:\n"
              f"    return _body(self, _row, ({''.join(n + ', ' for n in params)}), "
              f"{', '.join(f'{n}={n}' for n in rest)})\n")
    namespace = {"__name__": owner.__module__, "_body": body, "_row": row}
    exec(source, namespace)  # noqa: S102  (the source is made here, from the row)
    method = namespace[row["name"]]
    method.__qualname__ = f"{owner.__qualname__}.{row['name']}"
    method.__code__ = method.__code__.replace(co_qualname=method.__qualname__)
    method.__doc__ = doc_text(row, doc_extra)
    return method


def several_outputs(row):
    """The outputs' own names in words (``a``, ``b``, ``c``), for docstrings."""
    return ", ".join(f"``{name}``" for name in output_names(row))


def own_role(row):
    """The input a Series or an expression stands for: the close, else the
    first input."""
    return "close" if "close" in row["inputs"] else row["inputs"][0]


# ------------------------------------------------- every indicator, as a row

INDICATORS = {row["name"]: row for row in FOUR + ROWS}
ROLES = ("open", "high", "low", "close", "volume")
# The row whose panel call checks the keyword options: the first that takes
# them all.
_OPTIONS_ROW = next(row for row in INDICATORS.values() if set(OPTIONS) <= set(options_of(row)))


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
    parameter; for the four's of one parameter, the indicator)."""
    if row["name"] in FOUR_BY_NAME:
        return four_params(row, params, [row["name"]] if len(row["params"]) == 1 else None)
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


def _asked(row):
    """A request of the row's defaults, as a keyword (``name=14``,
    ``name=(20, 2.0, 2.0)``)."""
    defaults = tuple(p["default"] for p in row["params"])
    return f"{row['name']}={defaults[0] if len(defaults) == 1 else defaults!r}"


def plan(requests):
    """[(row, params, column names)] for ``{indicator: set or list of
    sets}``, in the order asked; TypeError for an unknown indicator,
    ValueError for a set asked twice (or any two columns of one name)."""
    if not requests:
        raise ValueError(f"indicators: ask for at least one of "
                         f"{', '.join(row['name'] for row in FOUR)} or the table's indicators "
                         f"({_asked(ROWS[0])}, {_asked(ROWS[1])}, ...)")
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
    nan, some their own)."""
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
    P = inspect.Parameter
    own = inspect.signature(function).parameters
    parameters = [own["self"]]
    parameters += [P(name, P.KEYWORD_ONLY, default=None) for name in INDICATORS]
    parameters += [own[name] for name in options]
    return inspect.Signature(parameters)


def _indicators_words():
    """The examples of indicators()' docstring, from the rows."""
    several = SEVERAL
    defaults = tuple(p["default"] for p in several["params"])
    other = _first(ROWS, lambda row: len(row["outputs"]) > 1)  # a table row of several
    columns = [column_names(ONE, (5,))[0], *column_names(several, defaults),
               column_names(other, [p["default"] for p in other["params"]])[0]]
    return {"four": ", ".join(row["name"] for row in FOUR), "one": ONE["name"],
            "several": several["name"], "defaults": defaults,
            "bare": _first(ROWS, lambda row: not row["params"])["name"],
            "columns": ", ".join(f"``{name}``" for name in columns),
            "seeded": " and ".join(row["name"].upper() for row in INDICATORS.values()
                                   if "seed" in row["options"])}


INDICATORS_DOC = """Several indicators, several parameter sets each, in one pass: the
symbols' runs and the dates are found and checked once, each input column
converted once.

Each indicator ({four} and every indicator of the table) takes
one parameter set or a list of sets: a number for an indicator of one
parameter (``{one}=5``, ``{one}=[5, 10]``), a tuple in its parameters' order
otherwise (``{several}={defaults}``, ``{several}=[{defaults}, (5, 35, 5)]``), ``True``
for one without parameters (``{bare}=True``). Columns are named
``<name>_<params>`` for one output and ``<name>_<output>_<params>`` for
several ({columns}), floats in their shortest
form (2.0 is ``2``). A set asked for twice is refused (ValueError).

``nan`` applies to every indicator computed (None: each one's own rule;
"skip": a bar with a non-finite input is passed over, as if it were not in
the series), ``seed`` to every {seeded} asked for (None, or "mean" for TA-Lib's
start of the signal line); both are checked whether or not they apply.""".format(
    **_indicators_words())
