// COM and OLE Automation basics: HRESULT codes, GUIDs, IUnknown, streams, IDispatch with
// VARIANT/BSTR/SAFEARRAY, connection points, apartments and CoCreateInstance over a class table.
// Windows-compatible in names, values and behaviour; all text is UTF-8.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LCID = uint32_t;
using DISPID = int32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT make_hresult(uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = make_hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = make_hresult(0x80004002);
constexpr HRESULT E_POINTER = make_hresult(0x80004003);
constexpr HRESULT E_ABORT = make_hresult(0x80004004);
constexpr HRESULT E_FAIL = make_hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = make_hresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = make_hresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = make_hresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = make_hresult(0x80070057);
constexpr HRESULT STG_E_INVALIDFUNCTION = make_hresult(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = make_hresult(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = make_hresult(0x80030005);
constexpr HRESULT STG_E_WRITEFAULT = make_hresult(0x8003001D);
constexpr HRESULT STG_E_READFAULT = make_hresult(0x8003001E);
constexpr HRESULT RPC_E_CHANGED_MODE = make_hresult(0x80010106);
constexpr HRESULT CO_E_NOTINITIALIZED = make_hresult(0x800401F0);
constexpr HRESULT REGDB_E_CLASSNOTREG = make_hresult(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = make_hresult(0x80040110);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = make_hresult(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = make_hresult(0x80020005);
constexpr HRESULT DISP_E_BADVARTYPE = make_hresult(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = make_hresult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = make_hresult(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = make_hresult(0x8002000E);
constexpr HRESULT CONNECT_E_NOCONNECTION = make_hresult(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = make_hresult(0x80040202);

// The errno values whose 0x80070000 | errno is a COM code of another meaning (EIO would read as
// E_ACCESSDENIED, EFAULT as E_OUTOFMEMORY, EUSERS as E_INVALIDARG), each with the Windows error
// code of its own meaning (I/O device error, invalid address, too many connections) it takes.
struct ErrnoAlias {
  long errno_value;
  long win32_code;
};
inline constexpr ErrnoAlias ERRNO_ALIASES[] = {{EIO, 1117}, {EFAULT, 487}, {EUSERS, 1395}};

// Win32 error code (or errno here) to HRESULT: 0 and negative values pass unchanged, an aliased
// errno becomes its Windows code, anything else becomes 0x80070000 | (code & 0xFFFF).
constexpr HRESULT HRESULT_FROM_WIN32(long code) {
  for (const ErrnoAlias& alias : ERRNO_ALIASES)
    if (code == alias.errno_value) code = alias.win32_code;
  return code <= 0 ? static_cast<HRESULT>(code)
                   : make_hresult(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu));
}
// The errno a 0x8007xxxx HRESULT carries (aliases undone); 0 for any other HRESULT.
constexpr int errno_of_hresult(HRESULT hr) {
  const uint32_t u = static_cast<uint32_t>(hr);
  if ((u & 0xFFFF0000u) != 0x80070000u) return 0;
  const long code = static_cast<long>(u & 0xFFFFu);
  for (const ErrnoAlias& alias : ERRNO_ALIASES)
    if (code == alias.win32_code) return static_cast<int>(alias.errno_value);
  return static_cast<int>(code);
}
// The HRESULT of the calling thread's current errno.
[[nodiscard]] HRESULT hresult_from_errno();

// ---- GUIDs ----
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

extern const IID IID_NULL;
extern const IID IID_IUnknown;
extern const IID IID_ISequentialStream;
extern const IID IID_IStream;
extern const IID IID_IDispatch;
extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;

// ---- IUnknown and streams ----
struct IUnknown {
  [[nodiscard]] virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct ISequentialStream : IUnknown {
  [[nodiscard]] virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  [[nodiscard]] virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct STATSTG {
  char* pwcsName;  // allocated with CoTaskMemAlloc when returned; null with STATFLAG_NONAME
  DWORD type;
  uint64_t cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct IStream : ISequentialStream {
  [[nodiscard]] virtual HRESULT Seek(int64_t dlibMove, DWORD dwOrigin, uint64_t* plibNewPosition) = 0;
  [[nodiscard]] virtual HRESULT SetSize(uint64_t libNewSize) = 0;
  [[nodiscard]] virtual HRESULT CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) = 0;
  [[nodiscard]] virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  [[nodiscard]] virtual HRESULT Revert() = 0;
  [[nodiscard]] virtual HRESULT LockRegion(uint64_t libOffset, uint64_t cb, DWORD dwLockType) = 0;
  [[nodiscard]] virtual HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, DWORD dwLockType) = 0;
  [[nodiscard]] virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  [[nodiscard]] virtual HRESULT Clone(IStream** ppstm) = 0;
};

void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);

// ---- BSTR: length-prefixed UTF-8, terminated; null is the empty string ----
using BSTR = char*;
BSTR SysAllocString(const char* text);
BSTR SysAllocStringLen(const char* text, UINT bytes);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);  // bytes, not counting the terminator
inline std::string_view bstr_view(BSTR s) { return s ? std::string_view(s, SysStringLen(s)) : std::string_view(); }

// ---- VARIANT and SAFEARRAY ----
enum VARENUM : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_BSTR = 8,
  VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
  VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22,
  VT_UINT = 23, VT_ARRAY = 0x2000, VT_BYREF = 0x4000
};

struct IDispatch;
struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1, wReserved2, wReserved3;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    LONG lVal;
    ULONG ulVal;
    int64_t llVal;
    uint64_t ullVal;
    int intVal;
    unsigned int uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    VARIANT* pvarVal;
  };
};

void VariantInit(VARIANT* v);
[[nodiscard]] HRESULT VariantClear(VARIANT* v);                       // frees what the variant owns
[[nodiscard]] HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);  // deep copy (BSTR, arrays, references)
// Converts src to type vt (VT_I2/I4/I8/UI*/INT/UINT/R4/R8/BOOL/BSTR/EMPTY). Out-of-range numbers
// give DISP_E_OVERFLOW, unparsable text DISP_E_TYPEMISMATCH; dest is untouched on failure.
[[nodiscard]] HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
  VARTYPE vt;  // element type; only VT_VARIANT arrays are made by this platform
};
// A one-dimensional array of VARIANTs (vt must be VT_VARIANT), all elements VT_EMPTY.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
[[nodiscard]] HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // clears every element, then frees
[[nodiscard]] HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
[[nodiscard]] HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
[[nodiscard]] HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);        // copies out
[[nodiscard]] HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv);  // copies in
[[nodiscard]] HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
[[nodiscard]] HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// ---- IDispatch ----
struct DISPPARAMS {
  VARIANT* rgvarg;  // arguments in reverse order, as on Windows
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};
struct EXCEPINFO;
constexpr uint16_t DISPATCH_METHOD = 1;

