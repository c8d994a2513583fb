// The module's functions, one row each. module.cpp adds them to the module in
// table order; entries.cpp defines each row beside the function it describes.
#pragma once

#include "binding.hpp"
#include "python.hpp"

#include <span>

namespace quorvane {

// The fast-call-with-keywords convention.
using EntryFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames);

struct FunctionRow {
    CallSignature signature;  // the name and the parameters, which the entry binds with
    // The documentation text in the interpreter's text-signature form,
    // "name(parameter, ...)\n--\n\n": inspect.signature reads it, and the
    // function has no docstring beyond it.
    const char* text_signature;
    EntryFunction entry;
};

// In this order the functions are added to the module and named in __all__.
extern const std::span<const FunctionRow> function_table;

}  // namespace quorvane
