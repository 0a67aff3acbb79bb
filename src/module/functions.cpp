// The method records: name, calling form, docstring, def line and body.
#include "module/functions.hpp"

#include "analysis/analysis.hpp"
#include "figures/figures.hpp"
#include "module/docstrings.hpp"
#include "module/strings.hpp"

namespace modesift {

namespace {

RefusalTexts refusals[4];

}  // namespace

const Record records[4] = {
    {"kEMD", {"modesift.kEMD", 0}, Form::OneArgument, docstrings::kEMD, 19, {&S.data, nullptr}, kEMD, nullptr,
     &refusals[0]},
    {"kFFT", {"modesift.kFFT", 1}, Form::TwoParameters, docstrings::kFFT, 39, {&S.data, &S.fs}, nullptr, kFFT,
     &refusals[1]},
    {"pEMD", {"modesift.pEMD", 2}, Form::TwoParameters, docstrings::pEMD, 59, {&S.data, &S.FsOrT}, nullptr, pEMD,
     &refusals[2]},
    {"pEMDandFFT", {"modesift.pEMDandFFT", 3}, Form::TwoParameters, docstrings::pEMD, 103, {&S.data, &S.FsOrT},
     nullptr, pEMDandFFT, &refusals[3]},
};

int make_refusal_texts() noexcept {
    for (const Record &record : records) {
        RefusalTexts &texts = *record.refusals;
        const char *name = record.name;
        if (record.form == Form::OneArgument) {
            texts.count_head.reset(PyUnicode_FromFormat("%.200s() takes exactly one argument (", name));
            texts.no_keywords.reset(PyUnicode_FromFormat("%.200s() takes no keyword arguments", name));
            if (!texts.count_head || !texts.no_keywords) return -1;
            continue;
        }
        texts.count_head.reset(PyUnicode_FromFormat("%.200s() takes %.8s %zd positional argument%.1s (", name,
                                                    "exactly", static_cast<Py_ssize_t>(2), "s"));
        texts.not_strings.reset(PyUnicode_FromFormat("%.200s() keywords must be strings", name));
        texts.multiple_head.reset(PyUnicode_FromFormat("%s() got multiple values for keyword argument '", name));
        texts.unexpected_head.reset(PyUnicode_FromFormat("%s() got an unexpected keyword argument '", name));
        if (!texts.count_head || !texts.not_strings || !texts.multiple_head || !texts.unexpected_head) return -1;
    }
    return 0;
}

const Where init_where{"init modesift", 4};

}  // namespace modesift
