"""pandas front-end: ``import quorvane_tools.pandas`` registers the accessor
``qv`` on DataFrame and Series.

{examples}

Layouts:

* one series: a frame (or Series) whose rows are one symbol's bars;
* long: rows of many symbols, a ``by`` column or index level naming the
  symbol (by default level 0 of a two-level index (symbol, date)); each
  symbol's rows must be together and in date order. All symbols go to the
  grouped entry of :mod:`quorvane_tools.panel` in one call;
* wide: ``wide=True`` on a DataFrame (or no ``column`` on a frame without a
  close column, in any case): one column per symbol, the index the dates;
  the whole frame goes to the wide entry. A yfinance frame of several
  tickers (columns (field, ticker)) is wide over its field blocks.

Input columns left out are found by role (``open``, ``high``, ``low``,
``close``, ``volume``) in any case; ``Adj Close`` is never the close; two
columns of one role are refused. Results carry the frame's index; {several}
gives a DataFrame of the columns {outputs};
``indicators()`` names every column ``<name>[_<output>]_<params>``. Values are float64, NaN where the core gives
NaN (warm-up, missing inputs). Integer and float32 columns are converted to
float64 with one copy; float64 columns are read in place. The frame is never
written, and rows are never reordered: unsorted dates or a symbol whose rows
are split across the frame raise ValueError.
"""

import numpy as np
import pandas as pd
from pandas.api import types as pdt

from quorvane_tools import _frames

__all__ = ["QvFrameAccessor", "QvSeriesAccessor"]
__doc__ = __doc__.format(
    examples="\n".join(f"    {call:<35} # {what}" for call, what in (
        (f"df.qv.{_frames.ONE['name']}(20)", "the close column, one Series out"),
        (f'df.qv.{_frames.SEVERAL["name"]}(column="close", by="symbol")',
         "long frame, many symbols"),
        (f"wide.qv.{_frames.ONE['name']}(10)", "one column per symbol, frame out"))),
    several=_frames.SEVERAL["name"].upper(), outputs=_frames.several_outputs(_frames.SEVERAL))


def _is_real(dtype):
    """Integer and floating dtypes (NumPy, nullable, Arrow, sparse); not
    booleans, complex numbers, dates or objects."""
    return (pdt.is_numeric_dtype(dtype) and not pdt.is_bool_dtype(dtype)
            and not pdt.is_complex_dtype(dtype))


def _check_real(dtype, what):
    """TypeError naming ``what`` and ``dtype`` unless the dtype is real."""
    if not _is_real(dtype):
        kind = "real numbers" if pdt.is_complex_dtype(dtype) else "numbers"
        raise TypeError(f"{what} must hold {kind}, not {dtype}")


def _float64(series, what):
    """The values of ``series`` as a contiguous float64 array (a view for
    float64, one copy otherwise); TypeError for columns that are not real
    numbers (booleans, complex numbers, strings, objects)."""
    dtype = series.dtype
    _check_real(dtype, what)
    if isinstance(dtype, np.dtype):
        values = series.to_numpy(dtype=np.float64, copy=False)
    else:  # nullable or arrow dtypes: pd.NA becomes NaN
        values = series.to_numpy(dtype=np.float64, na_value=np.nan)
    return np.ascontiguousarray(values)


def _date_keys(values, what):
    """Dates as numbers that order like them (int64 for datetime-like,
    float64 for real numbers); ValueError for a missing date (NaT, NaN,
    None, null) whatever the dtype, TypeError for other dtypes."""
    index = pd.Index(values)
    if index.hasnans:
        raise ValueError(f"{what} has a missing date at row {int(np.argmax(index.isna()))}")
    if isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex, pd.TimedeltaIndex)):
        return index.asi8
    if _is_real(index.dtype):
        keys = index.to_numpy(dtype=np.float64, na_value=np.nan)
        if np.isnan(keys).any():
            raise ValueError(f"{what} has a missing date at row {int(np.argmax(np.isnan(keys)))}")
        return keys
    raise TypeError(f"{what} must hold dates or numbers, not {index.dtype}")


