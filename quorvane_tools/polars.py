"""polars front-end: ``import quorvane_tools.polars`` registers the namespace
``qv`` on expressions, Series, DataFrames and LazyFrames.

{examples}

Each indicator is an expression over whole columns: with ``by`` (a column
name or an expression) all symbols go to the grouped entry of
:mod:`quorvane_tools.panel` in one call, never one Python call per group. Do
not wrap these expressions in ``.over("symbol")``: that calls them once per
group; pass ``by="symbol"`` instead.

Rows are never reordered: each symbol's rows must be together and, when a
``date`` column is named, in increasing date order; otherwise ValueError (a
missing date, null or NaN, too). Errors name the argument and the column it
reads.
Columns are converted to float64 (integer and float32 columns with one
copy). A null input is treated as the core treats NaN; every position of a
result without a value (warm-up, NaN from the core) is null. Results are
Float64 ({several}: a struct of {outputs}). The DataFrame
and LazyFrame methods find input columns left out by role, in any case.
"""

import inspect

import numpy as np
import polars as pl

from quorvane_tools import _frames

__all__ = ["QvExpr", "QvSeries", "QvFrame", "QvLazyFrame"]
__doc__ = __doc__.format(
    examples="\n".join(f"    {call:<40} # {what}" for call, what in (
        (f'df.with_columns(pl.col("close").qv.{_frames.ONE["name"]}(20, by="symbol"))',
         "an expression"),
        (f'df.qv.{_frames.SEVERAL["name"]}(by="symbol", date="date")',
         "frame in, frame with columns added"),
        (f'lf.qv.{_frames.BARS["name"]}(14, by="symbol").collect()', "lazy queries too"))),
    several=_frames.SEVERAL["name"].upper(), outputs=_frames.several_outputs(_frames.SEVERAL))


def _label(what, value):
    """``what`` (the argument) with the column it reads when that has a name:
    a column name, an expression's output name, a Series' name."""
    if isinstance(value, str):
        return f"{what} (column {value!r})"
    if isinstance(value, pl.Expr):
        name = value.meta.output_name(raise_if_undetermined=False)
        return f"{what} (column {name!r})" if name else what
    if isinstance(value, pl.Series) and value.name:
        return f"{what} ({value.name!r})"
    return what


def _float64(series, what):
    """Contiguous float64 values of a polars Series; nulls become NaN.
    TypeError for dtypes that are not real numbers (polars has no complex
    dtype: booleans, strings, dates, nested and object columns)."""
    dtype = series.dtype
    if dtype == pl.Boolean or not dtype.is_numeric():
        raise TypeError(f"{what} must hold numbers, not {dtype}")
    if dtype != pl.Float64:
        series = series.cast(pl.Float64)
    return np.ascontiguousarray(series.to_numpy(), dtype=np.float64)


def _offsets(by, what="by"):
    """Offsets of the runs of equal symbols: categorical and enum columns by
    their integer codes, others by comparing neighbouring values in polars
    (the rows that differ found there too, no boolean column copied out)."""
    if by.null_count():
        raise ValueError(f"{what} has a missing symbol at row {int(by.is_null().arg_max())}")
    n = len(by)
    if n == 0:
        return np.zeros(1, dtype=np.int64)
    if by.dtype.base_type() in (pl.Categorical, pl.Enum):
        return _frames.offsets_of(by.to_physical().to_numpy(), what)
    changed = by.slice(1) != by.slice(0, n - 1)
    starts = changed.arg_true().to_numpy().astype(np.int64) + 1
    keys = by.gather(np.concatenate(([0], starts))).to_list()
    return _frames.offsets_of_runs(starts, keys, n, what)


