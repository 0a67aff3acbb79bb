// Binds incoming tuple-and-dict calls, with the interpreter's own refusal texts.
#include "callable/binding.hpp"

#include <charconv>
#include <cstring>

#include "callable/errors.hpp"
#include "module/strings.hpp"

namespace modesift {

namespace {

/// Raises TypeError with the text `head + middle + tail`.
bool refuse(PyObject *head, PyObject *middle, PyObject *tail) noexcept {
    raise_joined(PyExc_TypeError, head, middle, tail);
    return false;
}

bool refuse(PyObject *message) noexcept {
    PyErr_SetObject(PyExc_TypeError, message);
    return false;
}

/// "... takes exactly ... (N given)": the head made at load, the count's
/// digits and the tail, written into one new ASCII str.
bool count_refusal(const Record &record, Py_ssize_t given) noexcept {
    char digits[24];
    const Py_ssize_t count = std::to_chars(digits, digits + sizeof digits, given).ptr - digits;
    PyObject *head = record.refusals->count_head;
    PyObject *tail = S.given_tail;
    const Py_ssize_t head_length = PyUnicode_GET_LENGTH(head);
    const Py_ssize_t tail_length = PyUnicode_GET_LENGTH(tail);
    Ref message = Ref::steal(PyUnicode_New(head_length + count + tail_length, 127));
    if (!message) return false;
    auto *out = static_cast<char *>(PyUnicode_DATA(message.get()));
    std::memcpy(out, PyUnicode_DATA(head), static_cast<std::size_t>(head_length));
    std::memcpy(out + head_length, digits, static_cast<std::size_t>(count));
    std::memcpy(out + head_length + count, PyUnicode_DATA(tail), static_cast<std::size_t>(tail_length));
    return refuse(message);
}

/// Looks `name` up in the keyword dict by equality, with its precomputed hash.
/// Returns the value (borrowed) or null; `failed` tells a raising lookup apart.
PyObject *find_keyword(PyObject *kwargs, PyObject *name, bool &failed) noexcept {
    const Py_hash_t hash = reinterpret_cast<PyASCIIObject *>(name)->hash;
    PyObject *value = _PyDict_GetItem_KnownHash(kwargs, name, hash);
    failed = !value && PyErr_Occurred();
    return value;
}

/// Compares the text of a str (or str subclass) key with a parameter name:
/// identity first, the usual case since the host interns keyword names.
int same_text(PyObject *key, PyObject *name) noexcept {
    if (key == name) return 1;
    if (PyUnicode_READY(key) < 0) return -1;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    if (length != PyUnicode_GET_LENGTH(name) || PyUnicode_KIND(key) != PyUnicode_KIND(name)) return 0;
    return std::memcmp(PyUnicode_DATA(key), PyUnicode_DATA(name),
                       static_cast<std::size_t>(length) * PyUnicode_KIND(key)) == 0;
}

/// Walks the keywords in the caller's order and refuses the first that is not
/// a str, names a parameter already given by position, or names none.
bool scan_extra_keywords(const Record &record, PyObject *kwargs, Py_ssize_t positional,
                         Ref (&bound)[2]) noexcept {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) return refuse(record.refusals->not_strings);
        int param = -1;
        for (int i = 0; i < 2 && param < 0; ++i) {
            const int same = same_text(key, *record.params[i]);
            if (same < 0) return false;
            if (same) param = i;
        }
        if (param < 0) return refuse(record.refusals->unexpected_head, key, S.quote);
        if (param < positional) return refuse(record.refusals->multiple_head, key, S.quote);
        bound[param] = Ref::borrow(value);
    }
    return true;
}

}  // namespace

bool bind_one_argument(const Record &record, PyObject *args, PyObject *kwargs, Ref &data) noexcept {
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) return refuse(record.refusals->no_keywords);
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 1) return count_refusal(record, given);
    data = Ref::borrow(PyTuple_GET_ITEM(args, 0));
    return true;
}

bool bind_two_parameters(const Record &record, PyObject *args, PyObject *kwargs, Ref (&bound)[2]) noexcept {
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (!kwargs) {
        if (positional != 2) return count_refusal(record, positional);
        bound[0] = Ref::borrow(PyTuple_GET_ITEM(args, 0));
        bound[1] = Ref::borrow(PyTuple_GET_ITEM(args, 1));
        return true;
    }
    if (positional > 2) return count_refusal(record, positional);
    for (Py_ssize_t i = 0; i < positional; ++i) bound[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
    Py_ssize_t unmatched = PyDict_GET_SIZE(kwargs);
    bool failed = false;
    // A missing parameter is reported before any other fault of the keywords.
    for (Py_ssize_t i = positional; i < 2; ++i) {
        PyObject *value = find_keyword(kwargs, *record.params[i], failed);
        if (failed) return false;
        if (!value) return count_refusal(record, i);
        bound[i] = Ref::borrow(value);
        --unmatched;
    }
    return unmatched == 0 || scan_extra_keywords(record, kwargs, positional, bound);
}

}  // namespace modesift
