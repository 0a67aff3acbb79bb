// Traceback entries: the frame a failing module function adds on its way out.
#pragma once

#include <Python.h>

#include <array>

namespace modesift {

/// The entries of one function (named `prefix` + `name`: "modesift." +
/// "kFFT"), or of the load ("init " + "modesift"). Empty code objects are
/// pure data, so the one made for a line serves every later failure there.
class TracebackEntries {
public:
    constexpr TracebackEntries(const char *prefix, const char *name) noexcept : prefix_(prefix), name_(name) {}
    TracebackEntries(const TracebackEntries &) = delete;
    TracebackEntries &operator=(const TracebackEntries &) = delete;

    /// Adds one entry (file "modesift.py", the given line, `globals` as the
    /// frame's globals) to the pending exception, which stays pending. If the
    /// code object cannot be made, its error replaces the pending one.
    void add(int line, PyObject *globals) noexcept;

private:
    static constexpr int max_line = 160;  // statement lines stop below this

    /// A new reference to the code object of `line`, or null with an error set.
    PyCodeObject *code_for(int line) noexcept;

    const char *prefix_, *name_;
    std::array<PyCodeObject *, max_line> codes_{};
};

}  // namespace modesift
