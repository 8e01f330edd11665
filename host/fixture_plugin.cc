// A plug-in for the loader's tests, built in three variants:
//   FIXTURE_ECHO         a valid plug-in: returns a copy of its last input
//                        (texts and doubles), nothing when it has none;
//   FIXTURE_OLD_VERSION  reports interface version 0x7200000;
//   FIXTURE_NO_ENTRY     has no hyxFunction.

#include <cstring>

#include "host/hv.h"

#if !defined(FIXTURE_NO_ENTRY)
extern "C" void hyxFunction(int, HvArray* plhs[], int nrhs, const HvArray* prhs[]) {
  if (nrhs == 0) return;
  const HvArray* last = prhs[nrhs - 1];
  if (const char* text = hvArrayToString(last)) {
    plhs[0] = hvCreateText(text, hvGetN(last));
  } else {
    plhs[0] = hvCreateDoubleScalar(hvGetScalar(last));
  }
}
#endif

extern "C" void hyxfilerequiredapiversion(uint32_t* release, uint32_t* apiVersion) {
  *release = 1;
#if defined(FIXTURE_OLD_VERSION)
  *apiVersion = 0x7200000;
#else
  *apiVersion = 0x7300000;
#endif
}