def _symbol_offsets(values, label):
    """Offsets of the runs of equal symbols in a Series or Index: categorical
    codes, Arrow strings of one length by their bytes, other Arrow arrays
    compared by Arrow, other arrays by NumPy; never a hash of every row."""
    n = len(values)
    dtype = values.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return _frames.offsets_of(np.asarray(values.cat.codes if isinstance(values, pd.Series)
                                             else values.codes), label)
    if values.hasnans if isinstance(values, pd.Index) else values.isna().any():
        raise ValueError(f"{label} has a missing symbol at row {int(np.argmax(pd.isna(values)))}")
    if n == 0:
        return np.zeros(1, dtype=np.int64)
    arrow = _as_arrow(values)
    if arrow is not None:
        import pyarrow as pa
        import pyarrow.compute as pc

        try:
            starts = _frames.fixed_width_starts(arrow)
            if starts is None:
                changed = pc.not_equal(arrow.slice(1), arrow.slice(0, n - 1))
                starts = pc.indices_nonzero(changed).to_numpy().astype(np.int64) + 1
            keys = arrow.take(np.concatenate(([0], starts))).to_pylist()
        except pa.ArrowNotImplementedError:
            raise TypeError(f"{label}: symbols of dtype {dtype} cannot be compared") from None
    else:
        array = np.asarray(values)
        starts = np.flatnonzero(array[1:] != array[:-1]) + 1
        keys = array[np.concatenate(([0], starts))].tolist()
    return _frames.offsets_of_runs(starts, keys, n, label)


def _as_arrow(values):
    """The pyarrow array behind an Arrow-backed Series/Index, else None.
    View types (``string_view``, ``binary_view``), which Arrow's comparison
    and take do not take, come back as their large (64-bit offsets) form:
    one copy of the column."""
    if isinstance(values.dtype, np.dtype) or not hasattr(values.array, "__arrow_array__"):
        return None
    try:
        import pyarrow as pa
    except ImportError:
        return None
    array = pa.array(values.array)
    if isinstance(array, pa.ChunkedArray):
        array = array.combine_chunks()
    if pa.types.is_string_view(array.type):
        array = array.cast(pa.large_string())
    elif pa.types.is_binary_view(array.type):
        array = array.cast(pa.large_binary())
    return array


def _is_datelike(index):
    return isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex, pd.TimedeltaIndex))


class _Layout:
    """Where the symbols and dates of an object's rows come from."""

    def __init__(self, obj, by, date):
        self.obj = obj
        self.index = obj.index
        self.n = len(obj)
        self.offsets = self._offsets(by)
        self._check_dates(date)

    def _lookup(self, key, what):
        """(values, label) of a column or index level named ``key``, or of an
        aligned Series / array given as ``key``: a Series or an Index."""
        obj, index = self.obj, self.index
        if isinstance(key, pd.Series):
            if not key.index.equals(index):
                raise ValueError(f"{what}: the Series' index is not the frame's index")
            return key, f"{what} ({key.name!r})"
        if isinstance(key, (np.ndarray, pd.Index, list)):
            if len(key) != self.n:
                raise ValueError(f"{what} has {len(key)} values, the frame {self.n} rows")
            return pd.Index(key), what
        if isinstance(obj, pd.DataFrame) and key in obj.columns:
            return obj[key], f"{what} (column {key!r})"
        if key in [name for name in index.names if name is not None]:
            return index.get_level_values(key), f"{what} (index level {key!r})"
        raise KeyError(f"{what}: no column or index level named {key!r}")

    def _offsets(self, by):
        index = self.index
        self.by_level = None
        if by is None and isinstance(index, pd.MultiIndex):
            self.by_level = 0
            return _frames.offsets_of(index.codes[0], f"by (index level {index.names[0]!r})")
        if by is None:
            return None
        if isinstance(index, pd.MultiIndex) and isinstance(by, str) and by in index.names \
                and not (isinstance(self.obj, pd.DataFrame) and by in self.obj.columns):
            self.by_level = index.names.index(by)
            return _frames.offsets_of(index.codes[self.by_level], f"by (index level {by!r})")
        values, label = self._lookup(by, "by")
        return _symbol_offsets(values, label)

    def _check_dates(self, date):
        index = self.index
        if date is not None:
            values, label = self._lookup(date, "date")
        elif isinstance(index, pd.MultiIndex):
            levels = [i for i in range(index.nlevels) if i != self.by_level]
            level = levels[-1] if levels else None
            if level is None or not _is_datelike(index.levels[level]):
                return
            label = f"date (index level {index.names[level]!r})"
            if index.levels[level].is_monotonic_increasing and index.levels[level].is_unique:
                codes = np.asarray(index.codes[level])  # ordered as the dates they stand for
                if len(codes) and codes.min() < 0:
                    raise ValueError(f"{label} has a missing date at row {int(np.argmax(codes < 0))}")
                _frames.check_dates(codes, self.offsets, label)
                return
            values = index.get_level_values(level)
        elif _is_datelike(index):
            values, label = index, "date (the index)"
        else:
            return
        _frames.check_dates(_date_keys(values, label), self.offsets, label)


