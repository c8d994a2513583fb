// The per-object lock of a live state. On free-threaded CPython every method
// that reads or moves a state holds the object's critical section; on builds
// with the global lock (and before 3.13, which has no critical sections) the
// lock is the interpreter's and these are plain blocks.
#pragma once

#include "python.hpp"

#if PY_VERSION_HEX >= 0x030D0000
#define QV_LIVE_LOCK(object) Py_BEGIN_CRITICAL_SECTION(object)
#define QV_LIVE_UNLOCK() Py_END_CRITICAL_SECTION()
#else
#define QV_LIVE_LOCK(object) {
#define QV_LIVE_UNLOCK() }
#endif
