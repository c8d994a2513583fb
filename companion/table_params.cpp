#include "table_params.hpp"

#include "binding.hpp"
#include "text.hpp"

#include <cmath>
#include <cstdint>

namespace quorvane::tools {

namespace {

void append_number(Text& text, double value) {
    char* shortest = PyOS_double_to_string(value, 'r', 0, 0, nullptr);
    if (shortest == nullptr) {
        PyErr_Clear();
        text.append("?");
        return;
    }
    text.append(shortest);
    PyMem_Free(shortest);
}

// "period must be an integer from 2 to 100000, got 1"
ErrorValue out_of_range(const table::ParamSpec& spec, double value) {
    Text message(spec.name);
    message.append(spec.integer ? " must be an integer " : " must be a number ");
    if (spec.has_min && spec.has_max) {
        message.append("from ");
        append_number(message, spec.min);
        message.append(" to ");
        append_number(message, spec.max);
    } else if (spec.has_min) {
        message.append("of at least ");
        append_number(message, spec.min);
    } else if (spec.has_max) {
        message.append("of at most ");
        append_number(message, spec.max);
    } else {
        message.append("that is not NaN");
    }
    message.append(", got ");
    append_number(message, value);
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

}  // namespace

Status convert_parameter(PyObject* object, const table::ParamSpec& spec, double& into) {
    double value = 0.0;
    if (spec.integer) {
        std::uint32_t period = 0;
        if (Status ok = convert_argument(object, spec.name, period); !ok.ok()) return ok;
        value = static_cast<double>(period);
    } else {
        if (!PyFloat_Check(object) && !PyLong_Check(object) &&
            Py_TYPE(object)->tp_as_number == nullptr) {
            return argument_error(spec.name, conversion_error(object, "float"));
        }
        value = PyFloat_AsDouble(object);
        if (value == -1.0) {
            if (auto pending = take_pending_error()) return argument_error(spec.name, std::move(*pending));
        }
        if (std::isnan(value)) return out_of_range(spec, value);
    }
    if ((spec.has_min && value < spec.min) || (spec.has_max && value > spec.max)) {
        return out_of_range(spec, value);
    }
    into = value;
    return Status::success();
}

Status convert_parameters(std::span<const table::ParamSpec> specs, std::span<PyObject* const> given,
                          std::span<double> into) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (given[i] == nullptr) {
            into[i] = specs[i].fallback;
            continue;
        }
        if (Status ok = convert_parameter(given[i], specs[i], into[i]); !ok.ok()) return ok;
    }
    return Status::success();
}

}  // namespace quorvane::tools
