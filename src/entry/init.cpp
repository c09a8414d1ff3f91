// Routine table and library initialisation. Only .Call routines are
// registered, and dynamic lookup is switched off so that R finds them by
// their registered names alone.
#include "entry/routines.h"
#include "platform.h"

#include <R_ext/Rdynload.h>

static const R_CallMethodDef call_entries[] = {
    {"_Pellandro_regimes_pelt_cpp", (DL_FUNC) &_Pellandro_regimes_pelt_cpp, 8},
    {"_Pellandro_regimes_hmm_fb_cpp", (DL_FUNC) &_Pellandro_regimes_hmm_fb_cpp, 3},
    {"_Pellandro_regimes_viterbi_cpp", (DL_FUNC) &_Pellandro_regimes_viterbi_cpp, 3},
    {"_Pellandro_spark_gls_cpp", (DL_FUNC) &_Pellandro_spark_gls_cpp, 9},
    {NULL, NULL, 0}
};

extern "C" void R_init_Pellandro(DllInfo* dll) {
  pellandro_check_platform();
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