def _column(obj, key, what):
    """The float64 values of a column label or an aligned Series."""
    if isinstance(key, pd.Series):
        if not key.index.equals(obj.index):
            raise ValueError(f"{what}: the Series' index is not the frame's index")
        return _float64(key, f"{what} ({key.name!r})")
    if isinstance(obj, pd.DataFrame):
        if key not in obj.columns:
            raise KeyError(f"{what}: no column named {key!r}")
        column = obj[key]
        if isinstance(column, pd.DataFrame):
            raise ValueError(f"{what}: more than one column is named {key!r}")
        return _float64(column, f"{what} (column {key!r})")
    raise TypeError(f"{what} must be a Series here, not {type(key).__name__}")


def _wide_block(frame, what):
    """The float64 values of a wide frame as (time, symbol) with one copy at
    most: a frame of float64 columns is read in place (each symbol's values
    contiguous), others are converted into one time-major array."""
    for label, dtype in frame.dtypes.items():
        _check_real(dtype, f"{what}: column {label!r}")
    if frame.shape[1] and all(isinstance(d, np.dtype) for d in frame.dtypes):
        values = frame.to_numpy(dtype=np.float64, copy=False)
    else:
        values = frame.to_numpy(dtype=np.float64, na_value=np.nan)
    if values.T.flags.c_contiguous or not values.flags.c_contiguous:
        return np.ascontiguousarray(values.T).T  # each symbol's values contiguous
    return values


def _check_wide_index(frame, what):
    if _is_datelike(frame.index) or (pdt.is_numeric_dtype(frame.index.dtype)
                                     and not isinstance(frame.index, pd.RangeIndex)):
        label = f"{what}: the index"
        _frames.check_dates(_date_keys(frame.index, label), None, label)


def _field_blocks(frame):
    """A yfinance frame of several tickers (columns (field, ticker), e.g.
    ("Close", "AAPL")): {role: the field's block, one column per ticker};
    None for other frames. A frame whose first column level has no close
    field is not one."""
    columns = frame.columns
    if not isinstance(columns, pd.MultiIndex) or columns.nlevels != 2:
        return None
    fields = columns.get_level_values(0).unique()
    if not _frames.has_role(fields, "close"):
        return None
    blocks = {}
    for role in _frames.ROLES:
        label = _frames.find_role(fields, role, role)
        if label is not None:
            blocks[role] = frame[label]
    return blocks


