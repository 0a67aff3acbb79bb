// Traceback entries: the frame a failing module function adds on its way out.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>

namespace modesift {

/// The entries of one function (named `prefix` + `name`: "modesift." +
/// "kFFT"), or of the load ("init " + "modesift"). Empty code objects are
/// pure data, so the one made for a line serves every later failure there.
class TracebackEntries {
public:
    static constexpr int max_line = 160;           // lines at or past it are not cached
    static constexpr std::size_t name_size = 128;  // the code object's name, its NUL included

    constexpr TracebackEntries(const char *prefix, const char *name) noexcept : prefix_(prefix), name_(name) {}
    TracebackEntries(const TracebackEntries &) = delete;
    TracebackEntries &operator=(const TracebackEntries &) = delete;

    /// Adds one entry (file "modesift.py", the given line, `globals` as the
    /// frame's globals) to the pending exception, which stays pending. If the
    /// code object cannot be made, its error replaces the pending one.
    void add(int line, PyObject *globals) noexcept;

    /// Whether the entries of `prefix` + `name` have room for their name.
    static constexpr bool name_fits(const char *prefix, const char *name) noexcept {
        using text = std::char_traits<char>;
        return text::length(prefix) + text::length(name) < name_size;
    }

private:
    /// A new reference to the code object of `line`, or null with an error set.
    PyCodeObject *code_for(int line) noexcept;

    const char *prefix_, *name_;
    std::array<PyCodeObject *, max_line> codes_{};
};

}  // namespace modesift
