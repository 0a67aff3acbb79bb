// Process-wide state: one copy per process, made by the load sequence.
#pragma once

#include <cstdint>

#include "callable/ref.hpp"

namespace modesift {

/// What a load records and holds. Only one interpreter may ever use it.
struct Process {
    std::int64_t interpreter = -1;  // -1 until the first create step
    Constant module;                // held from the exec step on; emptied by a failed load
    Constant ns;                    // the module's dict: globals of every body
    Constant builtins;              // fallback of the module-level name lookup
};

/// Small constants shared by the bodies.
struct Constants {
    Constant empty_tuple, empty_bytes, empty_str;
    Constant zero, one, two;
    Constant pair00, pair01;  // (0, 0) and (0, 1): cells of the spectrum grid
    Constant label_keyword, block_keyword;  // ("label",) and ("block",): keyword names of a call
};

extern Process process;
extern Constants constants;

/// The empty tuple, bytes and str (-1 with an error set on failure).
int make_empty_values() noexcept;
/// The integers 0, 1 and 2.
int make_integers() noexcept;
/// The index pairs (0, 0) and (0, 1), and the keyword-name tuples.
int make_index_pairs() noexcept;

}  // namespace modesift
