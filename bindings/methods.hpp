// A method record's function pointer for the fast-call conventions: the
// interpreter calls it with the arguments its flags name.
#pragma once

#include "python.hpp"

namespace quorvane {

// METH_FASTCALL | METH_KEYWORDS
inline PyCFunction as_method(PyObject* (*entry)(PyObject*, PyObject* const*, Py_ssize_t,
                                                PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// METH_FASTCALL
inline PyCFunction as_method(PyObject* (*entry)(PyObject*, PyObject* const*, Py_ssize_t)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace quorvane
