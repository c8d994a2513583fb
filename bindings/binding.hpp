// Call binding and argument conversion for the fast-call-with-keywords
// convention: every parameter is positional-or-keyword and required.
#pragma once

#include "errors.hpp"
#include "python.hpp"
#include "text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane {

struct CallSignature {
    static constexpr std::size_t all = static_cast<std::size_t>(-1);

    const char* function_name;  // NUL-terminated
    std::span<const std::string_view> parameters;
    // The first `required` parameters must be given; the others may be left
    // out (their slots stay null). The first `positional` parameters may be
    // given by position; the others only by keyword. `all`: every parameter.
    std::size_t required = all;
    std::size_t positional = all;

    constexpr std::size_t required_count() const {
        return required == all ? parameters.size() : required;
    }
    constexpr std::size_t positional_count() const {
        return positional == all ? parameters.size() : positional;
    }
};

// Fills one borrowed reference per parameter into `slots` (all null on entry,
// as many as the signature has parameters); a parameter left out keeps its
// null. Allocates nothing on success.
Status bind_arguments(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, std::span<PyObject*> slots);

// Converts the argument of `parameter` into `period`: an int, or an object
// with __index__, from 0 to 4294967295; the error names the parameter. A
// small non-negative int, the usual case, is read in place here; anything
// else goes through convert_period.
Status convert_period(PyObject* object, std::string_view parameter, std::uint32_t& period);
inline Status convert_argument(PyObject* object, std::string_view parameter,
                               std::uint32_t& period) {
    if (PyLong_Check(object)) {
        auto* number = reinterpret_cast<PyLongObject*>(object);
        if (PyUnstable_Long_IsCompact(number)) {
            const Py_ssize_t small = PyUnstable_Long_CompactValue(number);
            if (small >= 0 && static_cast<std::uint64_t>(small) <= 0xFFFFFFFFull) {
                period = static_cast<std::uint32_t>(small);
                return Status::success();
            }
        }
    }
    return convert_period(object, parameter, period);
}

// Binds the arguments to the parameters of `signature`, then converts each
// into its target, in parameter order (one target a parameter), and stops at
// the first failure. A target is converted by the convert_argument for its
// type: periods here, array series in arrays.hpp. The argument of a
// parameter left out is null: only the targets of optional parameters
// accept that.
//
// As in CPython's own argument parsers, a call that passes exactly every
// argument by position (when every parameter may be given so) is bound in place; any other call goes through
// bind_arguments, which also words the binding errors.
template <class... Targets>
Status bind_call(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, Targets&... targets) {
    constexpr std::size_t count = sizeof...(Targets);
    if (signature.parameters.size() != count) {
        report_fault("a call binds a number of targets other than its parameters");
    }
    std::array<PyObject*, count> slots{};
    PyObject* const* bound = args;
    // Keyword-only parameters make a call of every argument by position
    // wrong: bind_arguments words that error.
    if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(count) ||
        signature.positional_count() < count) {
        if (Status done = bind_arguments(signature, args, nargs, kwnames, slots); !done.ok()) {
            return done;
        }
        bound = slots.data();
    }
    Status converted = Status::success();
    std::size_t index = 0;
    (void)((converted = convert_argument(bound[index], signature.parameters[index], targets),
            ++index, converted.ok()) &&
           ...);
    return converted;
}

// Puts the parameter's name in front of an exact TypeError; any other error
// is returned as it is.
ErrorValue argument_error(std::string_view parameter, ErrorValue error);

// TypeError "'{type}' object cannot be converted to '{label}'".
ErrorValue conversion_error(PyObject* object, const char* label);

// str(object) as UTF-8; never fails.
Text object_text(PyObject* object);

}  // namespace quorvane
