// Pair unpacking: `a, b = value`.
#pragma once

#include <utility>

#include "callable/statements.hpp"

namespace modesift {

/// Splits `value` into exactly two items: an exact tuple or list by position,
/// anything else by iteration, which must then end.
std::pair<Ref, Ref> unpack_pair(Statements &s, Ref value) noexcept;

}  // namespace modesift
