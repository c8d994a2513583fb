"""Indicators for every symbol of a universe, in one process or on a Dask cluster.

Reads a universe of bars stored as Parquet, computes SMA, EMA, MACD (line,
signal, histogram) and ATR for every symbol, and writes the result as
Parquet in the layout it read. Two layouts, told apart by what the dataset
directory holds (make_universe.py writes either, --layout):

- one directory per symbol (``symbol=NAME/*.parquet``); the result:

    universe-output/smoke/symbol=GOOG/part.0.parquet
        columns date, close, sma, ema, macd, macd_signal, macd_hist, atr

- sorted: a few Parquet files right in the directory (``part-00000.parquet``
  ...), sorted by symbol then date, each a range of symbols, with a symbol
  column in front; the result is the same (one file in one process, one per
  Dask task), columns symbol, date, close and the six outputs.

    python examples/universe_dask.py                 # smoke universe (built if absent), LocalCluster
    python examples/universe_dask.py --scale         # the 2,000-symbol universe
    python examples/universe_dask.py --local         # no cluster: all of it in this process
    python examples/universe_dask.py --scheduler tcp://host:8786   # an existing cluster
    python examples/universe_dask.py --data DIR --out DIR --verify

How the work is done: the symbols' files are read with one pyarrow dataset
scan into whole columns (date, high, low, close), the symbols one after
another, each in date order; the row where each symbol starts gives the
offsets of quorvane_tools.panel's grouped layout, and each indicator is one
call over the whole column (its worker threads split the symbols). The result
columns are written back, a file per symbol, by a pool of threads. On a
cluster, each Dask task does the same for a range of symbols (16 by default):
one scan, one grouped call per indicator, its symbols written; a symbol is
never split between tasks.

The sorted layout needs no scan of many files: the files are read with
pyarrow's read_table over all cores (the symbol column kept as dictionary
indices), the offsets are where those indices change, and the result is
written by one write_table, a row group per 16 symbols. On Dask, each task
takes a row group (16 symbols as make_universe.py and this job write them;
row groups that share a symbol, or whose symbol range the footer does not
give, go to the same task) and writes its own file. The symbols must be in
name order, each in one run of rows: otherwise the job stops with an error.

A symbol's results are bit for bit what the
quorvane function gives for that symbol alone, whichever task, worker or
thread computed it (--verify checks that against the per-series functions).

Missing values and short symbols give the NaNs documented for each function
(an SMA is NaN from a missing close on; EMA skips it), not errors. Input that
cannot be right (a missing dataset, a symbol whose dates are out of order or
repeated, a missing or non-numeric column) stops the job with a one-line
error naming the symbol and column, before anything is written: the output is
written to a temporary directory beside the destination and moved into place
only when complete.

On a real cluster, every worker needs quorvane, NumPy and pyarrow installed,
and must see the dataset and the output directory at the same paths as this
script (a shared filesystem).
"""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import sys
import time
import uuid
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import quorvane

REPO = Path(__file__).resolve().parent.parent
DATA_ROOT = REPO / "universe-data"
OUTPUT_ROOT = REPO / "universe-output"
PRICES = ("high", "low", "close")
SYMBOL_TYPE = "string[pyarrow]"
OUTPUTS = ("sma", "ema", "macd", "macd_signal", "macd_hist", "atr")


class UniverseError(Exception):
    """Input the job cannot use; the message is one line naming what is wrong."""


@dataclass(frozen=True)
class Periods:
    sma: int = 50
    ema: int = 20
    macd: tuple[int, int, int] = (12, 26, 9)
    atr: int = 14

    def check(self) -> None:
        fast, slow, signal = self.macd
        if min(self.sma, self.ema, self.atr, fast, slow, signal) < 1:
            raise UniverseError("periods must be at least 1")
        if fast >= slow:
            raise UniverseError("the MACD fast period must be less than the slow period")


# --- reading --------------------------------------------------------------

def layout_of(dataset: Path) -> str:
    """'per-symbol' (symbol=NAME/ folders) or 'sorted' (Parquet files right in
    the directory, sorted by symbol then date)."""
    dataset = Path(dataset)
    if not dataset.exists():
        raise UniverseError(f"{dataset}: no such dataset")
    if not dataset.is_dir():
        raise UniverseError(f"{dataset}: not a directory of symbol=NAME/ folders or Parquet files")
    if any(p.is_dir() for p in dataset.glob("symbol=*")):
        return "per-symbol"
    if any(p.is_file() for p in dataset.glob("*.parquet")):
        return "sorted"
    raise UniverseError(f"{dataset}: no symbol=NAME/ folders or Parquet files in it")


def symbol_folders(dataset: Path) -> list[tuple[str, Path]]:
    """The symbols of a per-symbol dataset and their directories, in name order."""
    dataset = Path(dataset)
    if layout_of(dataset) != "per-symbol":
        raise UniverseError(f"{dataset}: no symbol=NAME/ folders in it")
    return sorted((p.name.partition("=")[2], p) for p in dataset.glob("symbol=*") if p.is_dir())


