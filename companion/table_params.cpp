/*
 * Converts the Python arguments of a row's parameters to doubles and holds each to its rule's
 * range. convert_parameters walks the rules in order, gives a missing argument its fallback, and
 * stops at the first failure. convert_parameter reads integers through a uint32_t and reals
 * through the float protocol. A NaN or out-of-range value raises a ValueError whose message names
 * the parameter and its bounds.
 */
#include "table_params.hpp"

#include "binding.hpp"
#include "live_python.hpp"
#include "text.hpp"

#include <cmath>
#include <cstdint>

namespace quorvane::tools {

namespace {

// A bound or a value as the message writes it: 2, 0.5, 1e+30.
void append_number(Text& text, double value) { live::append_value(text, value, 0); }

// "period must be an integer from 2 to 100000, got 1"
ErrorValue out_of_range(const table::ParamRule& rule, double value) {
    // The message is the name, the kind, whichever bounds the rule has, then the value received.
    Text message(rule.name);
    message.append(rule.integer ? " must be an integer " : " must be a number ");
    if (rule.has_min && rule.has_max) {
        message.append("from ");
        append_number(message, rule.min);
        message.append(" to ");
        append_number(message, rule.max);
    } else if (rule.has_min) {
        message.append("of at least ");
        append_number(message, rule.min);
    } else if (rule.has_max) {
        message.append("of at most ");
        append_number(message, rule.max);
    } else {
        // With no bounds, in_range fails only for NaN, so that is the only rule left to state.
        message.append("that is not NaN");
    }
    message.append(", got ");
    append_number(message, value);
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

}  // namespace

Status convert_parameter(PyObject* object, const table::ParamRule& rule, double& into) {
    double value = 0.0;
    // The integer passes through a uint32_t, so any value reaching the range check lies from 0 to
    // 4294967295.
    if (rule.integer) {
        std::uint32_t period = 0;
        if (Status ok = convert_argument(object, rule.name, period); !ok.ok()) return ok;
        value = static_cast<double>(period);
    } else {
        // Accepts int, float or any type with number methods; PyFloat_AsDouble decides the rest.
        if (!PyFloat_Check(object) && !PyLong_Check(object) &&
            Py_TYPE(object)->tp_as_number == nullptr) {
            return argument_error(rule.name, conversion_error(object, "float"));
        }
        value = PyFloat_AsDouble(object);
        // -1.0 is both PyFloat_AsDouble's error result and a valid value; only a pending Python
        // error makes it a failure.
        if (value == -1.0) {
            if (auto pending = take_pending_error()) return argument_error(rule.name, std::move(*pending));
        }
    }
    // Checked after conversion, so a NaN float is rejected here.
    if (!in_range(rule, value)) return out_of_range(rule, value);
    // `into` is written only on success.
    into = value;
    return Status::success();
}

Status convert_parameters(std::span<const table::ParamRule> rules, std::span<PyObject* const> given,
                          std::span<double> into) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // A null slot is an argument not given; the fallback is taken as it stands, without a
        // range check.
        if (given[i] == nullptr) {
            into[i] = rules[i].fallback;
            continue;
        }
        // Stops at the first bad parameter; entries before it in `into` are already written.
        if (Status ok = convert_parameter(given[i], rules[i], into[i]); !ok.ok()) return ok;
    }
    return Status::success();
}

}  // namespace quorvane::tools
