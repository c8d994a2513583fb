"""The borrow registry gives memory back after a peak of borrows.

The registry's memory comes from the C library's malloc, which tracemalloc
does not see. Each case runs in a fresh interpreter and measures what the C
library has handed out (glibc's mallinfo2) or, where there is no mallinfo2
(musl), the resident set: musl returns large freed blocks to the system at
once. A measurement that does not see the peak at all (a sanitizer's
allocator, which glibc's statistics know nothing of) skips the case."""

import json
import os

import pytest

from conftest import run_python

TESTS = os.path.dirname(os.path.abspath(__file__))

PEAK = """
import ctypes, json, sys
sys.path.insert(0, %r)
import numpy as np
import quorvane
from registry_table import Registry

quorvane.indicator_sma(1, np.zeros(1), np.zeros(1))
registry = Registry()

libc = ctypes.CDLL(None)
if hasattr(libc, "mallinfo2"):
    class Mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]
    libc.mallinfo2.restype = Mallinfo2
    def in_use():
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd
else:
    page = __import__("os").sysconf("SC_PAGE_SIZE")
    def in_use():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * page

# Each new view of an array is compared with the array's other views: fewer
# of those, so that the case takes a second and not minutes.
KEPT = KEEP
if SHAPE == "bases":
    arrays = [np.zeros(1) for _ in range(100_000)]
else:
    whole = np.zeros(10_000)
    arrays = [whole[i : i + 1] for i in range(len(whole))]
acquire, release = registry.acquire_shared, registry.release_shared

before = in_use()
assert all(acquire(a) == 0 for a in arrays)
peak = in_use()
for a in arrays[KEPT:]:
    release(a)
after = in_use()
# what is still held is still registered, and the rest is free again
held = [registry.acquire_exclusive(a) for a in (arrays[0], arrays[-1])]
for code, a in zip(held, (arrays[0], arrays[-1])):
    if code == 0:
        registry.release_exclusive(a)
for a in arrays[:KEPT]:
    release(a)
print(json.dumps({"growth": peak - before, "retained": after - before, "held": held}))
""" % TESTS


@pytest.mark.parametrize("keep", [0, 100], ids=["all released", "a few kept"])
@pytest.mark.parametrize("shape", ["bases", "views"],
                         ids=["one view each of 10**5 arrays", "10**4 views of one array"])
def test_memory_of_a_peak_of_borrows_is_given_back(shape, keep):
    result = run_python(PEAK.replace("KEEP", str(keep)).replace("SHAPE", repr(shape)))
    assert result.returncode == 0, result.stderr
    got = json.loads(result.stdout.splitlines()[-1])
    assert got["held"] == ([-1, 0] if keep else [0, 0])
    if got["growth"] < 2**20:
        pytest.skip("the C library's statistics do not see the registry's memory here "
                    f"(it grew by {got['growth']} bytes)")
    assert got["retained"] < got["growth"] / 8, got
