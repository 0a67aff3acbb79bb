// Traceback entries: the frame a failing module function adds on its way out.
#pragma once

#include <Python.h>

namespace modesift {

/// Whom an entry names: "modesift.kFFT", or "init modesift" for the load.
struct Where {
    const char *function;
    int slot;  // index of this function's cache of entry code objects
};

/// Adds one entry (file "modesift.py", the given line, `globals` as the
/// frame's globals) to the pending exception, which stays pending. If the code
/// object cannot be made, its error replaces the pending one.
void add_traceback(const Where &where, int line, PyObject *globals) noexcept;

}  // namespace modesift