def _date_keys(dates, what="date"):
    """Dates as numbers that order like them (int64 for temporal dtypes,
    float64 for numbers); ValueError for a missing date (null, or NaN in a
    float column, which would pass every order check), TypeError for other
    dtypes."""
    if dates.null_count():
        raise ValueError(f"{what} has a missing date at row {int(dates.is_null().arg_max())}")
    dtype = dates.dtype
    if dtype.is_temporal():
        return dates.to_physical().cast(pl.Int64).to_numpy()
    if dtype.is_numeric() and dtype != pl.Boolean:
        keys = _float64(dates, what)
        missing = np.isnan(keys)
        if missing.any():
            raise ValueError(f"{what} has a missing date at row {int(np.argmax(missing))}")
        return keys
    raise TypeError(f"{what} must hold dates or numbers, not {dtype}")


def _compute(indicator, params, inputs, by, date, threads, options, by_label="by",
             date_label="date"):
    """inputs: [(label, Series)]; by, date: Series or None, their labels for
    errors; options: the panel call's keyword options (nan, seed), checked.
    A list of float64 arrays, one per output."""
    offsets = None if by is None else _offsets(by, by_label)
    if date is not None:
        _frames.check_dates(_date_keys(date, date_label), offsets, date_label)
    columns = [_float64(series, what) for what, series in inputs]
    return list(_frames.run(indicator, params, columns, offsets, threads, options))


def _series(name, values):
    return pl.Series(name, values, dtype=pl.Float64, nan_to_null=True)


def _as_expr(value, what):
    if isinstance(value, str):
        return pl.col(value)
    if isinstance(value, pl.Expr):
        return value
    raise TypeError(f"{what} must be a column name or an expression, not {type(value).__name__}")


def _expression(indicator, params, inputs, by, date, threads, options, order=None,
                fields_out=None):
    """One map_batches over a struct of the inputs (and by, date): the whole
    columns reach the engine in one call. Several outputs give a struct of
    the fields ``fields_out``. ``options`` (nan, seed) are checked by the
    caller, when the expression is made."""
    fields = [_as_expr(value, what) for what, value in inputs]
    names = [what for what, _ in inputs]
    labels = {what: _label(what, value) for what, value in inputs}
    by_label, date_label = _label("by", by), _label("date", date)
    order = order or names  # the engine's order of the inputs
    if by is not None:
        fields.append(_as_expr(by, "by").alias("__qv_by"))
    if date is not None:
        fields.append(_as_expr(date, "date").alias("__qv_date"))
    # The first field keeps its own name: the result is named after it.
    fields = [fields[0]] + [f.alias(f"__qv_{i}") if i < len(inputs) else f
                            for i, f in enumerate(fields) if i > 0]

    def batch(struct):
        frame = struct.struct.unnest()
        parts = [frame.to_series(i) for i in range(frame.width)]
        got = dict(zip(names, parts))
        rest = parts[len(inputs):]
        by_s = rest.pop(0) if by is not None else None
        date_s = rest.pop(0) if date is not None else None
        outputs = _compute(indicator, params, [(labels[n], got[n]) for n in order], by_s, date_s,
                           threads, options, by_label, date_label)
        if fields_out:
            return pl.struct(*[_series(n, o) for n, o in zip(fields_out, outputs)],
                             eager=True).alias(struct.name)
        return _series(struct.name, outputs[0])

    def alone(series):  # one input, no by or date: no struct around it
        outputs = _compute(indicator, params, [(labels[names[0]], series)], None, None, threads,
                           options)
        if fields_out:
            return pl.struct(*[_series(n, o) for n, o in zip(fields_out, outputs)],
                             eager=True).alias(series.name)
        return _series(series.name, outputs[0])

    dtype = pl.Struct({n: pl.Float64 for n in fields_out}) if fields_out else pl.Float64
    if len(fields) == 1:
        return fields[0].map_batches(alone, return_dtype=dtype)
    return pl.struct(fields).map_batches(batch, return_dtype=dtype)


@pl.api.register_expr_namespace("qv")
class QvExpr:
    """``pl.col(...).qv``: the indicators as expressions (named after the input)."""

    def __init__(self, expr):
        self._expr = expr


