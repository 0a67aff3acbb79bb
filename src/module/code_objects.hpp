// The code objects that the functions expose as __code__.
#pragma once

#include "callable/ref.hpp"

namespace modesift {

/// One per function, in the order of `records`.
extern Constant codes[4];

/// Makes the four code objects (-1 with an error set on failure).
int make_code_objects() noexcept;

}  // namespace modesift