struct IDispatch : IUnknown {
  [[nodiscard]] virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  [[nodiscard]] virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, void** ppTInfo) = 0;
  [[nodiscard]] virtual HRESULT GetIDsOfNames(REFIID riid, const char** rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  [[nodiscard]] virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;
};

// ---- Connection points ----
struct IConnectionPointContainer;
struct IConnectionPoint : IUnknown {
  [[nodiscard]] virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
  [[nodiscard]] virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  [[nodiscard]] virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  [[nodiscard]] virtual HRESULT Unadvise(DWORD dwCookie) = 0;
  [[nodiscard]] virtual HRESULT EnumConnections(void** ppEnum) = 0;
};
struct IConnectionPointContainer : IUnknown {
  [[nodiscard]] virtual HRESULT EnumConnectionPoints(void** ppEnum) = 0;
  [[nodiscard]] virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

// ---- Apartments and object creation ----
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// Per thread: the first call gives S_OK, further calls in the same mode S_FALSE (each needs a
// CoUninitialize), a call in the other mode RPC_E_CHANGED_MODE (and needs none).
[[nodiscard]] HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();
bool co_thread_initialized();

// A creatable class: makes a new object and queries it for riid (the object's own reference is
// dropped, so a failed query frees it).
using ComClassFactory = HRESULT (*)(REFIID riid, void** ppv);
void co_register_class(REFCLSID clsid, ComClassFactory factory);
// REGDB_E_CLASSNOTREG for an unknown class, CLASS_E_NOAGGREGATION with an outer object,
// CO_E_NOTINITIALIZED on a thread without CoInitializeEx.
[[nodiscard]] HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
