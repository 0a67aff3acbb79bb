// The module functions: one record each, the single source of all the load
// derives for them.
#pragma once

#include "callable/record.hpp"

namespace modesift {

/// The records in load order: kEMD, kFFT, pEMD, pEMDandFFT.
struct Records {
    const Record *begin() const noexcept { return first; }
    const Record *end() const noexcept { return last; }
    const Record *first, *last;
};
Records module_functions() noexcept;

/// Makes each function's interned name, local names and code object (-1
/// with an error set on failure).
int make_names_and_code_objects() noexcept;

}  // namespace modesift
