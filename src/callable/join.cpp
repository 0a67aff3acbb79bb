/*
 * Builds one str from three by measuring all the parts first, then allocating once and copying
 * each into place.
 */
#include "callable/join.hpp"

#include <algorithm>

#include "callable/compat.hpp"

namespace modesift {

PyObject *joined(PyObject *head, PyObject *middle, PyObject *tail) noexcept {
    if (compat::ready(middle) < 0) return nullptr;
    const Py_ssize_t front = PyUnicode_GET_LENGTH(head), between = PyUnicode_GET_LENGTH(middle),
                     back = PyUnicode_GET_LENGTH(tail);
    // Subtracting from the maximum keeps the check itself from overflowing, as adding the three
    // lengths could.
    if (between > PY_SSIZE_T_MAX - front - back) return PyErr_NoMemory();
    // Sets the storage width: ASCII ends (127) around a middle holding U+20AC (65535) give two
    // bytes per character.
    const Py_UCS4 widest = std::max({PyUnicode_MAX_CHAR_VALUE(head), PyUnicode_MAX_CHAR_VALUE(middle),
                                     PyUnicode_MAX_CHAR_VALUE(tail)});
    PyObject *text = PyUnicode_New(front + between + back, widest);
    if (!text) return nullptr;
    // The sizes and the widest character fit by construction: no copy can fail.
    PyUnicode_CopyCharacters(text, 0, head, 0, front);
    PyUnicode_CopyCharacters(text, front, middle, 0, between);
    PyUnicode_CopyCharacters(text, front + between, tail, 0, back);
    return text;
}

}  // namespace modesift
