/* libhv: the host's array library, as seen by the loader and its plug-ins.
 *
 * Arrays are opaque two-dimensional (rows x cols) blocks of elements of one
 * class. Text arrays (class HV_CLASS_TEXT) hold bytes, one per element, in a
 * single row. Every other class holds fixed-size numbers, stored column by
 * column in the block that hvGetPr returns.
 *
 * Ownership:
 * - An array made by any hvCreate* function belongs to the caller until it is
 *   handed on (a plug-in hands an output array to the host by storing it in an
 *   output slot); its owner releases it with hvDestroyArray.
 * - Input arrays passed to a plug-in belong to the host; the plug-in only
 *   reads them.
 * - Strings returned by hvArrayToString belong to the library. They stay
 *   valid until the host calls hvReleaseCallStrings, which the loader does
 *   after every hyxFunction call; plug-ins never free them.
 *
 * Failures are values: creation functions return NULL, queries on a NULL
 * array return 0 / NULL. The library is not thread-safe beyond the string
 * registry: the host calls plug-ins from one thread at a time.
 */
#ifndef HOST_HV_H
#define HOST_HV_H

#include <stddef.h>
#include <stdint.h>

#if defined(HV_BUILDING_LIBRARY)
#define HV_API __attribute__((visibility("default")))
#else
#define HV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HvArray HvArray;

/* Class codes. */
enum {
  HV_CLASS_TEXT = 4,
  HV_CLASS_DOUBLE = 6,
  HV_CLASS_INT8 = 8,
  HV_CLASS_UINT8 = 9,
  HV_CLASS_INT16 = 10,
  HV_CLASS_UINT16 = 11,
  HV_CLASS_INT32 = 12,
  HV_CLASS_UINT32 = 13,
  HV_CLASS_INT64 = 14,
  HV_CLASS_UINT64 = 15
};

/* Largest element storage, in bytes, that any array may have. Larger
 * requests (and requests whose byte count overflows) are refused. */
#define HV_MAX_STORAGE_BYTES ((size_t)1 << 40)

/* The plug-in interface version that this host implements and that a plug-in
 * must report through hyxfilerequiredapiversion. */
#define HV_API_VERSION 0x7300000u

/* ---- Functions for plug-ins ---- */

/* A text array as NUL-terminated bytes; NULL when a is NULL or not text.
 * Owned by the library until the next hvReleaseCallStrings. */
HV_API char *hvArrayToString(const HvArray *a);

/* The first element as a double (text bytes count as their byte values);
 * 0 for an empty or NULL array. */
HV_API double hvGetScalar(const HvArray *a);

/* A zero-filled numeric array; NULL for an unknown or text class, a nonzero
 * complexity (only real arrays exist), a byte count that overflows or exceeds
 * HV_MAX_STORAGE_BYTES, or when memory cannot be had. */
HV_API HvArray *hvCreateNumericMatrix_730(size_t rows, size_t cols, int classId,
                                          int complexity);

/* The element storage, for every class; never NULL for a live array (an empty
 * array has a valid, zero-length block). NULL only when a is NULL. Large
 * blocks are 2 MiB-aligned. */
HV_API double *hvGetPr(const HvArray *a);

/* ---- Functions for the host ---- */

/* A 1-by-length text array holding a copy of the bytes (which may include
 * NUL). NULL when memory cannot be had. */
HV_API HvArray *hvCreateText(const char *bytes, size_t length);

/* A 1-by-1 double array. */
HV_API HvArray *hvCreateDoubleScalar(double value);

/* Releases an array and its storage; NULL is ignored. */
HV_API void hvDestroyArray(HvArray *a);

/* Class code, rows and columns of an array; 0 for NULL. */
HV_API int hvGetClassId(const HvArray *a);
HV_API size_t hvGetM(const HvArray *a);
HV_API size_t hvGetN(const HvArray *a);

/* Size in bytes of one element of the class (1 for text); 0 for an unknown
 * class. */
HV_API size_t hvElementSize(int classId);

/* Name of a class code ("uint16", "char" for text, ...); NULL when unknown. */
HV_API const char *hvClassName(int classId);

/* Frees every string handed out by hvArrayToString since the last call. */
HV_API void hvReleaseCallStrings(void);

/* How many strings hvArrayToString has handed out and not yet released. */
HV_API size_t hvPendingCallStrings(void);

/* ---- Exported by a plug-in, under the symbol version node HYX ---- */

/* The entry: one call per command. plhs has room for at least one output;
 * prhs holds nrhs read-only inputs. */
__attribute__((visibility("default"))) void hyxFunction(int nlhs, HvArray *plhs[], int nrhs,
                                                        const HvArray *prhs[]);
/* Reports the plug-in's release code and the interface version it needs. */
__attribute__((visibility("default"))) void hyxfilerequiredapiversion(uint32_t *release,
                                                                      uint32_t *apiVersion);

typedef void (*HyxFunction)(int nlhs, HvArray *plhs[], int nrhs, const HvArray *prhs[]);
typedef void (*HyxRequiredApiVersion)(uint32_t *release, uint32_t *apiVersion);

#ifdef __cplusplus
}
#endif

#endif /* HOST_HV_H */