def sorted_files(dataset: Path) -> list[Path]:
    """The files of a sorted dataset, in name order (each a range of symbols)."""
    return sorted(p for p in Path(dataset).glob("*.parquet") if p.is_file())


def _first_line(exc: BaseException) -> str:
    text = str(exc).strip()
    return text.splitlines()[0] if text else type(exc).__name__


def _is_date(kind) -> bool:
    import pyarrow as pa

    return pa.types.is_timestamp(kind) or pa.types.is_date(kind)


def _is_number(kind) -> bool:
    import pyarrow as pa

    return pa.types.is_integer(kind) or pa.types.is_floating(kind)


def read_symbol(symbol: str, folder: Path):
    """One symbol's bars as (dates, high, low, close), checked.

    Dates must be present, strictly increasing (no repeats); prices must be
    numeric (missing ones become NaN).
    """
    import pyarrow as pa
    import pyarrow.parquet as pq

    files = sorted(Path(folder).glob("*.parquet"))
    if not files:
        raise UniverseError(f"symbol {symbol}: no Parquet file in {folder}")
    wanted = ("date", *PRICES)
    try:
        sources = [pq.ParquetFile(f) for f in files]
        for source in sources:
            for name in wanted:
                if name not in source.schema_arrow.names:
                    raise UniverseError(f"symbol {symbol}: missing column '{name}'")
        tables = [source.read(columns=list(wanted)) for source in sources]
    except (OSError, pa.ArrowException) as exc:
        raise UniverseError(f"symbol {symbol}: cannot read {folder}: {_first_line(exc)}") from None

    columns = {}
    for name in wanted:
        chunks = [t.column(name) for t in tables]
        if name == "date":
            usable, target, what = _is_date, pa.timestamp("ns"), "a date or timestamp"
        else:
            usable, target, what = _is_number, pa.float64(), "numeric"
        for chunk in chunks:
            if not usable(chunk.type):
                raise UniverseError(f"symbol {symbol}: column '{name}' is not {what} ({chunk.type})")
        try:
            merged = pa.chunked_array([c.cast(target) for c in chunks], type=target)
        except pa.ArrowException as exc:
            raise UniverseError(f"symbol {symbol}: column '{name}': {_first_line(exc)}") from None
        if name == "date":
            if merged.null_count:
                row = int(np.flatnonzero(merged.is_null().to_numpy(zero_copy_only=False))[0])
                raise UniverseError(f"symbol {symbol}: column 'date' is missing at row {row}")
            # as integers: pyarrow turns timestamps into NumPy ones through
            # pandas, a thousand times slower
            merged = merged.cast(pa.int64())
        columns[name] = merged.to_numpy()

    dates = columns["date"].view("datetime64[ns]")
    step = np.diff(dates.view(np.int64))
    bad = np.flatnonzero(step <= 0)
    if bad.size:
        row = int(bad[0]) + 1
        day = np.datetime_as_string(dates[row], unit="auto")
        if step[bad[0]] == 0:
            raise UniverseError(f"symbol {symbol}: column 'date' repeats {day} at row {row}")
        before = np.datetime_as_string(dates[row - 1], unit="auto")
        raise UniverseError(
            f"symbol {symbol}: column 'date' is not in order at row {row} ({day} after {before})")
    return dates, columns["high"], columns["low"], columns["close"]


# --- reading the universe in one scan ------------------------------------------

@dataclass
class Bars:
    """Symbols one after another, each in date order: symbol g is rows
    offsets[g]:offsets[g + 1] of every column."""
    symbols: list[str]
    offsets: np.ndarray  # int64, len(symbols) + 1
    dates: object  # pyarrow ChunkedArray of timestamp[ns]
    high: np.ndarray
    low: np.ndarray
    close: np.ndarray

    @property
    def rows(self) -> int:
        return int(self.offsets[-1])


def symbol_files(folders: list[tuple[str, Path]]) -> list[tuple[str, list[Path]]]:
    """Each symbol's Parquet files, in name order."""
    listed = []
    for symbol, folder in folders:
        files = sorted(Path(folder).glob("*.parquet"))
        if not files:
            raise UniverseError(f"symbol {symbol}: no Parquet file in {folder}")
        listed.append((symbol, files))
    return listed


def check_columns(symbol: str, schema) -> None:
    """The columns a symbol's file must have, of usable types."""
    for name in ("date", *PRICES):
        index = schema.get_field_index(name)
        if index < 0:
            raise UniverseError(f"symbol {symbol}: missing column '{name}'")
        kind = schema.field(index).type
        if name == "date" and not _is_date(kind):
            raise UniverseError(f"symbol {symbol}: column 'date' is not a date or timestamp ({kind})")
        if name != "date" and not _is_number(kind):
            raise UniverseError(f"symbol {symbol}: column '{name}' is not numeric ({kind})")


def _where(offsets: np.ndarray, row: int) -> tuple[int, int]:
    """(symbol index, row within that symbol) of a row of the columns."""
    g = int(np.searchsorted(offsets, row, side="right")) - 1
    return g, row - int(offsets[g])


