// The method records of the four module functions.
#pragma once

#include "callable/record.hpp"

namespace modesift {

/// In load order: kEMD, kFFT, pEMD, pEMDandFFT.
extern const Record records[4];

/// Makes every function's refusal messages (-1 with an error set on failure).
int make_refusal_texts() noexcept;

/// Traceback entries of the load sequence.
extern const Where init_where;

}  // namespace modesift
