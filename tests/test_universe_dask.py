"""The universe job of examples/universe_dask.py, on a two-process Dask cluster
and in one process: the same bits as the per-series quorvane functions, the
documented NaNs for gaps and short symbols, and one-line errors for bad input
with nothing written."""

import logging
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

for _name in ("pandas", "pyarrow", "dask.dataframe", "distributed"):
    pytest.importorskip(_name, reason=f"the universe job needs {_name.split('.')[0]}")

import pandas as pd  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))
import make_universe  # noqa: E402
import universe_dask as job  # noqa: E402

PERIODS = job.Periods()  # SMA 50, EMA 20, MACD 12/26/9, ATR 14


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster) as c:
        yield c


def bars(n, seed=1, start="2020-01-01"):
    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
    return pd.DataFrame({"date": pd.bdate_range(start, periods=n), "open": close,
                         "high": close * 1.01, "low": close * 0.99, "close": close,
                         "volume": np.full(n, 1e6)})


def put(root, symbol, frame):
    folder = Path(root) / f"symbol={symbol}"
    folder.mkdir(parents=True, exist_ok=True)
    frame.to_parquet(folder / "bars.parquet", index=False)


GAP = 60  # index of the missing close in GAPPY


@pytest.fixture(scope="module")
def universe(tmp_path_factory):
    """The smoke universe (random walks only, whether or not backtesting is
    installed), plus symbols with a known gap, too few bars, integer prices."""
    root = make_universe.build(tmp_path_factory.mktemp("u") / "smoke", "smoke", quiet=True,
                               samples=False)
    gappy = bars(200, seed=2)
    gappy.loc[GAP, "close"] = np.nan
    put(root, "GAPPY", gappy)
    put(root, "SHORT", bars(5, seed=3))
    ints = bars(120, seed=4)
    put(root, "INTS", ints.assign(**{c: (ints[c] * 100).round().astype("int64")
                                    for c in ("open", "high", "low", "close")}))
    return root


@pytest.fixture(scope="module", params=["cluster", "local"])
def written(request, universe, tmp_path_factory):
    """The job's result, run on the cluster (a task per 8 symbols, 2 threads
    per grouped call) or in this process (one scan, one call per indicator)."""
    out = tmp_path_factory.mktemp("o") / "indicators"
    if request.param == "cluster":
        summary = job.run_job(request.getfixturevalue("client"), universe, out, PERIODS,
                              per_partition=8, show_progress=False, threads=2)
        assert summary.partitions > 2
    else:
        summary = job.run_local(universe, out, PERIODS)
        assert summary.partitions == 1
    return summary, job.read_output(out)


def test_result_is_the_per_series_functions_bit_for_bit(universe, written):
    summary, result = written
    serial = job.compute_serial(universe, PERIODS)
    assert summary.symbols == len(serial) == 53
    assert summary.rows == sum(len(f) for f in serial.values())
    assert sorted(result) == sorted(serial)
    assert job.differing_symbols(result, serial) == []
    # the temporary directory was moved into place, nothing else left beside it
    assert [p.name for p in summary.output.parent.iterdir()] == [summary.output.name]


def test_gaps_and_short_symbols_give_the_documented_nans(written):
    _, result = written
    short = result["SHORT"]
    assert len(short) == 5
    assert short[list(job.OUTPUTS)].isna().all().all()

    g = result["GAPPY"]
    nan = g.isna()
    # SMA: values from period-1 up to the gap, NaN from the gap to the end
    assert nan["sma"][:49].all() and not nan["sma"][49:GAP].any() and nan["sma"][GAP:].all()
    # EMA and MACD skip the missing close: NaN there only
    for col in ("ema", "macd", "macd_signal", "macd_hist"):
        assert nan[col][GAP] and not nan[col][GAP + 1:].any(), col
    # ATR: a missing close leaves the true range to high - low: no NaN after the warm-up
    assert nan["atr"][:14].all() and not nan["atr"][14:].any()

    ints = result["INTS"]
    assert ints["close"].iloc[0] == round(ints["close"].iloc[0]) and not ints["atr"][14:].isna().any()


def unsorted(f):
    f.loc[[10, 11], "date"] = f.loc[[11, 10], "date"].to_numpy()
    return f


def repeated(f):
    f.loc[7, "date"] = f.loc[6, "date"]
    return f


BAD = [
    ("unsorted", unsorted, r"symbol BAD: column 'date' is not in order at row 11 \(2020-01-15 after 2020-01-16\)"),
    ("duplicate", repeated, r"symbol BAD: column 'date' repeats 2020-01-09 at row 7"),
    ("missing column", lambda f: f.drop(columns="low"), r"symbol BAD: missing column 'low'"),
    ("text prices", lambda f: f.assign(close=f["close"].astype(str)),
     r"symbol BAD: column 'close' is not numeric \((string|large_string)\)"),
    ("text dates", lambda f: f.assign(date=f["date"].astype(str)),
     r"symbol BAD: column 'date' is not a date or timestamp \((string|large_string)\)"),
]


