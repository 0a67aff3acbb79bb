// Compares the build's "major.minor" with the start of Py_GetVersion().
#include "module/version.hpp"

#include <Python.h>

#include <cstdio>

namespace modesift {

namespace {

/// "3.9" for the headers the module is compiled against; a test build can
/// claim another version to exercise the mismatch warning.
const char *build_version() noexcept {
#ifdef MODESIFT_BUILD_VERSION_TEXT
    return MODESIFT_BUILD_VERSION_TEXT;
#else
    static char text[16];
    if (!text[0]) std::snprintf(text, sizeof text, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    return text;
#endif
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

/// 3.9 agrees with 3.9.13 but not with 3.90, over at most four characters.
bool versions_agree(const char *running) noexcept {
    const char *build = build_version();
    for (int i = 0; i < 4; ++i) {
        if (build[i] == '\0') return !is_digit(running[i]);
        if (build[i] != running[i]) return false;
    }
    return true;
}

}  // namespace

int check_interpreter_version() noexcept {
    const char *running = Py_GetVersion();
    if (versions_agree(running)) return 0;
    // The running short version: digits and at most one point, four characters at most.
    char short_version[5] = {};
    for (int i = 0, points = 0; i < 4; ++i) {
        const char c = running[i];
        if (!is_digit(c) && (c != '.' || points++ > 0)) break;
        short_version[i] = c;
    }
    char message[200];
    std::snprintf(message, sizeof message, "compiletime version %s of module '%.100s' does not match runtime version %s",
                  build_version(), "modesift", short_version);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

}  // namespace modesift