def check_dates(symbols: list[str], offsets: np.ndarray, dates) -> None:
    """Dates present and strictly increasing within each symbol, checked over
    the whole column at once; the first fault is reported as the symbol's own
    reader would (examples: the tests of this job)."""
    import pyarrow as pa

    if dates.null_count:
        row = int(np.flatnonzero(dates.is_null().to_numpy(zero_copy_only=False))[0])
        g, local = _where(offsets, row)
        raise UniverseError(f"symbol {symbols[g]}: column 'date' is missing at row {local}")
    ticks = dates.cast(pa.int64()).to_numpy()
    step = np.diff(ticks)
    wrong = step <= 0
    starts = offsets[1:-1]
    wrong[starts[(starts > 0) & (starts < len(ticks))] - 1] = False  # a new symbol starts there
    bad = np.flatnonzero(wrong)
    if not bad.size:
        return
    row = int(bad[0]) + 1
    g, local = _where(offsets, row)
    day = np.datetime_as_string(ticks[row].astype("datetime64[ns]"), unit="auto")
    if step[row - 1] == 0:
        raise UniverseError(f"symbol {symbols[g]}: column 'date' repeats {day} at row {local}")
    before = np.datetime_as_string(ticks[row - 1].astype("datetime64[ns]"), unit="auto")
    raise UniverseError(
        f"symbol {symbols[g]}: column 'date' is not in order at row {local} ({day} after {before})")


def _prices(column) -> np.ndarray:
    """A float64 column as one contiguous array, missing values NaN."""
    import pyarrow.compute as pc

    if column.null_count:
        column = pc.fill_null(column, np.nan)
    return np.ascontiguousarray(column.to_numpy())


def read_universe(folders: list[tuple[str, Path]]) -> Bars:
    """The symbols of `folders`, read with one dataset scan, checked."""
    import pyarrow as pa
    import pyarrow.dataset as ds

    listed = symbol_files(folders)
    paths = [str(f) for _, files in listed for f in files]
    owner = {str(f): symbol for symbol, files in listed for f in files}
    wanted = pa.schema([("date", pa.timestamp("ns")), *((name, pa.float64()) for name in PRICES)])
    # Each file's footer first (its columns and rows, checked), then the one
    # scan of them all, in the order given: the symbols' name order, each
    # symbol's files in name order.
    dataset = ds.dataset(paths, schema=wanted, format="parquet")
    per_symbol = dict.fromkeys(owner.values(), 0)
    for fragment in dataset.get_fragments():
        symbol = owner[fragment.path]
        try:
            schema, rows = fragment.physical_schema, fragment.metadata.num_rows
        except (OSError, pa.ArrowException) as exc:
            raise UniverseError(f"symbol {symbol}: cannot read {fragment.path}: {_first_line(exc)}") from None
        check_columns(symbol, schema)
        per_symbol[symbol] += rows
    try:
        # In one thread: over many small files the threaded scan spends more
        # in handing fragments around than it gains (measured on 2 cores).
        table = dataset.to_table(use_threads=False)
    except (OSError, pa.ArrowException) as exc:
        raise UniverseError(f"cannot read the dataset: {_first_line(exc)}") from None
    symbols = [symbol for symbol, _ in listed]
    offsets = np.zeros(len(symbols) + 1, dtype=np.int64)
    np.cumsum([per_symbol[s] for s in symbols], out=offsets[1:])
    if int(offsets[-1]) != table.num_rows:
        raise UniverseError(f"the dataset's files hold {int(offsets[-1])} rows, the scan gave {table.num_rows}")
    dates = table.column("date")
    check_dates(symbols, offsets, dates)
    return Bars(symbols, offsets, dates, *(_prices(table.column(name)) for name in PRICES))


# --- the sorted layout: a few files sorted by symbol then date ---------------------

SORTED_COLUMNS = ("symbol", "date", *PRICES)
SYMBOLS_PER_ROW_GROUP = 16  # written by this job and by make_universe.py


def _is_text(kind) -> bool:
    import pyarrow as pa

    if pa.types.is_dictionary(kind):
        kind = kind.value_type
    return pa.types.is_string(kind) or pa.types.is_large_string(kind)


def check_file_columns(path, schema) -> None:
    """The columns a sorted file must have, of usable types."""
    for name in SORTED_COLUMNS:
        index = schema.get_field_index(name)
        if index < 0:
            raise UniverseError(f"{path}: missing column '{name}'")
        kind = schema.field(index).type
        if name == "symbol" and not _is_text(kind):
            raise UniverseError(f"{path}: column 'symbol' is not text ({kind})")
        if name == "date" and not _is_date(kind):
            raise UniverseError(f"{path}: column 'date' is not a date or timestamp ({kind})")
        if name not in ("symbol", "date") and not _is_number(kind):
            raise UniverseError(f"{path}: column '{name}' is not numeric ({kind})")