@pytest.mark.parametrize("spoil, message", [case[1:] for case in BAD], ids=[c[0] for c in BAD])
@pytest.mark.parametrize("name", ["BAD", "ZBAD"])  # read first; read last, after 7 symbols
@pytest.mark.parametrize("way", ["cluster", "local"])
def test_bad_symbol_stops_the_job_and_writes_nothing(request, tmp_path, way, name, spoil, message):
    data = tmp_path / "data"
    put(data, name, spoil(bars(40)))
    # On the cluster the other partitions are still being computed and
    # written when BAD fails, and must not leave anything behind either
    for i in range(1, 8):
        put(data, f"S{i}", bars(400, seed=i))
    out = tmp_path / "result"
    out.mkdir()
    (out / "previous-run.txt").write_text("kept")

    message = message.replace("symbol BAD", f"symbol {name}")
    with pytest.raises(job.UniverseError, match=f"^{message}$") as raised:
        if way == "cluster":
            job.run_job(request.getfixturevalue("client"), data, out, PERIODS, per_partition=1,
                        show_progress=False)
        else:
            job.run_local(data, out, PERIODS)
    assert "\n" not in str(raised.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["data", "result"]
    assert [p.name for p in out.iterdir()] == ["previous-run.txt"]


def test_a_symbol_of_several_files_is_read_in_file_order(tmp_path):
    """The files of one symbol follow one another in name order; its dates
    must go on increasing from one file to the next."""
    data = tmp_path / "data"
    whole = bars(300, seed=5)
    put(data, "A", bars(80, seed=6))
    folder = data / "symbol=SPLIT"
    folder.mkdir()
    whole[:100].to_parquet(folder / "1.parquet", index=False)
    whole[100:].to_parquet(folder / "2.parquet", index=False)
    out = tmp_path / "out"
    job.run_local(data, out, PERIODS)
    result = job.read_output(out)
    assert job.differing_symbols(result, job.compute_serial(data, PERIODS)) == []
    assert len(result["SPLIT"]) == 300

    (folder / "0.parquet").write_bytes((folder / "2.parquet").read_bytes())
    with pytest.raises(job.UniverseError,
                       match=r"^symbol SPLIT: column 'date' is not in order at row 200 "):
        job.run_local(data, tmp_path / "out2", PERIODS)


@pytest.mark.parametrize("layout, message", [
    ("absent", "{path}: no such dataset"),
    ("empty", "{path}: no symbol=NAME/ folders or Parquet files in it"),
    ("file", "{path}: not a directory of symbol=NAME/ folders or Parquet files"),
])
def test_unusable_dataset_is_one_line_before_any_cluster_starts(tmp_path, layout, message):
    path = tmp_path / "dataset"
    if layout == "empty":
        path.mkdir()
    elif layout == "file":
        path.write_text("")
    out = tmp_path / "out"
    run = subprocess.run([sys.executable, str(EXAMPLES / "universe_dask.py"), "--data", str(path),
                          "--out", str(out), "--no-progress"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 2
    assert run.stderr == f"universe_dask: error: {message.format(path=path)}\n"
    assert run.stdout == "" and not out.exists()


@pytest.mark.parametrize("total", [1, 7, 25])
@pytest.mark.parametrize("terminal", [True, False])
def test_progress_is_a_bar_on_a_terminal_and_plain_lines_elsewhere(terminal, total):
    import io

    stream = io.StringIO()
    job.report_progress(iter(range(total)), total, stream, terminal=terminal)
    text = stream.getvalue()
    if terminal:
        assert text.count("\r") == total + 1 and text.endswith("\n")  # redrawn after each task
        assert text.rsplit("\r", 1)[1].startswith(f"[{'#' * 40}] {total}/{total} tasks, ")
    else:
        lines = text.splitlines()
        assert "\r" not in text and "\x1b" not in text and text.endswith("\n")
        assert 1 <= len(lines) <= min(total, 10)
        assert lines[-1].startswith(f"universe_dask: {total}/{total} tasks done, ")


def test_progress_in_a_pipe_has_no_control_characters(universe, tmp_path):
    run = subprocess.run([sys.executable, str(EXAMPLES / "universe_dask.py"), "--data", str(universe),
                          "--out", str(tmp_path / "out"), "--workers", "1",
                          "--symbols-per-partition", "8"],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "tasks done" in run.stderr
    for text in (run.stdout, run.stderr):
        assert "\r" not in text and "\x1b" not in text and "\b" not in text


def test_an_unreadable_file_is_named_with_its_symbol(tmp_path):
    data = tmp_path / "data"
    put(data, "A", bars(80, seed=6))
    (data / "symbol=B").mkdir()
    (data / "symbol=B" / "bars.parquet").write_bytes(b"not parquet")
    with pytest.raises(job.UniverseError, match=r"^symbol B: cannot read .*bars\.parquet: "):
        job.run_local(data, tmp_path / "out", PERIODS)
    assert not (tmp_path / "out").exists()


DATE_TYPES = {"date32": lambda pa: pa.date32(), "timestamp[us]": lambda pa: pa.timestamp("us"),
              "timestamp[ns, UTC]": lambda pa: pa.timestamp("ns", tz="UTC")}


@pytest.mark.parametrize("kind", list(DATE_TYPES))
def test_dates_of_other_types_are_taken(tmp_path, kind):
    import pyarrow as pa
    import pyarrow.parquet as pq

    data = tmp_path / "data"
    frame = bars(70, seed=8)
    put(data, "A", frame)
    table = pa.Table.from_pandas(frame, preserve_index=False)
    table = table.set_column(0, "date", table.column("date").cast(DATE_TYPES[kind](pa)))
    (data / "symbol=B").mkdir()
    pq.write_table(table, data / "symbol=B" / "bars.parquet")
    out = tmp_path / "out"
    job.run_local(data, out, PERIODS)
    assert job.differing_symbols(job.read_output(out), job.compute_serial(data, PERIODS)) == []


# --- the sorted layout: a few files sorted by symbol then date ---------------------

def sorted_table(frames: dict):
    """Symbols (name -> bars) one after another in the order given, with a
    symbol column in front, as one pyarrow table."""
    import pyarrow as pa

    whole = pd.concat([f.assign(symbol=name) for name, f in frames.items()], ignore_index=True)
    return pa.Table.from_pandas(whole[["symbol", *(c for c in whole.columns if c != "symbol")]],
                                preserve_index=False)


def put_sorted(path, frames: dict, **how):
    import pyarrow.parquet as pq

    Path(path).parent.mkdir(parents=True, exist_ok=True)
    pq.write_table(sorted_table(frames), path, **how)


@pytest.fixture(scope="module")
def sorted_universe(tmp_path_factory):
    """The smoke universe sorted by symbol in two files (25 symbols each, row
    groups of 16), and the same universe one file per symbol."""
    root = tmp_path_factory.mktemp("s")
    kept = make_universe.build(root / "sorted", "smoke", quiet=True, samples=False,
                               layout="sorted", files=2)
    folders = make_universe.build(root / "per-symbol", "smoke", quiet=True, samples=False)
    return kept, folders


@pytest.mark.parametrize("way", ["cluster", "local"])
def test_sorted_layout_in_and_out_gives_the_same_bits(request, sorted_universe, tmp_path, way):
    kept, folders = sorted_universe
    assert job.layout_of(kept) == "sorted" and len(job.sorted_files(kept)) == 2
    out = tmp_path / "indicators"
    if way == "cluster":
        summary = job.run_job(request.getfixturevalue("client"), kept, out, PERIODS,
                              show_progress=False, threads=2)
        assert summary.partitions == 4  # a row group of 16 symbols, or the 9 left, a task
    else:
        summary = job.run_local(kept, out, PERIODS)
    assert (summary.symbols, summary.rows) == (50, job.count_rows(folders))
    assert job.layout_of(out) == "sorted"
    result = job.read_output(out)
    serial = job.compute_serial(kept, PERIODS)
    assert len(result) == 50 and job.differing_symbols(result, serial) == []
    # the same universe one file per symbol gives the same reference bits
    assert job.differing_symbols(serial, job.compute_serial(folders, PERIODS)) == []
    # the output files, one after another, hold each symbol in one run, in name order
    import pyarrow as pa
    import pyarrow.parquet as pq

    column = pa.chunked_array([c for f in job.sorted_files(out)
                               for c in pq.read_table(f, columns=["symbol"]).column(0).chunks])
    names, offsets = job.symbol_runs_of(column)
    assert names == sorted(result) and offsets[-1] == summary.rows
    assert [p.name for p in out.parent.iterdir()] == ["indicators"]


@pytest.mark.parametrize("how, parts", [
    ({"row_group_size": 50}, 2),  # A's 120 rows over 3 row groups, one of them shared with B
    ({"row_group_size": 50, "write_statistics": False}, 1),  # no ranges known: one part
    ({}, 1),
])
def test_row_groups_that_split_a_symbol_stay_in_one_part(request, tmp_path, how, parts):
    data = tmp_path / "data"
    put_sorted(data / "part-0.parquet", {"A": bars(120, seed=1), "B": bars(80, seed=2),
                                          "C": bars(100, seed=3)}, **how)
    assert len(job.sorted_parts(job.sorted_files(data))) == parts
    out = tmp_path / "out"
    summary = job.run_job(request.getfixturevalue("client"), data, out, PERIODS, show_progress=False)
    assert summary.partitions == parts and summary.rows == 300
    assert job.differing_symbols(job.read_output(out), job.compute_serial(data, PERIODS)) == []


def _swap(f, i, j):
    f = f.copy()
    f.loc[[i, j], "date"] = f.loc[[j, i], "date"].to_numpy()
    return f


SORTED_BAD = [
    ("symbols out of order", {"B": bars(40), "A": bars(30)},
     r"column 'symbol' is not sorted: A after B at row 40"),
    ("a symbol in two runs", {"A": bars(40), "B": bars(30), "A ": None},
     r"symbol A: its rows are not together \(again at row 70\)"),
    ("dates out of order", {"A": bars(40), "B": _swap(bars(30), 10, 11)},
     r"symbol B: column 'date' is not in order at row 11 \(2020-01-15 after 2020-01-16\)"),
    ("missing column", {"A": bars(40).drop(columns="low")}, r".*part-0\.parquet: missing column 'low'"),
    ("text prices", {"A": bars(40).assign(close="1.0")},
     r".*part-0\.parquet: column 'close' is not numeric \((string|large_string)\)"),
]


@pytest.mark.parametrize("frames, message", [c[1:] for c in SORTED_BAD], ids=[c[0] for c in SORTED_BAD])
@pytest.mark.parametrize("way", ["cluster", "local"])
def test_bad_sorted_input_stops_the_job_and_writes_nothing(request, tmp_path, way, frames, message):
    frames = dict(frames)
    if "A " in frames:  # A again after B
        del frames["A "]
        table = sorted_table(frames)
        import pyarrow as pa
        import pyarrow.parquet as pq

        again = sorted_table({"A": bars(20, start="2021-01-01")})
        (tmp_path / "data").mkdir()
        pq.write_table(pa.concat_tables([table, again]), tmp_path / "data" / "part-0.parquet")
    else:
        put_sorted(tmp_path / "data" / "part-0.parquet", frames)
    out = tmp_path / "result"
    out.mkdir()
    (out / "previous-run.txt").write_text("kept")
    with pytest.raises(job.UniverseError, match=f"^{message}$") as raised:
        if way == "cluster":
            job.run_job(request.getfixturevalue("client"), tmp_path / "data", out, PERIODS,
                        show_progress=False)
        else:
            job.run_local(tmp_path / "data", out, PERIODS)
    assert "\n" not in str(raised.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["data", "result"]
    assert [p.name for p in out.iterdir()] == ["previous-run.txt"]


def test_symbols_out_of_order_across_files_are_an_error(tmp_path):
    data = tmp_path / "data"
    put_sorted(data / "part-0.parquet", {"C": bars(40)})
    put_sorted(data / "part-1.parquet", {"A": bars(40)})
    with pytest.raises(job.UniverseError, match=r"^column 'symbol' is not sorted: A after C at row 40$"):
        job.run_local(data, tmp_path / "out", PERIODS)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("layout", ["per-symbol", "sorted"])
def test_make_universe_layouts_hold_the_same_bars(tmp_path, layout):
    root = make_universe.build(tmp_path / layout, "smoke", symbols=20, bars=60, quiet=True,
                               samples=False, layout=layout, files=3)
    assert job.layout_of(root) == layout
    assert job.count_rows(root) == job.count_rows(
        make_universe.build(tmp_path / "ref", "smoke", symbols=20, bars=60, quiet=True, samples=False))
    if layout == "sorted":
        assert len(job.sorted_files(root)) == 3
        with pytest.raises(ValueError, match="layout must be one of"):
            make_universe.build(tmp_path / "x", layout="wide")


@pytest.mark.parametrize("kind", list(DATE_TYPES))
def test_sorted_dates_of_other_types_are_taken(tmp_path, kind):
    import pyarrow as pa
    import pyarrow.parquet as pq

    data = tmp_path / "data"
    data.mkdir()
    table = sorted_table({"A": bars(70, seed=8), "B": bars(60, seed=9)})
    index = table.schema.get_field_index("date")
    table = table.set_column(index, "date", table.column("date").cast(DATE_TYPES[kind](pa)))
    pq.write_table(table, data / "part-0.parquet")
    out = tmp_path / "out"
    job.run_local(data, out, PERIODS)
    assert job.differing_symbols(job.read_output(out), job.compute_serial(data, PERIODS)) == []
