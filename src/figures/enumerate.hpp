// The component loop: `for num, imfone in enumerate(imf)`.
#pragma once

#include "callable/statements.hpp"

namespace modesift {

/// Walks `imf` itself, an exact list or tuple by position and anything else
/// through its iterator, counting from the integer 0.
class Enumerate {
public:
    Enumerate(Statements &s, PyObject *seq) noexcept;

    /// Binds `imfone` and `num` for the next pass and advances the counter;
    /// false at the end of the iteration or on a failure.
    bool next(Statements &s) noexcept;

    Ref num, imfone;

private:
    Ref seq_, iterator_, counter_;
    Py_ssize_t index_ = 0;
};

}  // namespace modesift
