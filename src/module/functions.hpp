// The method records of the four module functions.
#pragma once

#include "callable/record.hpp"

namespace modesift {

/// In load order: kEMD, kFFT, pEMD, pEMDandFFT.
extern const Record records[4];

/// Traceback entries of the load sequence.
extern const Where init_where;

}  // namespace modesift
