// The scalar arguments of the live states: a float, or anything float()
// takes (NumPy scalars, ints); the TypeError names the argument.
#pragma once

#include "binding.hpp"
#include "errors.hpp"
#include "python.hpp"

#include <string_view>

namespace quorvane::tools::live {

inline Status convert_value(PyObject* object, std::string_view parameter, double& value) {
    if (PyFloat_CheckExact(object)) {
        value = PyFloat_AS_DOUBLE(object);
        return Status::success();
    }
    value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return argument_error(parameter, fetch_pending_error());
    return Status::success();
}

}  // namespace quorvane::tools::live
