// kEMD: hands the signal to a new PyEMD decomposer and returns what it makes.
#include "analysis/analysis.hpp"
#include "tables/tables.hpp"

namespace modesift {

namespace {

// The module-level names the body reads, and the places that read them.
namespace name {
constexpr char EMD[] = "EMD";
}
GlobalSite &EMD_at_35 = Global<name::EMD, 35>::site;

}  // namespace

Ref kEMD(Statements &s, PyObject *data) noexcept {
    // emd = EMD()
    Ref emd = s.at(35).call(s.global(EMD_at_35));
    // imf = emd(data)
    Ref imf = s.at(36).call(emd, data);
    return imf;
}

}  // namespace modesift