class _Accessor:
    def __init__(self, obj):
        self._obj = obj

    # -- plumbing ------------------------------------------------------

    def _long(self, indicator, params, keys, by, date, threads, names, options):
        obj = self._obj
        layout = _Layout(obj, by, date)
        columns = [_column(obj, key, what) for what, key in keys]
        outputs = _frames.run(indicator, params, columns, layout.offsets, threads, options)
        if len(outputs) == 1:
            return pd.Series(outputs[0], index=obj.index, name=names[0], copy=False)
        return pd.DataFrame(dict(zip(names, outputs)), index=obj.index, copy=False)

    def _wide(self, indicator, params, frames, threads, names, options):
        first = frames[-1][1]  # the close, for an indicator of bars
        for what, frame in frames:
            if not isinstance(frame, pd.DataFrame):
                raise TypeError(f"{what} must be a DataFrame (one column per symbol), not {type(frame).__name__}")
            if not (frame.index.equals(first.index) and frame.columns.equals(first.columns)):
                raise ValueError(f"{what} does not have the index and columns of {frames[-1][0]}")
        _check_wide_index(first, frames[-1][0])
        blocks = [_wide_block(frame, what) for what, frame in frames]
        if all(b.flags.c_contiguous for b in blocks):  # time-major: swept bar by bar
            outputs = _frames.run_wide(indicator, params, blocks, threads, axis=0,
                                       options=options)
        else:  # one symbol after another
            blocks = [np.ascontiguousarray(b.T) for b in blocks]  # views, no copy
            outputs = [out.T for out in _frames.run_wide(indicator, params, blocks, threads,
                                                         options=options)]
        built = [pd.DataFrame(out, index=first.index, columns=first.columns, copy=False)
                 for out in outputs]
        if len(built) == 1:
            return built[0]
        return pd.concat(dict(zip(names, built)), axis=1)

    def _call(self, row, params, given, by, date, wide, threads, options, names=None):
        """One indicator: ``given`` maps each of the row's inputs to a column
        label, an aligned Series, a DataFrame (wide) or None (found by its
        role; a Series accessor's own values for its close or first input);
        ``options``: the panel call's keyword options (nan, seed), checked."""
        obj = self._obj
        names = names or _frames.column_names(row, params)
        roles = row["inputs"]
        if roles == ["data"]:
            column = given["data"]
            blocks = _field_blocks(obj) if isinstance(obj, pd.DataFrame) else None
            if blocks is not None and isinstance(column, str) and wide is None \
                    and column in obj.columns.get_level_values(0):
                # a field of a yfinance frame of several tickers: its block
                return self._wide(row["name"], params, [("data", obj[column])], threads, names,
                                  options)
            if self._wide_call(column, wide):
                block = obj if wide else (_field_blocks(obj) or {}).get("close", obj)
                return self._wide(row["name"], params, [("data", block)], threads, names,
                                  options)
            return self._long(row["name"], params, [("column", self._default_column(column))],
                              by, date, threads, names, options)
        parts = [(role, given[role]) for role in roles]
        blocks = _field_blocks(obj) if isinstance(obj, pd.DataFrame) else None
        if blocks is not None and all(value is None for _, value in parts):
            missing = [role for role in roles if role not in blocks]
            if missing:
                raise KeyError(f"{missing[0]}: no field {missing[0]!r} (in any case) in the "
                               f"columns' first level")
            parts = [(role, blocks[role]) for role in roles]
        if any(isinstance(value, pd.DataFrame) for _, value in parts):
            return self._wide(row["name"], params, parts, threads, names, options)
        if isinstance(obj, pd.Series):
            # The Series is the close (or the first series); the others are Series.
            own = "close" if "close" in roles else roles[0]
            parts = [(role, obj if role == own and value is None else value) for role, value in parts]
            for what, value in parts:
                if not isinstance(value, pd.Series):
                    raise TypeError(f"{what} must be a Series aligned with this one, not {type(value).__name__}")
        else:
            parts = [(role, self._role_column(role, value)) for role, value in parts]
        return self._long(row["name"], params, parts, by, date, threads, names, options)

    def _role_column(self, role, value):
        """A column label given, or the one that is ``role`` in any case."""
        if value is not None:
            return value
        if role in ("series0", "series1"):
            raise TypeError(f"{role}: name its column (a column label or an aligned Series)")
        label = _frames.find_role(self._obj.columns, role, role)
        if label is None:
            raise KeyError(f"{role}: no column named {role!r} (in any case)")
        return label

    def _wide_call(self, column, wide):
        """Whether the frame is a wide universe: asked for, or a DataFrame
        without a close column (in any case) and no ``column`` named. A
        frame with a close column is a frame of bars, whatever else it
        holds; a yfinance frame of several tickers is wide over its close
        block."""
        obj = self._obj
        if not isinstance(obj, pd.DataFrame):
            if wide:
                raise TypeError("wide=True needs a DataFrame (one column per symbol)")
            return False
        if wide is None:
            if column is not None:
                return False
            return _field_blocks(obj) is not None or not _frames.has_role(obj.columns, "close")
        if wide and column is not None:
            raise ValueError("column names one column; leave it out with wide=True")
        return bool(wide)

    def _default_column(self, column):
        if isinstance(self._obj, pd.Series):
            if column is not None:
                raise TypeError("column is for DataFrames; a Series is its own column")
            return self._obj
        if column is not None:
            return column
        label = _frames.find_role(self._obj.columns, "close", "column")
        if label is None:
            raise KeyError("column: no column named 'close' (in any case)")
        return label

    # -- indicators ----------------------------------------------------

    def indicators(self, *, column=None, open=None, high=None, low=None, volume=None,
                   series0=None, series1=None, by=None, date=None, threads=None, nan=None,
                   seed=None, **requests):
        obj = self._obj
        planned = _frames.plan(requests)
        options = _frames.check_options(nan=nan, seed=seed)
        layout = _Layout(obj, by, date)
        given = {"close": column, "open": open, "high": high, "low": low, "volume": volume,
                 "series0": series0, "series1": series1}

        def column_of(role):
            value = given[role]
            if isinstance(obj, pd.Series):
                if role == "close" and value is None:
                    return _column(obj, obj, "column")
                if not isinstance(value, pd.Series):
                    raise TypeError(f"{role} must be a Series aligned with this one, not {type(value).__name__}")
                return _column(obj, value, role)
            if role == "close":
                return _column(obj, self._default_column(value), "column")
            return _column(obj, self._role_column(role, value), role)

        found = _frames.several(planned, column_of, layout.offsets, threads, options)
        return pd.DataFrame(found, index=obj.index, copy=False)


