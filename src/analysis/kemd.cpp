// kEMD: hands the signal to a new PyEMD decomposer and returns what it makes.
#include "analysis/analysis.hpp"

namespace modesift {

Ref kEMD(Frame &f, PyObject *data) noexcept {
    // emd = EMD()
    Ref emd = f.at(35).call(f.global(names.EMD));
    // imf = emd(data)
    Ref imf = f.at(36).call(emd, data);
    return imf;
}

}  // namespace modesift
