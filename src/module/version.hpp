// The interpreter version test of the load.
#pragma once

namespace modesift {

/// Warns (RuntimeWarning) when the running interpreter is not the one the
/// module was built for; -1 if the warning filters turned that into an error.
int check_interpreter_version() noexcept;

}  // namespace modesift