@pl.api.register_series_namespace("qv")
class QvSeries:
    """``s.qv``: the indicators on a Series (``by``, ``date``: Series of its length)."""

    def __init__(self, series):
        self._s = series

    def _run(self, indicator, params, inputs, by, date, threads, options):
        for what, value in [*inputs, ("by", by), ("date", date)]:
            if value is not None and not isinstance(value, pl.Series):
                raise TypeError(f"{what} must be a polars Series, not {type(value).__name__}")
            if value is not None and len(value) != len(self._s):
                raise ValueError(f"{what} has {len(value)} values, the Series {len(self._s)}")
        return _compute(indicator, params, [(_label(what, value), value) for what, value in inputs],
                        by, date, threads, options, _label("by", by), _label("date", date))


class _FrameMethods:
    """Frame in, the frame with the result's columns added out (eager or lazy)."""

    def __init__(self, frame):
        self._f = frame

    def _role(self, value, role):
        """A column given (name or expression), or the frame's column that is
        ``role`` in any case (``Close``); the role's own name when none is
        (polars then says the column is not found). ValueError when several
        are (``close`` and ``Close``)."""
        if value is not None:
            return value
        if role in ("series0", "series1"):
            raise TypeError(f"{role}: name its column (a column name or an expression)")
        names = self._f.collect_schema().names()
        return _frames.find_role(names, role, role) or role

    def indicators(self, *, column=None, open=None, high=None, low=None, volume=None,
                   series0=None, series1=None, by=None, date=None, threads=None, nan=None,
                   seed=None, **requests):
        planned = _frames.plan(requests)  # the sets checked where the call is made
        options = _frames.check_options(nan=nan, seed=seed)
        given = {"close": column, "open": open, "high": high, "low": low, "volume": volume,
                 "series0": series0, "series1": series1}
        roles = _frames.roles_of(planned)
        columns = {role: self._role(given[role], role) for role in roles}
        return _indicators(self._f, planned, columns, by, date, threads, options)

def _indicators(frame, planned, columns, by, date, threads, options):
    """One map_batches for several indicators: the layout found once, each
    input column converted once. ``columns``: {role: column name or
    expression}; ``options``: nan and seed, checked."""
    roles = list(columns)
    fields = [_as_expr(columns[role], role).alias(f"__qv_{role}") for role in roles]
    if by is not None:
        fields.append(_as_expr(by, "by").alias("__qv_by"))
    if date is not None:
        fields.append(_as_expr(date, "date").alias("__qv_date"))
    names = [name for _, _, out in planned for name in out]
    labels = {role: _label("column" if role == "close" else role, columns[role]) for role in roles}
    labels.update(by=_label("by", by), date=_label("date", date))

    def batch(struct):
        got = struct.struct.unnest()
        by_s = got["__qv_by"] if by is not None else None
        offsets = None if by_s is None else _offsets(by_s, labels["by"])
        if date is not None:
            _frames.check_dates(_date_keys(got["__qv_date"], labels["date"]), offsets, labels["date"])
        found = _frames.several(planned, lambda role: _float64(got[f"__qv_{role}"], labels[role]),
                                offsets, threads, options)
        return pl.struct(*[_series(n, v) for n, v in found.items()], eager=True).alias("__qv_all")

    expr = pl.struct(fields).map_batches(
        batch, return_dtype=pl.Struct({n: pl.Float64 for n in names}))
    return frame.with_columns(expr.alias("__qv_all")).unnest("__qv_all")


_FrameMethods.indicators.__signature__ = _frames.indicators_signature(
    _FrameMethods.indicators, ["column", "open", "high", "low", "volume", "series0", "series1",
                               "by", "date", "threads", "nan", "seed"])
_FrameMethods.indicators.__doc__ = _frames.INDICATORS_DOC + """

``column`` (default: the close column, in any case) is the close of every
indicator and the series of those of one free series; ``open``, ``high``,
``low``, ``volume`` default to the columns of those roles; an indicator of
two free series reads ``series0`` and ``series1``, which must be named
(column names or expressions). The frame with the columns added, in the
order asked, through one expression over the columns."""


