// Binds incoming tuple-and-dict calls, refusing in the interpreter's words.
#include "callable/binding.hpp"


namespace modesift {

namespace {

// Refusals are the rare path: each message is formatted when refusing.

bool refuse_count(const Record &record, Py_ssize_t given) noexcept {
    if (record.argument_count() == 1)
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", record.name, given);
    else
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly 2 positional arguments (%zd given)", record.name,
                     given);
    return false;
}

/// Whether a str (or str subclass) key has the text of a parameter name:
/// identity first, the usual case since the host interns keyword names.
/// -1 with an error set if the comparison fails.
int same_text(PyObject *key, PyObject *name) noexcept {
    if (key == name) return 1;
    const int order = PyUnicode_Compare(key, name);
    if (order == -1 && PyErr_Occurred()) return -1;
    return order == 0;
}

/// Walks the keywords in the caller's order and refuses the first that is not
/// a str, names a parameter already given by position, or names none.
bool scan_extra_keywords(const Record &record, PyObject *kwargs, Py_ssize_t positional,
                         Ref (&bound)[2]) noexcept {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", record.name);
            return false;
        }
        int param = -1;
        for (int i = 0; i < 2 && param < 0; ++i) {
            const int same = same_text(key, record.parameter(i));
            if (same < 0) return false;
            if (same) param = i;
        }
        if (param < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", record.name, key);
            return false;
        }
        // The key has the parameter's text; the message names the parameter.
        if (param < positional) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", record.name,
                         record.parameter(param));
            return false;
        }
        bound[param] = Ref::borrow(value);
    }
    return true;
}

}  // namespace

bool bind_one_argument(const Record &record, PyObject *args, PyObject *kwargs, Ref &data) noexcept {
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", record.name);
        return false;
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 1) return refuse_count(record, given);
    data = Ref::borrow(PyTuple_GET_ITEM(args, 0));
    return true;
}

bool bind_two_parameters(const Record &record, PyObject *args, PyObject *kwargs, Ref (&bound)[2]) noexcept {
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (!kwargs) {
        if (positional != 2) return refuse_count(record, positional);
        bound[0] = Ref::borrow(PyTuple_GET_ITEM(args, 0));
        bound[1] = Ref::borrow(PyTuple_GET_ITEM(args, 1));
        return true;
    }
    if (positional > 2) return refuse_count(record, positional);
    for (Py_ssize_t i = 0; i < positional; ++i) bound[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
    Py_ssize_t unmatched = PyDict_GET_SIZE(kwargs);
    // A missing parameter is reported before any other fault of the keywords.
    // The names are exact str with their hash computed at load.
    for (Py_ssize_t i = positional; i < 2; ++i) {
        PyObject *value = PyDict_GetItemWithError(kwargs, record.parameter(static_cast<int>(i)));
        if (!value) return PyErr_Occurred() ? false : refuse_count(record, i);
        bound[i] = Ref::borrow(value);
        --unmatched;
    }
    return unmatched == 0 || scan_extra_keywords(record, kwargs, positional, bound);
}

}  // namespace modesift
