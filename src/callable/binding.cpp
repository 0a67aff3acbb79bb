// Binds incoming tuple-and-dict calls, refusing in the interpreter's words.
#include "callable/binding.hpp"

#include "callable/join.hpp"

namespace modesift {

namespace {

// Refusals are the rare path, but one formatted by PyUnicode_FromFormat costs
// more than the plain Python function's whole refusal: each is made at load
// where nothing in it varies, else joined from parts made at load and what
// varies, the count or the key.

bool refuse(PyObject *message) noexcept {
    PyErr_SetObject(PyExc_TypeError, message);
    return false;
}

/// Raises TypeError `head + middle + tail`.
bool refuse_joined(const Constant &head, PyObject *middle, const Constant &tail) noexcept {
    Ref message = Ref::steal(joined(head.get(), middle, tail.get()));
    return message ? refuse(message.get()) : false;
}

bool refuse_count(const Record &record, Py_ssize_t given) noexcept {
    Ref count = Ref::steal(PyLong_FromSsize_t(given));
    Ref digits = count ? Ref::steal(PyObject_Str(count.get())) : Ref();
    return digits ? refuse_joined(record.refusals.count_head, digits.get(), record.refusals.count_tail) : false;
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
        if (!PyUnicode_Check(key)) return refuse(record.refusals.not_strings.get());
        int param = -1;
        for (int i = 0; i < 2 && param < 0; ++i) {
            const int same = same_text(key, record.parameter(i));
            if (same < 0) return false;
            if (same) param = i;
        }
        if (param < 0) return refuse_joined(record.refusals.unexpected_head, key, record.refusals.quote);
        // The key has the parameter's text, so the message made at load is its message.
        if (param < positional) return refuse(record.refusals.multiple[param].get());
        bound[param] = Ref::borrow(value);
    }
    return true;
}

}  // namespace

int make_refusal_texts(Record &record) noexcept {
    Record::Refusals &texts = record.refusals;
    const char *name = record.name;
    texts.count_tail.reset(PyUnicode_FromString(" given)"));
    if (record.argument_count() == 1) {
        texts.count_head.reset(PyUnicode_FromFormat("%.200s() takes exactly one argument (", name));
        texts.no_keywords.reset(PyUnicode_FromFormat("%.200s() takes no keyword arguments", name));
        return texts.count_tail && texts.count_head && texts.no_keywords ? 0 : -1;
    }
    texts.count_head.reset(PyUnicode_FromFormat("%.200s() takes exactly 2 positional arguments (", name));
    texts.not_strings.reset(PyUnicode_FromFormat("%.200s() keywords must be strings", name));
    for (int i = 0; i < 2; ++i)
        texts.multiple[i].reset(
            PyUnicode_FromFormat("%s() got multiple values for keyword argument '%U'", name, record.parameter(i)));
    texts.unexpected_head.reset(PyUnicode_FromFormat("%s() got an unexpected keyword argument '", name));
    texts.quote.reset(PyUnicode_FromString("'"));
    return texts.count_tail && texts.count_head && texts.not_strings && texts.multiple[0] && texts.multiple[1] &&
                   texts.unexpected_head && texts.quote
               ? 0
               : -1;
}

bool bind_one_argument(const Record &record, PyObject *args, PyObject *kwargs, Ref &data) noexcept {
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) return refuse(record.refusals.no_keywords.get());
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
