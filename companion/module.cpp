// The native module of quorvane_tools: its functions, the instruction-set
// variants of the many-series kernels, and the module definition. The module
// runs without the interpreter's global lock on free-threaded builds and only
// in the main interpreter.
#include "errors.hpp"
#include "functions.hpp"
#include "live.hpp"
#include "table_live.hpp"
#include "methods.hpp"
#include "python.hpp"
#include "ref.hpp"
#include "text.hpp"

#include <quorvane/panel.hpp>

#include <array>
#include <cstdlib>
#include <cstring>

namespace quorvane::tools {

namespace {

// If a name cannot be made, the Ref drops the partly filled tuple and the pending error is raised.
PyObject* variants(PyObject*, PyObject*) {
    const std::span<const std::string_view> names = panel::supported_variants();
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* name = PyUnicode_FromStringAndSize(names[i].data(),
                                                     static_cast<Py_ssize_t>(names[i].size()));
        if (name == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name);
    }
    return tuple.release();
}

PyObject* variant(PyObject*, PyObject*) {
    const std::string_view name = panel::current_variant();
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyObject* use_variant(PyObject*, PyObject* name) {
    Py_ssize_t size = 0;
    // A str whose UTF-8 cannot be made keeps that conversion's own error. Only a non-str gets the
    // TypeError.
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    if (text == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "the variant's name must be a str");
        return nullptr;
    }
    if (!panel::use_variant({text, static_cast<std::size_t>(size)})) {
        PyErr_Format(PyExc_ValueError, "no variant '%s' on this processor", text);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// These entries are copied after the panel functions in PyInit__native.
const PyMethodDef variant_methods[] = {
    {"_variants", variants, METH_NOARGS,
     "The instruction-set variants of the kernels this processor runs."},
    {"_variant", variant, METH_NOARGS, "The variant in use."},
    {"_use_variant", use_variant, METH_O, "Runs the kernels in the variant named from now on."},
};

// The panel functions, those of the variants and the closing entry: sized
// from the lists themselves.
std::array<PyMethodDef, std::size(panel_functions) + table_panel_functions.size() +
                            std::size(variant_methods) + 1>
    methods{};

// QUORVANE_TOOLS_VARIANT, when set, must name a variant this processor runs:
// a misspelt or unsupported override fails the import, naming the choices.
int check_forced_variant() {
    // With the variable unset, any variant is allowed. When it is set, its value must equal a
    // supported name exactly. Here it is only checked, not applied.
    const char* forced = std::getenv("QUORVANE_TOOLS_VARIANT");
    if (forced == nullptr) return 0;
    const std::span<const std::string_view> names = panel::supported_variants();
    for (const std::string_view name : names) {
        if (name == forced) return 0;
    }
    Text message("QUORVANE_TOOLS_VARIANT='");
    message.append(forced).append("' names no variant this processor runs; it runs: ");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) message.append(", ");
        message.append(names[i]);
    }
    PyErr_SetString(PyExc_ImportError, message.c_str());
    return -1;
}

// The override is checked before any type is added, so a bad value fails the import early. The
// live types come next, then the table types.
int exec_module(PyObject* module) {
    if (check_forced_variant() < 0) return -1;
    if (live::add_types(module) < 0) return -1;
    return live::add_table_types(module);
}

// The module refuses subinterpreters (on 3.12 and later) and declares it needs no global lock (on
// 3.13 and later).
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// m_size 0 means the module has no per-module state. m_methods stays null until PyInit__native
// fills it.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "quorvane_tools._native",
    "The native functions of quorvane_tools.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace quorvane::tools

PyMODINIT_FUNC PyInit__native() {
    using namespace quorvane::tools;
    // `i` counts the entries filled so far. `methods` has exactly one more slot than all the
    // entries together, so the last slot is left for the sentinel.
    std::size_t i = 0;
    auto add = [&i](const PanelFunction& function) {
        methods[i++] = PyMethodDef{function.signature.function_name,
                                   quorvane::as_method(function.entry),
                                   METH_FASTCALL | METH_KEYWORDS, function.doc};
    };
    for (const PanelFunction& function : panel_functions) add(function);
    for (const PanelFunction& function : table_panel_functions) add(function);
    for (const PyMethodDef& method : variant_methods) methods[i++] = method;
    // An all-null entry ends the table for the interpreter.
    methods[i] = PyMethodDef{nullptr, nullptr, 0, nullptr};
    definition.m_methods = methods.data();
    // Multi-phase initialisation: this returns the definition, and exec_module runs later on the
    // module the interpreter makes.
    return PyModuleDef_Init(&definition);
}