def symbol_runs_of(column) -> tuple[list[str], np.ndarray]:
    """The symbols of a sorted symbol column and the offsets of their rows.

    Each symbol must be one run of rows, the runs in name order; found from
    where the column's dictionary indices change, without making a string
    per row."""
    import pyarrow as pa
    import pyarrow.compute as pc

    names: list[str] = []
    starts: list[int] = []
    position = 0
    for chunk in column.chunks:
        if chunk.null_count:
            row = position + int(np.flatnonzero(chunk.is_null().to_numpy(zero_copy_only=False))[0])
            raise UniverseError(f"column 'symbol' is missing at row {row}")
        if not pa.types.is_dictionary(chunk.type):
            chunk = pc.dictionary_encode(chunk)
        codes = chunk.indices.to_numpy(zero_copy_only=False)
        if len(codes):
            local = np.concatenate(([0], np.flatnonzero(codes[1:] != codes[:-1]) + 1))
            for start, name in zip(local.tolist(), chunk.dictionary.take(codes[local]).to_pylist()):
                if names and names[-1] == name:
                    continue  # the same symbol, on from the chunk before
                names.append(name)
                starts.append(position + start)
        position += len(chunk)
    for i in range(1, len(names)):
        if not names[i - 1] < names[i]:
            if names[i] in names[:i]:
                raise UniverseError(f"symbol {names[i]}: its rows are not together "
                                    f"(again at row {starts[i]})")
            raise UniverseError(f"column 'symbol' is not sorted: {names[i]} after "
                                f"{names[i - 1]} at row {starts[i]}")
    offsets = np.array([*starts, position], dtype=np.int64)
    return names, offsets