_WIDE = ("Long frames by ``by`` (a column or index level; a (symbol, date) MultiIndex needs "
         "none); wide frames (one column per symbol) with ``wide=True``, or when the frame "
         "has no close column; a yfinance frame of several tickers (columns (field, ticker)) "
         "over its blocks. Input columns by role, in any case (``Close``), unless named.")
_COUNTS = ("no", "one", "two", "three", "four", "five", "six")


def _four_body(self, row, params, *, by, date, threads, wide=None, **arguments):
    """One of the four: one free series from ``column`` (wide frames too),
    or the bars' columns by role; a Series named ``<name>_<params>``, or a
    DataFrame of the outputs' own names."""
    params = _frames.four_params(row, params)
    options = _frames.own_options(row, arguments)
    given = {"data": arguments["column"]} if row["inputs"] == ["data"] else arguments
    several = len(row["outputs"]) > 1
    return self._call(row, params, given, by, date, wide, threads, options,
                      names=_frames.output_names(row) if several else None)


def _four_doc(row):
    """What a method of the four adds to its row's docstring."""
    if len(row["outputs"]) > 1:
        return (f"A DataFrame of the columns {_frames.several_outputs(row)} (wide: columns "
                f"(name, symbol)). ")
    if row["inputs"] == ["data"]:
        return "``column``: default the close. "
    inputs = row["inputs"]
    return (f"{', '.join(f'``{role}``' for role in inputs)}: column labels or aligned Series "
            f"(default: the columns of those roles); on a Series accessor the Series is the "
            f"{_frames.own_role(row)}. Wide: {_COUNTS[len(inputs)]} DataFrames of one shape. ")


for _row in _frames.FOUR:
    _one = _row["inputs"] == ["data"]  # one free series: a column, or a wide frame
    setattr(_Accessor, _row["name"], _frames.four_method(
        _row, _Accessor, [("column", None)] if _one else [(role, None) for role in _row["inputs"]],
        [("by", None), ("date", None)] + ([("wide", None)] if _one else []) + [("threads", None)],
        _four_body, _four_doc(_row) + _WIDE))
del _row, _one


def _table_body(self, row, params, given, options, by=None, date=None, wide=None, threads=None):
    """An indicator of the table: one Series (``<name>_<params>``) or a
    DataFrame of its outputs (``<name>_<output>_<params>``)."""
    return self._call(row, params, given, by, date, wide, threads, options)


def _pandas_inputs(row):
    return [(role, None) for role in row["inputs"]]


for _row in _frames.ROWS:
    setattr(_Accessor, _row["name"], _frames.table_method(
        _row, _pandas_inputs(_row), _table_body,
        [("by", None), ("date", None), ("wide", None), ("threads", None)], _WIDE))
del _row

_Accessor.indicators.__signature__ = _frames.indicators_signature(
    _Accessor.indicators, ["column", "open", "high", "low", "volume", "series0", "series1", "by",
                           "date", "threads", "nan", "seed"])
_Accessor.indicators.__doc__ = _frames.INDICATORS_DOC + """

``column`` (default: the close column, in any case) is the close of every
indicator and the series of those of one free series; ``open``, ``high``,
``low``, ``volume`` default to the columns of those roles; an indicator of
two free series reads ``series0`` and ``series1``, which must be named. A
DataFrame on the frame's index, the columns in the order asked; long frames
and one series only (``by``, ``date`` as for each indicator's method)."""


@pd.api.extensions.register_dataframe_accessor("qv")
class QvFrameAccessor(_Accessor):
    """``df.qv``: the indicators on a DataFrame of bars (long or wide)."""


@pd.api.extensions.register_series_accessor("qv")
class QvSeriesAccessor(_Accessor):
    """``s.qv``: the indicators on a Series (one symbol, or many with ``by``)."""
