// The record of a module function: everything the module knows about it.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "callable/ref.hpp"
#include "callable/statements.hpp"
#include "callable/traceback.hpp"

namespace modesift {

using OneArgumentBody = Ref (*)(Statements &, PyObject *);
using TwoParameterBody = Ref (*)(Statements &, PyObject *, PyObject *);

/// The body, and with it the calling form: a one-argument body takes its
/// argument by position only and its refusals add no traceback entry; a
/// two-parameter body takes each by position or by name, and its refusals
/// carry the def line.
struct Body {
    constexpr Body(OneArgumentBody body) noexcept : one_argument(body) {}
    constexpr Body(TwoParameterBody body) noexcept : two_parameters(body) {}

    OneArgumentBody one_argument = nullptr;
    TwoParameterBody two_parameters = nullptr;
};

/// One per function: the table entry it is declared by, plus what the load
/// derives from it. An aggregate, so that the list of locals lives as long as
/// the table does, and a constant, so that the compiler checks the table; what
/// is derived is mutable.
struct Record {
    const char *name;  // "kFFT": binding messages, __name__, the namespace key
    int def_line;
    int last_line;  // of its last statement: no traceback entry has a later one
    Body body;
    std::initializer_list<const char *> locals;  // the parameters first
    const char *doc;                             // UTF-8

    // Derived from the above: at once, or by the load.
    static constexpr const char *entry_prefix = "modesift.";
    mutable TracebackEntries entries{entry_prefix, name};  // of its failures: "modesift.kFFT"
    mutable Constant qualname{};                          // `name` interned
    mutable Constant varnames{};                          // `locals` interned, as a tuple
    mutable Constant code{};                              // what __code__ shows

    int argument_count() const noexcept { return body.one_argument ? 1 : 2; }
    /// Parameter `i`'s name, interned.
    PyObject *parameter(int i) const noexcept { return PyTuple_GET_ITEM(varnames.get(), i); }
};

}  // namespace modesift
