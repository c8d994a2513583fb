// What the live states' and the books' Python types share: raising an error
// value, and the methods made of a snapshot (the bytes form, equality).
#pragma once

#include "errors.hpp"
#include "python.hpp"
#include "text.hpp"

#include <string>

namespace quorvane::tools::live {

// Raises `error`; the caller returns the null this gives.
inline PyObject* fail(ErrorValue error) {
    set_pending_error(std::move(error));
    return nullptr;
}

// A float in a repr, as Python's repr gives it: the shortest text that reads
// back the same ("?" when even that cannot be made); `flags` 0 leaves ".0"
// off a whole number.
inline void append_value(Text& text, double value, int flags = Py_DTSF_ADD_DOT_0) {
    char* shortest = PyOS_double_to_string(value, 'r', 0, flags, nullptr);
    if (shortest == nullptr) {
        PyErr_Clear();
        text.append("?");
        return;
    }
    text.append(shortest);
    PyMem_Free(shortest);
}

// An object's snapshot (its bytes form), taken under the object's lock.
using Snapshot = std::string (*)(PyObject* self);

template <Snapshot snapshot_of>
PyObject* to_bytes(PyObject* self, PyObject*) {
    const std::string bytes = snapshot_of(self);
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// Equal: the same type and the same bytes form (every field, bit for bit).
template <Snapshot snapshot_of>
PyObject* compare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool equal = snapshot_of(self) == snapshot_of(other);
    return PyBool_FromLong(equal == (op == Py_EQ));
}

}  // namespace quorvane::tools::live
