// COM stand-in: apartments, class table, BSTR, VARIANT conversion, SAFEARRAY, connection points.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"

// Runs the COM calls against small hand-made objects and checks result codes, reference counts and
// ownership. Thing lives on the heap and deletes itself, so its live count exposes a lost or extra
// reference; Source and Sink live on the test's stack and only count. Where a call must write an
// output, the variable often starts with a value the call would not give, so an untouched output
// shows.
TEST(Apartment, ResultsPerThread) {
  // Apartment state belongs to a thread, so a new one starts uninitialised whatever the other
  // tests did on theirs.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The extra flag does not change the apartment kind, so this is a repeat and gives S_FALSE,
    // which still counts as a success to be balanced.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Two of the three calls succeeded, so two calls undo them; the refused mode change adds
    // nothing to the count.
    CoUninitialize();
    EXPECT_TRUE(co_thread_initialized());
    CoUninitialize();
    EXPECT_FALSE(co_thread_initialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // a fresh start may change mode
    CoUninitialize();
  }).join();
}

namespace {
const CLSID kTestClass = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Thing final : IUnknown {
  static inline int alive = 0;
  ComRefCount refs;
  Thing() { ++alive; }
  ~Thing() override { --alive; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs.add(); }
  ULONG Release() override {
    ULONG n = refs.drop();
    if (n == 0) delete this;
    return n;
  }
};

// The new object holds one reference. A successful query makes it two and Release leaves one for
// the caller; after a failed query Release drops it to zero and deletes the object.
HRESULT make_thing(REFIID riid, void** ppv) {
  auto* t = new Thing;
  HRESULT hr = t->QueryInterface(riid, ppv);
  t->Release();
  return hr;
}
}  // namespace

TEST(CoCreateInstance, ClassTableAndErrors) {
  co_register_class(kTestClass, make_thing);
  void* p = reinterpret_cast<void*>(1);
  // Has to run before CoInitializeEx below, since it expects an uninitialised thread.
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ComPtr<IUnknown> obj;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.put_void()), S_OK);
  EXPECT_EQ(Thing::alive, 1);
  obj.reset();
  EXPECT_EQ(Thing::alive, 0);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IStream, &p), E_NOINTERFACE);
  EXPECT_EQ(Thing::alive, 0);  // a failed query frees the new object
  const CLSID unknown = {9, 9, 9, {9}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST(Bstr, LengthAndNull) {
  BSTR s = SysAllocString("Kestrila é");
  // The length counts UTF-8 bytes, not characters: nine ASCII characters plus two bytes for the
  // accented letter make 11.
  EXPECT_EQ(SysStringLen(s), 11u);
  EXPECT_EQ(bstr_view(s), "Kestrila é");
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(bstr_view(nullptr), "");
}

TEST(VariantChangeType, Conversions) {
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString("1385");
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), S_OK);
  EXPECT_EQ(dst.vt, VT_I4);
  EXPECT_EQ(dst.lVal, 1385);
  // The string must be freed before vt and the union are overwritten, or it would leak. The number
  // types further down own nothing and are overwritten directly.
  ASSERT_EQ(S_OK, VariantClear(&src));
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString("fast");
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(dst.lVal, 1385);  // untouched on failure
  ASSERT_EQ(S_OK, VariantClear(&src));
  src.vt = VT_UI8;
  // Above 2147483647, the largest value VT_I4 holds.
  src.ullVal = 5000000000ull;
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_OVERFLOW);
  src.vt = VT_R8;
  src.dblVal = 2.5;
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), S_OK);
  EXPECT_EQ(dst.lVal, 2);  // banker's rounding
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
  EXPECT_EQ(bstr_view(dst.bstrVal), "2.5");
  // dst owns a string since the last conversion, so it needs clearing as well.
  EXPECT_EQ(S_OK, VariantClear(&dst));
}

TEST(SafeArray, VariantVector) {
  // Three elements from lower bound 0 give the indexes 0 to 2, so index 3 below is the first one
  // refused.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  ASSERT_NE(sa, nullptr);
  LONG lb = -1, ub = -1;
  ASSERT_EQ(S_OK, SafeArrayGetLBound(sa, 1, &lb));
  ASSERT_EQ(S_OK, SafeArrayGetUBound(sa, 1, &ub));
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(ub, 2);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString("E:\\");
  LONG i = 1;
  // The array stores its own copy of the string: v is cleared next and the element still reads
  // back. SafeArrayGetElement hands out a further copy, which v must free again.
  ASSERT_EQ(SafeArrayPutElement(sa, &i, &v), S_OK);
  ASSERT_EQ(S_OK, VariantClear(&v));
  ASSERT_EQ(SafeArrayGetElement(sa, &i, &v), S_OK);
  EXPECT_EQ(bstr_view(v.bstrVal), "E:\\");
  ASSERT_EQ(S_OK, VariantClear(&v));
  i = 3;
  EXPECT_EQ(SafeArrayGetElement(sa, &i, &v), DISP_E_BADINDEX);
  EXPECT_EQ(S_OK, SafeArrayDestroy(sa));  // frees the BSTR inside (checked by the sanitizer build)
}

namespace {
const IID kEvents = {0xAABBCCDD, 1, 1, {0}};

struct Source final : IConnectionPointContainer {
  ComRefCount refs;
  ConnectionPoint point{this, kEvents};
  HRESULT QueryInterface(REFIID, void** ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
  ULONG AddRef() override { return refs.add(); }
  ULONG Release() override { return refs.drop(); }
  HRESULT EnumConnectionPoints(void**) override { return E_NOTIMPL; }
  // The caller gets its own reference to the point and gives it back with Release at the end of
  // the test.
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
    if (!(riid == kEvents)) return CONNECT_E_NOCONNECTION;
    *cp = &point;
    point.AddRef();
    return S_OK;
  }
};

struct Sink final : IDispatch {
  ComRefCount refs;
  int calls = 0;
  DISPID last = 0;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The sink answers to the events IID as well as to IDispatch, because Advise conventionally
    // asks for the connection's own interface.
    if (riid == IID_IDispatch || riid == kEvents) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs.add(); }
  ULONG Release() override { return refs.drop(); }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, const char**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++calls;
    last = id;
    return S_OK;
  }
};
}  // namespace

TEST(ConnectionPoint, AdviseFireUnadvise) {
  Source source;
  Sink sink;
  IConnectionPoint* cp = nullptr;
  ASSERT_EQ(source.FindConnectionPoint(kEvents, &cp), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
  DISPPARAMS none{};
  source.point.fire(512, none);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.last, 512);
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
  EXPECT_EQ(cp->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  // Fired once more with no sink connected: the call count must stay at 1.
  source.point.fire(512, none);
  EXPECT_EQ(sink.calls, 1);
  cp->Release();
}