# ------------------------------------------------- the table's indicators


_own_role = _frames.own_role


def _several(row):
    return _frames.output_names(row) if len(row["outputs"]) > 1 else None


def _expr_body(self, row, params, given, options, by=None, date=None, threads=None):
    """An expression: Float64 named after this one, or a struct of the
    outputs' names."""
    own = _own_role(row)
    inputs = [(own, self._expr)] + [(role, given[role]) for role in row["inputs"] if role != own]
    for role, value in inputs:
        if value is None:
            raise TypeError(f"{row['name']}() needs {role}: a column name or an expression")
    return _expression(row["name"], params, inputs, by, date, threads, options,
                       order=tuple(row["inputs"]), fields_out=_several(row))


def _series_body(self, row, params, given, options, by=None, date=None, threads=None):
    """A Series named after this one, or a DataFrame of the outputs' names."""
    own = _own_role(row)
    inputs = [(role, self._s if role == own else given[role]) for role in row["inputs"]]
    for role, value in inputs:
        if value is None:
            raise TypeError(f"{row['name']}() needs {role}: a polars Series")
    outputs = self._run(row["name"], params, inputs, by, date, threads, options)
    if len(outputs) == 1:
        return _series(self._s.name, outputs[0])
    return pl.DataFrame([_series(n, o) for n, o in zip(_frames.output_names(row), outputs)])


def _frame_body(self, row, params, given, options, by=None, date=None, name=None, threads=None):
    """The frame with the outputs added: ``name`` (default
    ``<name>_<params>``), or ``<name>_<output>_<params>`` for several."""
    own = _own_role(row)
    given = {role: self._role(value, "close" if role == "data" else role)
             for role, value in given.items()}
    key = given.get("data", given.get(own))
    others = {role: given[role] for role in row["inputs"] if role != own}
    expr = getattr(_as_expr(key, own).qv, row["name"])(*params, **others, by=by, date=date,
                                                        threads=threads, **options)
    names = _frames.column_names(row, params)
    if len(names) == 1:
        return self._f.with_columns(expr.alias(name or names[0]))
    fields = _frames.output_names(row)
    return self._f.with_columns(expr.alias("__qv_out")).with_columns(
        [pl.col("__qv_out").struct.field(f).alias(c) for f, c in zip(fields, names)]
    ).drop("__qv_out")


def _frame_inputs(row):
    return [(role, None) for role in row["inputs"]]


for _row in _frames.ROWS:
    _own = _own_role(_row)
    _rest = [(role, _frames.default_column(role)) for role in _row["inputs"] if role != _own]
    setattr(QvExpr, _row["name"], _frames.table_method(
        _row, _rest, _expr_body, [("by", None), ("date", None), ("threads", None)],
        "This expression is the " + _own + "; the other inputs are column names or expressions."))
    setattr(QvSeries, _row["name"], _frames.table_method(
        _row, [(role, None) for role in _row["inputs"] if role != _own], _series_body,
        [("by", None), ("date", None), ("threads", None)],
        "This Series is the " + _own + "; the other inputs are Series of its length."))
    setattr(_FrameMethods, _row["name"], _frames.table_method(
        _row, _frame_inputs(_row), _frame_body,
        [("by", None), ("date", None), ("name", None), ("threads", None)],
        "Adds the result's columns to the frame; input columns by role, in any case "
        "(``data``: the close), unless named."))
del _row, _own, _rest


# ------------------------------------------------- quorvane's four


def _four_expr(self, row, params, *, by, date, threads, **arguments):
    """An expression: Float64 named after this one (an indicator of bars:
    the close), or a struct of the outputs' own names."""
    params = _frames.four_params(row, params)
    options = _frames.own_options(row, arguments)
    own = _own_role(row)
    inputs = [(own, self._expr)] + [(role, arguments[role]) for role in row["inputs"]
                                    if role != own]
    return _expression(row["name"], params, inputs, by, date, threads, options,
                       order=tuple(row["inputs"]), fields_out=_several(row))


