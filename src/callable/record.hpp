// Method records: the static description of each module function.
#pragma once

#include <Python.h>

#include "callable/frame.hpp"
#include "callable/ref.hpp"
#include "callable/traceback.hpp"

namespace modesift {

/// How a function takes its arguments.
enum class Form {
    OneArgument,    // by position only; refusals add no traceback entry
    TwoParameters,  // by position or by name; refusals carry the def line
};

using OneArgumentBody = Ref (*)(Frame &, PyObject *);
using TwoParameterBody = Ref (*)(Frame &, PyObject *, PyObject *);

/// The refusal messages of one function, made at load from its name, so that
/// a refusal joins ready texts instead of formatting its message.
struct RefusalTexts {
    Constant count_head;       // "kFFT() takes exactly 2 positional arguments (", "kEMD() takes exactly one argument ("
    Constant no_keywords;      // "kEMD() takes no keyword arguments"
    Constant not_strings;      // "kFFT() keywords must be strings"
    Constant multiple_head;    // "kFFT() got multiple values for keyword argument '"
    Constant unexpected_head;  // "kFFT() got an unexpected keyword argument '"
};

struct Record {
    const char *name;             // "kFFT": the name in binding messages
    Where where;                  // "modesift.kFFT": the name in traceback entries
    Form form;
    const char *doc;              // UTF-8
    int def_line;
    const Constant *params[2];    // parameter names, interned (the second unused by kEMD)
    OneArgumentBody one_argument;
    TwoParameterBody two_parameters;
    RefusalTexts *refusals;
};

}  // namespace modesift
