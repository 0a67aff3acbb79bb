// The method records: name, calling form, docstring, def line and body.
#include "module/functions.hpp"

#include "analysis/analysis.hpp"
#include "figures/figures.hpp"
#include "module/docstrings.hpp"
#include "module/strings.hpp"

namespace modesift {

const Record records[4] = {
    {"kEMD", {"modesift.kEMD", 0}, Form::OneArgument, docstrings::kEMD, 19, {&S.data, nullptr}, kEMD, nullptr},
    {"kFFT", {"modesift.kFFT", 1}, Form::TwoParameters, docstrings::kFFT, 39, {&S.data, &S.fs}, nullptr, kFFT},
    {"pEMD", {"modesift.pEMD", 2}, Form::TwoParameters, docstrings::pEMD, 59, {&S.data, &S.FsOrT}, nullptr, pEMD},
    {"pEMDandFFT", {"modesift.pEMDandFFT", 3}, Form::TwoParameters, docstrings::pEMD, 103, {&S.data, &S.FsOrT},
     nullptr, pEMDandFFT},
};

const Where init_where{"init modesift", 4};

}  // namespace modesift