def _four_series(self, row, params, *, by, date, threads, **arguments):
    """A Series named after this one, or a DataFrame of the outputs' own
    names."""
    params = _frames.four_params(row, params)
    options = _frames.own_options(row, arguments)
    own = _own_role(row)
    inputs = [(role, self._s if role == own else arguments[role]) for role in row["inputs"]]
    outputs = self._run(row["name"], params, inputs, by, date, threads, options)
    if len(outputs) == 1:
        return _series(self._s.name, outputs[0])
    return pl.DataFrame([_series(n, o) for n, o in zip(_frames.output_names(row), outputs)])


def _four_frame(self, row, params, *, by, date, threads, name=None, **arguments):
    """The frame with the output added as ``name`` (default
    ``<name>_<params>``), or the outputs under their own names; the
    expression's method checks the call."""
    own = _own_role(row)
    if own == "data":
        expr = _as_expr(self._role(arguments.pop("column"), "close"), "column")
    else:
        expr = _as_expr(self._role(arguments.pop(own), own), own)
    others = {role: self._role(arguments.pop(role), role) for role in row["inputs"]
              if role != own}
    expr = getattr(expr.qv, row["name"])(*params, **others, by=by, date=date, threads=threads,
                                         **arguments)
    if len(row["outputs"]) == 1:
        return self._f.with_columns(expr.alias(name or _frames.column_names(row, params)[0]))
    out = "__qv_" + row["name"]
    return self._f.with_columns(expr.alias(out)).unnest(out)


def _four_doc(row):
    """What a method of the four adds to its row's docstring."""
    if len(row["outputs"]) > 1:
        return f"A struct (frames: columns) of {_frames.several_outputs(row)}. "
    if row["inputs"] == ["data"]:
        return ""
    own = _own_role(row)
    others = " and ".join(f"``{role}``" for role in row["inputs"] if role != own)
    return (f"The {own} is this expression or Series (frames: ``{own}``); {others} name the "
            f"others. ")


_OPTIONS = [("by", None), ("date", None)]
for _row in _frames.FOUR:
    _own = _own_role(_row)
    _others = [role for role in _row["inputs"] if role != _own]
    _one = len(_row["outputs"]) == 1  # a frame's method names its one column
    setattr(QvExpr, _row["name"], _frames.four_method(
        _row, QvExpr, [], [(role, role) for role in _others] + _OPTIONS + [("threads", None)],
        _four_expr, _four_doc(_row) + "An expression over whole columns, named after this one "
        "(the input); ``by``, ``date``: column names or expressions. Do not wrap it in "
        "``.over``: pass ``by`` instead."))
    setattr(QvSeries, _row["name"], _frames.four_method(
        _row, QvSeries, [], [(role, inspect.Parameter.empty) for role in _others] + _OPTIONS
        + [("threads", None)], _four_series,
        _four_doc(_row) + "This Series is the input; ``by``, ``date``: Series of its length."))
    setattr(_FrameMethods, _row["name"], _frames.four_method(
        _row, _FrameMethods,
        [("column", None)] if _own == "data" else [(role, None) for role in _row["inputs"]],
        _OPTIONS + ([("name", None)] if _one else []) + [("threads", None)], _four_frame,
        _four_doc(_row) + "Adds the result's columns to the frame; input columns by role, in "
        "any case (``Close``), unless named."))
del _row, _own, _others, _one


@pl.api.register_dataframe_namespace("qv")
class QvFrame(_FrameMethods):
    """``df.qv``: the indicators added as columns of a DataFrame."""


@pl.api.register_lazyframe_namespace("qv")
class QvLazyFrame(_FrameMethods):
    """``lf.qv``: the indicators added as columns of a LazyFrame."""
