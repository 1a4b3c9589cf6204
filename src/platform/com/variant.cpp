// OLE Automation values: VARIANT lifetime and conversion, SAFEARRAY of VARIANT.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/com.h"

// Creates, copies, converts and destroys VARIANT values and the one-dimensional arrays of VARIANT
// they can hold. A value owns its string, interface reference or array unless VT_BYREF is set, so
// copying duplicates what is owned and clearing releases it; both recurse through nested arrays.
// Conversion reads the source as an integer or a double, then checks the target's range. Results
// are built in a local value and stored last, so a failed VariantCopy or VariantChangeType leaves
// the destination as it was.
void VariantInit(VARIANT* v) {
  if (v) std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference value points at storage owned elsewhere, so nothing is released for it and just
  // the VARIANT itself is reset.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      (void)SafeArrayDestroy(v->parray);  // it always succeeds: it frees what it is given
    } else {
      switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
        case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
        default: break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

// Declared ahead because VariantCopy and copy_array call each other: an array element may itself
// hold an array.
static SAFEARRAY* copy_array(SAFEARRAY* src);

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // The bitwise copy is complete for plain numbers and by-reference values; the branches below
  // duplicate or add a reference to what must be owned. Nothing touches dest until they have
  // succeeded, which also lets dest and src be the same object.
  VARIANT tmp = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      tmp.parray = src->parray ? copy_array(src->parray) : nullptr;
      if (src->parray && !tmp.parray) return E_OUTOFMEMORY;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!tmp.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
      src->pdispVal->AddRef();
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  (void)VariantClear(dest);  // dest was checked: clearing it cannot fail
  *dest = tmp;
  return S_OK;
}