def read_sorted(pieces: list[tuple[str, list[int] | None]], threads: int | None = None) -> Bars:
    """Row groups of sorted files ((path, row groups or None for all), in
    order) as one Bars, checked: the symbols in order, each one run of rows,
    each in date order."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    tables = []
    for path, groups in pieces:
        try:
            source = pq.ParquetFile(path, read_dictionary=["symbol"])
            check_file_columns(path, source.schema_arrow)
            groups = range(source.num_row_groups) if groups is None else groups
            tables.append(source.read_row_groups(list(groups), columns=list(SORTED_COLUMNS),
                                                 use_threads=threads != 1))
        except (OSError, pa.ArrowException) as exc:
            raise UniverseError(f"{path}: cannot read: {_first_line(exc)}") from None
    def whole(name: str, kind):
        return pa.chunked_array([c if c.type == kind else c.cast(kind)
                                 for t in tables for c in t.column(name).chunks], kind)

    try:
        dates = whole("date", pa.timestamp("ns"))
        columns = {name: whole(name, pa.float64()) for name in PRICES}
    except pa.ArrowException as exc:
        raise UniverseError(f"cannot read the dataset: {_first_line(exc)}") from None
    symbols, offsets = symbol_runs_of(
        pa.chunked_array([c for t in tables for c in t.column("symbol").chunks]))
    check_dates(symbols, offsets, dates)
    return Bars(symbols, offsets, dates, *(_prices(columns[name]) for name in PRICES))


def sorted_parts(files: list[Path]) -> list[list[tuple[str, list[int]]]]:
    """The sorted dataset split for Dask: a part per row group, except that
    row groups whose symbol ranges (from the file footers' statistics) touch
    or are unknown stay in one part, so that no symbol is split."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    units = []
    for path in files:
        try:
            meta = pq.read_metadata(path)
        except (OSError, pa.ArrowException) as exc:
            raise UniverseError(f"{path}: cannot read: {_first_line(exc)}") from None
        check_file_columns(path, meta.schema.to_arrow_schema())
        column = meta.schema.names.index("symbol")
        for g in range(meta.num_row_groups):
            stats = meta.row_group(g).column(column).statistics
            known = stats is not None and stats.has_min_max
            units.append((str(path), g, stats.min if known else None, stats.max if known else None))
    parts: list[list[tuple[str, list[int]]]] = []
    last = None
    for path, g, low, high in units:
        if parts and (last is None or low is None or not last < low):
            part = parts[-1]
            if part[-1][0] == path:
                part[-1][1].append(g)
            else:
                part.append((path, [g]))
        else:
            parts.append([(path, [g])])
        last = high
    return parts


def sorted_file_name(index: int) -> str:
    return f"part-{index:05d}.parquet"


def write_sorted(table, symbols: list[str], offsets: np.ndarray, path: Path) -> None:
    """`table` with the symbol column in front, to one file sorted as it
    came, a row group per SYMBOLS_PER_ROW_GROUP symbols."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    codes = np.repeat(np.arange(len(symbols), dtype=np.int32), np.diff(offsets))
    names = pa.DictionaryArray.from_arrays(codes, pa.array(symbols, pa.string()))
    table = table.add_column(0, "symbol", names)
    # Dictionary encoding for the symbol only: prices and indicators hardly
    # repeat, and trying it first costs time.
    with pq.ParquetWriter(path, table.schema, use_dictionary=["symbol"]) as writer:
        for g in range(0, max(len(symbols), 1), SYMBOLS_PER_ROW_GROUP):
            start = int(offsets[g]) if symbols else 0
            stop = int(offsets[min(g + SYMBOLS_PER_ROW_GROUP, len(symbols))]) if symbols else 0
            writer.write_table(table.slice(start, stop - start), row_group_size=max(1, stop - start))


def compute_sorted_part(pieces: list[tuple[str, list[int]]], path: str, periods: Periods,
                        threads: int | None) -> tuple[int, int]:
    """One part of a sorted dataset: read, computed in one grouped call per
    indicator, written to `path`. Returns (symbols, rows)."""
    bars = read_sorted(pieces, threads)
    columns = compute_columns(bars, periods, threads)
    write_sorted(result_table(bars, columns), bars.symbols, bars.offsets, Path(path))
    return len(bars.symbols), bars.rows


# --- computing -------------------------------------------------------------

def compute_columns(bars: Bars, periods: Periods = Periods(), threads: int | None = None) -> dict:
    """The six output columns over every symbol: one grouped call per indicator."""
    from quorvane_tools import panel

    offsets = bars.offsets
    fast, slow, signal = periods.macd
    out = {"sma": panel.sma(periods.sma, bars.close, offsets=offsets, threads=threads),
           "ema": panel.ema(periods.ema, bars.close, offsets=offsets, threads=threads)}
    out["macd"], out["macd_signal"], out["macd_hist"] = panel.macd(
        fast, slow, signal, bars.close, offsets=offsets, threads=threads)
    out["atr"] = panel.atr(periods.atr, bars.high, bars.low, bars.close, offsets=offsets,
                           threads=threads)
    return out


def result_table(bars: Bars, columns: dict):
    import pyarrow as pa

    return pa.table({"date": bars.dates, "close": bars.close,
                     **{name: columns[name] for name in OUTPUTS}})


def write_symbols(table, symbols: list[str], offsets: np.ndarray, root: Path,
                  threads: int | None = None) -> None:
    """Each symbol's rows of `table` to root/symbol=NAME/part.0.parquet, on a
    pool of threads (pyarrow writes without the interpreter's lock; a small
    file's write is mostly waiting on the file system, so by default four
    threads a core)."""
    import pyarrow.parquet as pq
    from concurrent.futures import ThreadPoolExecutor

    def write(g: int) -> None:
        folder = root / f"symbol={symbols[g]}"
        folder.mkdir(parents=True)
        start, stop = int(offsets[g]), int(offsets[g + 1])
        # No dictionary encoding: prices and indicators hardly repeat, and
        # trying it first takes most of the time of writing a file.
        pq.write_table(table.slice(start, stop - start), folder / "part.0.parquet",
                       use_dictionary=False)

    with ThreadPoolExecutor(min(32, 4 * (threads or os.cpu_count() or 1))) as pool:
        list(pool.map(write, range(len(symbols))))


def compute_part(batch: list[tuple[str, str]], root: str, periods: Periods,
                 threads: int | None) -> int:
    """One range of symbols: read in one scan, computed in one grouped call
    per indicator, written by symbol under `root`. Returns its rows."""
    bars = read_universe([(symbol, Path(folder)) for symbol, folder in batch])
    columns = compute_columns(bars, periods, threads)
    write_symbols(result_table(bars, columns), bars.symbols, bars.offsets, Path(root),
                  threads=threads)
    return bars.rows


# --- the per-series reference --------------------------------------------------

def read_symbols(batch: list[tuple[str, str]]):
    """The symbols of `batch`, each read on its own, whole and in date order,
    one after another, as a DataFrame."""
    import pandas as pd

    import pyarrow as pa

    parts = [read_symbol(symbol, Path(folder)) for symbol, folder in batch]
    lengths = [len(p[0]) for p in parts]
    names = pa.array([symbol for symbol, _ in batch], type=pa.string())
    symbols = names.take(np.repeat(np.arange(len(batch)), lengths))
    return pd.DataFrame({
        "symbol": pd.Series(symbols, dtype=SYMBOL_TYPE),
        "date": np.concatenate([p[0] for p in parts]) if parts else np.array([], "datetime64[ns]"),
        **{name: np.concatenate([p[i + 1] for p in parts]) if parts else np.array([])
           for i, name in enumerate(PRICES)}}, copy=False)


def symbol_runs(symbols) -> list[tuple[int, int]]:
    """(start, stop) of each symbol's rows; each symbol must be one contiguous run."""
    import pandas as pd

    codes, names = pd.factorize(symbols, sort=False)
    if len(codes) == 0:
        return []
    change = np.flatnonzero(codes[1:] != codes[:-1]) + 1
    starts = np.concatenate(([0], change))
    stops = np.concatenate((change, [len(codes)]))
    if len(starts) != len(names):
        seen = codes[starts]
        repeated = next(c for i, c in enumerate(seen) if c in seen[:i])
        raise UniverseError(f"symbol {names[repeated]}: its rows are not together in one partition")
    return list(zip(starts.tolist(), stops.tolist()))


def fill_symbol(periods: Periods, high, low, close, out: dict, start: int, stop: int) -> None:
    """The indicators of rows start..stop-1 (one symbol) by the per-series
    quorvane functions, written into that slice of each output column."""
    s = slice(start, stop)
    fast, slow, signal = periods.macd
    quorvane.indicator_sma(periods.sma, close[s], out["sma"][s])
    quorvane.indicator_ema(periods.ema, close[s], out["ema"][s])
    quorvane.indicator_macd(fast, slow, signal, close[s],
                            out["macd"][s], out["macd_signal"][s], out["macd_hist"][s])
    quorvane.indicator_atr(periods.atr, high[s], low[s], close[s], out["atr"][s])


def compute_indicators(frame, periods: Periods = Periods()):
    """The indicators of every symbol in `frame` by the per-series functions,
    as new columns."""
    import pandas as pd

    n = len(frame)
    high, low, close = (np.ascontiguousarray(frame[name].to_numpy(dtype=np.float64, na_value=np.nan))
                        for name in PRICES)
    out = {name: np.empty(n, dtype=np.float64) for name in OUTPUTS}
    for start, stop in symbol_runs(frame["symbol"]):
        fill_symbol(periods, high, low, close, out, start, stop)
    return pd.DataFrame({"symbol": frame["symbol"], "date": frame["date"], "close": close, **out},
                        copy=False)


def compute_serial(dataset: Path, periods: Periods = Periods()) -> dict:
    """The reference: each symbol read on its own (in a sorted dataset, its
    rows picked out by name) and computed by the per-series quorvane
    functions, in this process: symbol -> frame."""
    if layout_of(dataset) == "per-symbol":
        return {symbol: compute_indicators(read_symbols([(symbol, str(folder))]), periods)
                for symbol, folder in symbol_folders(dataset)}
    import pandas as pd

    whole = pd.concat([pd.read_parquet(f, columns=list(SORTED_COLUMNS))
                       for f in sorted_files(dataset)], ignore_index=True)
    result = {}
    for symbol, frame in whole.groupby(whole["symbol"].astype(str), sort=True):
        dates = frame["date"].to_numpy("datetime64[ns]")
        if (np.diff(dates.view(np.int64)) <= 0).any():
            raise UniverseError(f"symbol {symbol}: column 'date' is not strictly increasing")
        frame = frame.assign(symbol=pd.Series(symbol, index=frame.index, dtype=SYMBOL_TYPE),
                             date=dates).reset_index(drop=True)
        result[symbol] = compute_indicators(frame, periods)
    return result


def batches(folders: list[tuple[str, Path]], per_partition: int) -> list[list[tuple[str, str]]]:
    items = [(symbol, str(folder)) for symbol, folder in folders]
    return [items[i:i + per_partition] for i in range(0, len(items), per_partition)]


def count_rows(folders) -> int:
    """Rows of a per-symbol dataset's folders, or of a dataset directory of either layout."""
    import pyarrow.parquet as pq

    if isinstance(folders, (str, Path)):
        if layout_of(folders) == "sorted":
            return sum(pq.read_metadata(f).num_rows for f in sorted_files(folders))
        folders = symbol_folders(folders)
    total = 0
    for symbol, folder in folders:
        for f in Path(folder).glob("*.parquet"):
            try:
                total += pq.read_metadata(f).num_rows
            except Exception as exc:  # reported with the symbol when the job reads it
                raise UniverseError(f"symbol {symbol}: cannot read {f}: {_first_line(exc)}") from None
    return total


# --- the job -----------------------------------------------------------------

def _ship_by_value() -> None:
    """Workers get this file's functions by value when it is imported as a
    module (by a test or a benchmark) rather than run as a script, since they
    cannot import it by name."""
    if __name__ != "__main__":
        import cloudpickle

        cloudpickle.register_pickle_by_value(sys.modules[__name__])


@dataclass
class Summary:
    symbols: int
    rows: int
    partitions: int
    seconds: float
    output: Path


def _temporary_beside(out: Path) -> Path:
    out.parent.mkdir(parents=True, exist_ok=True)
    return out.parent / f".{out.name}.tmp-{uuid.uuid4().hex[:12]}"


def run_local(dataset: Path, out: Path, periods: Periods = Periods(),
              threads: int | None = None) -> Summary:
    """The whole universe in this process: one scan, one grouped call per
    indicator on `threads` threads (None: the cores available), the symbols
    written by a pool of threads. Atomic as run_job is."""
    periods.check()
    dataset, out = Path(dataset), Path(out)
    layout = layout_of(dataset)
    folders = symbol_folders(dataset) if layout == "per-symbol" else None
    temp = _temporary_beside(out)
    started = time.perf_counter()
    try:
        if folders is not None:
            symbols = len(folders)
            rows = compute_part(batches(folders, len(folders))[0], str(temp), periods, threads)
        else:
            temp.mkdir()
            symbols, rows = compute_sorted_part([(str(f), None) for f in sorted_files(dataset)],
                                                str(temp / sorted_file_name(0)), periods, threads)
        seconds = time.perf_counter() - started
        replace_directory(temp, out)
    except BaseException:
        shutil.rmtree(temp, ignore_errors=True)
        raise
    return Summary(symbols, rows, 1, seconds, out)


def report_progress(finished, total: int, stream=None, terminal: bool | None = None) -> None:
    """Counts the tasks as `finished` yields them (one item per task done) and
    says how far the job is on `stream` (standard error): on a terminal a bar
    redrawn in place; anywhere else (a pipe, a log file) plain lines, one per
    tenth of the tasks, with no carriage returns or escape codes."""
    stream = sys.stderr if stream is None else stream
    if terminal is None:
        terminal = stream.isatty()
    started = time.perf_counter()
    shown = 0  # tenths reported, off a terminal
    done = 0
    if terminal and total:
        stream.write(f"\r[{' ' * 40}] 0/{total} tasks")
        stream.flush()
    for _ in finished:
        done += 1
        seconds = time.perf_counter() - started
        if terminal:
            filled = 40 * done // max(total, 1)
            stream.write(f"\r[{'#' * filled}{' ' * (40 - filled)}] {done}/{total} tasks, {seconds:.1f} s")
            stream.flush()
        elif 10 * done // max(total, 1) > shown or done == total:
            shown = 10 * done // max(total, 1)
            stream.write(f"universe_dask: {done}/{total} tasks done, {seconds:.1f} s\n")
            stream.flush()
    if terminal and total:
        stream.write("\n")
        stream.flush()


def run_job(client, dataset: Path, out: Path, periods: Periods = Periods(),
            per_partition: int = 16, show_progress: bool = True,
            threads: int | None = 1) -> Summary:
    """Computes the universe on the cluster of `client` and writes it to `out`:
    a task per range of `per_partition` symbols, each one scan, one grouped
    call per indicator on `threads` threads, its symbols written.

    The result goes to a temporary directory beside `out` and replaces `out`
    only when every task has written its symbols; on any error nothing changes.
    """
    periods.check()
    dataset, out = Path(dataset), Path(out)
    layout = layout_of(dataset)
    temp = _temporary_beside(out)
    _ship_by_value()
    futures = None
    try:
        client.run(_warm_up)  # imports on the workers, before the clock starts
        started = time.perf_counter()
        if layout == "per-symbol":
            folders = symbol_folders(dataset)
            parts = batches(folders, per_partition)
            futures = client.map(compute_part, parts, root=str(temp), periods=periods,
                                 threads=threads, pure=False)
        else:
            # a part per row group (SYMBOLS_PER_ROW_GROUP symbols as written
            # here), each written to its own file in the order of the parts
            parts = sorted_parts(sorted_files(dataset))
            temp.mkdir()
            futures = client.map(compute_sorted_part, parts,
                                 [str(temp / sorted_file_name(i)) for i in range(len(parts))],
                                 periods=periods, threads=threads, pure=False)
        if show_progress:
            from distributed import as_completed

            report_progress(as_completed(futures), len(futures))
        done = client.gather(futures)
        if layout == "per-symbol":
            symbols, rows = len(folders), sum(done)
        else:
            symbols, rows = sum(d[0] for d in done), sum(d[1] for d in done)
        seconds = time.perf_counter() - started
        replace_directory(temp, out)
    except BaseException:
        if futures is not None:
            _stop(client, futures)
        shutil.rmtree(temp, ignore_errors=True)
        raise
    return Summary(symbols, rows, len(parts), seconds, out)


def _stop(client, futures, timeout: float = 30.0) -> None:
    """After a failure: drops the rest of the job, then waits (at most
    `timeout` seconds) until no task runs on the workers any more, so that
    none writes into the temporary directory after it is removed. A task that
    is running when it is cancelled runs to its end."""
    client.cancel(futures)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            running = client.run(_running_tasks)
        except Exception:  # the cluster is going away: nothing left to wait for
            return
        if not any(running.values()):
            return
        time.sleep(0.05)


def _running_tasks(dask_worker) -> int:
    return len(dask_worker.state.executing) + len(dask_worker.state.long_running)


def _warm_up() -> None:
    import pyarrow.dataset  # noqa: F401
    import pyarrow.parquet  # noqa: F401
    import quorvane_tools.panel  # noqa: F401


def replace_directory(new: Path, old: Path) -> None:
    """Moves `new` to `old`'s place; an existing `old` is removed after the move."""
    if not old.exists():
        os.replace(new, old)
        return
    retired = old.parent / f".{old.name}.old-{uuid.uuid4().hex[:12]}"
    os.replace(old, retired)
    os.replace(new, old)
    shutil.rmtree(retired, ignore_errors=True)


def read_output(out: Path) -> dict:
    """A written result, read back: symbol -> frame in date order."""
    import pandas as pd

    result = {}
    if layout_of(out) == "sorted":
        whole = pd.concat([pd.read_parquet(f) for f in sorted_files(out)], ignore_index=True)
        for symbol, frame in whole.groupby(whole["symbol"].astype(str), sort=True):
            result[symbol] = frame.reset_index(drop=True)
        return result
    for symbol, folder in symbol_folders(out):
        frame = pd.concat([pd.read_parquet(f) for f in sorted(folder.glob("*.parquet"))],
                          ignore_index=True)
        result[symbol] = frame
    return result


def same_bits(a, b) -> bool:
    """Two result frames hold the same dates and the same bits in every column."""
    if len(a) != len(b):
        return False
    if not np.array_equal(a["date"].to_numpy("datetime64[ns]"), b["date"].to_numpy("datetime64[ns]")):
        return False
    return all(np.array_equal(np.ascontiguousarray(a[c].to_numpy(np.float64)).view(np.uint64),
                              np.ascontiguousarray(b[c].to_numpy(np.float64)).view(np.uint64))
               for c in ("close", *OUTPUTS))


def differing_symbols(written: dict, serial: dict) -> list[str]:
    names = sorted(set(written) | set(serial))
    return [s for s in names if s not in written or s not in serial
            or not same_bits(written[s], serial[s])]


# --- command line --------------------------------------------------------------

def open_client(stack: ExitStack, scheduler: str | None, workers: int, threads: int,
                dashboard: bool = True):
    from distributed import Client, LocalCluster

    if scheduler:
        return stack.enter_context(Client(scheduler))
    cluster = stack.enter_context(LocalCluster(
        n_workers=workers, threads_per_worker=threads, processes=True, host="127.0.0.1",
        dashboard_address="127.0.0.1:0" if dashboard else None,
        # A task that fails on bad input is reported here, once, not logged by the worker too.
        silence_logs=logging.CRITICAL))
    return stack.enter_context(Client(cluster))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", action="store_true",
                        help="the 2,000-symbol universe instead of the 50-symbol smoke one")
    parser.add_argument("--data", type=Path, help="the dataset (default: universe-data/smoke or "
                        "/scale in the repository, built if absent)")
    parser.add_argument("--out", type=Path, help="where the result goes (default: "
                        "universe-output/smoke or /scale in the repository)")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. "
                        "tcp://host:8786 (default: a LocalCluster on this machine)")
    parser.add_argument("--local", action="store_true",
                        help="no cluster: the whole universe in this process, over all its cores")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads per LocalCluster worker, and per grouped call in a task (default 1)")
    parser.add_argument("--symbols-per-partition", type=int, default=16, metavar="N")
    parser.add_argument("--sma", type=int, default=Periods.sma)
    parser.add_argument("--ema", type=int, default=Periods.ema)
    parser.add_argument("--macd", type=int, nargs=3, default=Periods.macd,
                        metavar=("FAST", "SLOW", "SIGNAL"))
    parser.add_argument("--atr", type=int, default=Periods.atr)
    parser.add_argument("--verify", action="store_true",
                        help="afterwards, compare the output bit for bit with the per-series "
                        "quorvane functions, symbol by symbol")
    parser.add_argument("--no-progress", action="store_true", help="no progress report")
    args = parser.parse_args(argv)

    size = "scale" if args.scale else "smoke"
    dataset = args.data or DATA_ROOT / size
    out = args.out or OUTPUT_ROOT / size
    periods = Periods(args.sma, args.ema, tuple(args.macd), args.atr)
    say = lambda message: print(f"universe_dask: {message}", file=sys.stderr, flush=True)  # noqa: E731
    try:
        periods.check()
        if args.symbols_per_partition < 1 or args.workers < 1 or args.threads < 1:
            raise UniverseError("--workers, --threads and --symbols-per-partition must be at least 1")
        if args.data is None and not dataset.exists():
            say(f"no {size} universe yet: writing it to {dataset} ...")
            from make_universe import build

            build(dataset, size)
        layout = layout_of(dataset)  # a missing dataset is reported before any cluster starts
        if args.local:
            say("computing in this process")
            summary = run_local(dataset, out, periods)
        else:
            with ExitStack() as stack:
                client = open_client(stack, args.scheduler, args.workers, args.threads)
                where = args.scheduler or f"a LocalCluster of {args.workers} worker processes"
                say(f"computing on {where}; dashboard: {client.dashboard_link}")
                summary = run_job(client, dataset, out, periods, args.symbols_per_partition,
                                  show_progress=not args.no_progress, threads=args.threads)
    except UniverseError as exc:
        say(f"error: {exc}")
        return 2
    say(f"{summary.symbols:,} symbols, {summary.rows:,} rows in {summary.partitions} partitions: "
        f"{summary.seconds:.2f} s, {summary.rows / max(summary.seconds, 1e-9):,.0f} rows/s "
        "(reading, computing and writing)")
    if layout == "per-symbol":
        print(f"output: {summary.output}/symbol=NAME/*.parquet "
              f"(columns date, close, {', '.join(OUTPUTS)})")
    else:
        print(f"output: {summary.output}/part-*.parquet, sorted by symbol then date "
              f"(columns symbol, date, close, {', '.join(OUTPUTS)})")
    if args.verify:
        bad = differing_symbols(read_output(out), compute_serial(dataset, periods))
        if bad:
            say(f"MISMATCH with the per-series functions for {len(bad)} symbols, e.g. {bad[:5]}")
            return 1
        say(f"identical bit for bit to the per-series functions, symbol by symbol ({summary.symbols} symbols)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