namespace {

enum class Num { Int, Float, Bad };

// Reads a numeric or boolean variant as an integer or a double.
Num read_number(const VARIANT& v, long long& i, double& d) {
  switch (v.vt) {
    case VT_EMPTY: i = 0; return Num::Int;
    case VT_I1: i = v.cVal; return Num::Int;
    case VT_UI1: i = v.bVal; return Num::Int;
    case VT_I2: i = v.iVal; return Num::Int;
    case VT_UI2: i = v.uiVal; return Num::Int;
    case VT_I4: i = v.lVal; return Num::Int;
    case VT_UI4: i = v.ulVal; return Num::Int;
    case VT_INT: i = v.intVal; return Num::Int;
    case VT_UINT: i = v.uintVal; return Num::Int;
    case VT_I8: i = v.llVal; return Num::Int;
    case VT_UI8:
      // Values above the long long range go on as a double, which can round them:
      // 18446744073709551615 becomes 18446744073709551616.
      if (v.ullVal > static_cast<uint64_t>(std::numeric_limits<long long>::max())) {
        d = static_cast<double>(v.ullVal);
        return Num::Float;
      }
      i = static_cast<long long>(v.ullVal);
      return Num::Int;
    case VT_BOOL: i = v.boolVal ? -1 : 0; return Num::Int;
    case VT_R4: d = v.fltVal; return Num::Float;
    case VT_R8: d = v.dblVal; return Num::Float;
    case VT_BSTR: {
      std::string s(bstr_view(v.bstrVal));
      if (s.empty()) return Num::Bad;
      // The whole string must parse, integer first: "42" gives Int 42, while "1e3" stops strtoll
      // at the e and strtod gives Float 1000. An integer too large for long long sets errno and is
      // retried as a double. Text such as "12abc" is Bad.
      errno = 0;
      char* end = nullptr;
      long long n = std::strtoll(s.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0') { i = n; return Num::Int; }
      errno = 0;
      double f = std::strtod(s.c_str(), &end);
      if (errno == 0 && end && *end == '\0') { d = f; return Num::Float; }
      if (s == "True" || s == "true") { i = -1; return Num::Int; }
      if (s == "False" || s == "false") { i = 0; return Num::Int; }
      return Num::Bad;
    }
    default: return Num::Bad;
  }
}

// Rounds half to even, as OLE Automation does for float-to-integer conversion.
double round_even(double d) { return std::nearbyint(d); }

// The lower bound is compared signed and the upper one unsigned, so one template serves types of
// either sign. With an 8-bit unsigned T, -1 fails the first test and 300 the second; out is
// written only on success.
template <class T>
bool fit(long long i, T& out) {
  if (i < static_cast<long long>(std::numeric_limits<T>::min())) return false;
  if (i > 0 && static_cast<unsigned long long>(i) > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(i);
  return true;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  // The same type needs no conversion, and this is how types that read_number rejects, such as
  // arrays and interfaces, still get copied.
  if (vt == src->vt) return VariantCopy(dest, src);
  if (vt == VT_EMPTY) { (void)VariantClear(dest); return S_OK; }  // dest checked: cannot fail
  if (vt == VT_BSTR) {
    long long i = 0;
    double d = 0;
    Num kind = read_number(*src, i, d);
    if (kind == Num::Bad) return DISP_E_TYPEMISMATCH;
    char buf[64];
    if (src->vt == VT_BOOL) std::snprintf(buf, sizeof buf, "%s", src->boolVal ? "True" : "False");
    else if (kind == Num::Int) std::snprintf(buf, sizeof buf, "%lld", i);
    else std::snprintf(buf, sizeof buf, "%.15g", d);
    out.bstrVal = SysAllocString(buf);
    if (!out.bstrVal) return E_OUTOFMEMORY;
    (void)VariantClear(dest);  // dest was checked: clearing it cannot fail
    *dest = out;
    return S_OK;
  }
  long long i = 0;
  double d = 0;
  Num kind = read_number(*src, i, d);
  if (kind == Num::Bad) return DISP_E_TYPEMISMATCH;
  if (vt == VT_R8 || vt == VT_R4) {
    double value = kind == Num::Int ? static_cast<double>(i) : d;
    if (vt == VT_R8) out.dblVal = value;
    else out.fltVal = static_cast<float>(value);
  } else if (vt == VT_BOOL) {
    out.boolVal = (kind == Num::Int ? i != 0 : d != 0.0) ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    if (kind == Num::Float) {
      double r = round_even(d);
      // Written as a negated range so that NaN, which fails both comparisons, lands here too. The
      // limits stay inside the long long range to keep the later cast defined; VT_UI8 gets a
      // second chance below 2^64, so 1e19 converts to it but overflows VT_I8.
      if (!(r >= -9.2e18 && r <= 9.2e18)) {
        if (vt == VT_UI8 && r >= 0 && r < 1.8446744073709552e19) {
          out.ullVal = static_cast<uint64_t>(r);
          (void)VariantClear(dest);  // dest was checked: clearing it cannot fail
          *dest = out;
          return S_OK;
        }
        return DISP_E_OVERFLOW;
      }
      i = static_cast<long long>(r);
    }
    bool ok = false;
    switch (vt) {
      case VT_I1: ok = fit(i, out.cVal); break;
      case VT_UI1: ok = fit(i, out.bVal); break;
      case VT_I2: ok = fit(i, out.iVal); break;
      case VT_UI2: ok = fit(i, out.uiVal); break;
      case VT_I4: ok = fit(i, out.lVal); break;
      case VT_UI4: ok = fit(i, out.ulVal); break;
      case VT_INT: ok = fit(i, out.intVal); break;
      case VT_UINT: ok = fit(i, out.uintVal); break;
      case VT_I8: out.llVal = i; ok = true; break;
      case VT_UI8: ok = i >= 0; out.ullVal = static_cast<uint64_t>(i); break;
      default: return DISP_E_BADVARTYPE;
    }
    if (!ok) return DISP_E_OVERFLOW;
  }
  (void)VariantClear(dest);  // dest was checked: clearing it cannot fail
  *dest = out;
  return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  if (vt != VT_VARIANT) return nullptr;
  auto* sa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!sa) return nullptr;
  // An empty array still gets room for one element, since calloc of zero bytes may return null and
  // look like a failure. Zeroed elements are VT_EMPTY, ready to be cleared.
  sa->pvData = std::calloc(cElements ? cElements : 1, sizeof(VARIANT));
  if (!sa->pvData) {
    std::free(sa);
    return nullptr;
  }
  sa->cDims = 1;
  sa->cbElements = sizeof(VARIANT);
  sa->rgsabound[0] = {cElements, lLbound};
  sa->vt = vt;
  return sa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  auto* items = static_cast<VARIANT*>(psa->pvData);
  for (ULONG k = 0; k < psa->rgsabound[0].cElements; ++k) (void)VariantClear(&items[k]);  // never null here
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

// Elements not yet reached are still VT_EMPTY, so a half-filled copy can be destroyed when one
// element fails.
static SAFEARRAY* copy_array(SAFEARRAY* src) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, src->rgsabound[0].lLbound, src->rgsabound[0].cElements);
  if (!sa) return nullptr;
  auto* from = static_cast<VARIANT*>(src->pvData);
  auto* to = static_cast<VARIANT*>(sa->pvData);
  for (ULONG k = 0; k < src->rgsabound[0].cElements; ++k)
    if (FAILED(VariantCopy(&to[k], &from[k]))) {
      (void)SafeArrayDestroy(sa);  // it always succeeds: it frees what it is given
      return nullptr;
    }
  return sa;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// Three elements from 0 give 2; an empty array gives one below its lower bound, so a loop from
// lower to upper bound runs zero times.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = psa->rgsabound[0].lLbound + static_cast<LONG>(psa->rgsabound[0].cElements) - 1;
  return S_OK;
}

static VARIANT* element_at(SAFEARRAY* psa, const LONG* idx) {
  if (!psa || !idx) return nullptr;
  // Subtracting in 64 bits keeps extreme bounds from wrapping. With a lower bound of 1, index 3
  // gives offset 2 and index 0 gives -1, which is rejected.
  long long k = static_cast<long long>(*idx) - psa->rgsabound[0].lLbound;
  if (k < 0 || k >= psa->rgsabound[0].cElements) return nullptr;
  return static_cast<VARIANT*>(psa->pvData) + k;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  VARIANT* item = element_at(psa, rgIndices);
  if (!item) return DISP_E_BADINDEX;
  auto* out = static_cast<VARIANT*>(pv);
  // Whatever out held is overwritten, not released, so the caller may pass uninitialised storage
  // and must clear the copy it gets.
  VariantInit(out);
  return VariantCopy(out, item);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv) {
  VARIANT* item = element_at(psa, rgIndices);
  if (!item) return DISP_E_BADINDEX;
  return VariantCopy(item, static_cast<const VARIANT*>(pv));
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (!psa || psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}
