// COM basics: GUIDs, task memory, BSTR, apartments and the creatable-class table.
#include "platform/com/com.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// Call it right after the failure, before another call can overwrite errno. An errno of 0 comes
// out as S_OK.
HRESULT hresult_from_errno() { return HRESULT_FROM_WIN32(errno); }

// malloc(0) may return null; asking for one byte keeps null to mean failure only.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

// A BSTR points just past a 32-bit byte count; the text is always terminated.
BSTR SysAllocStringLen(const char* text, UINT bytes) {
  // Count, text and terminator share one block: 3 bytes of text take 4 + 3 + 1 = 8.
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + 1));
  if (!block) return nullptr;
  uint32_t len = bytes;
  std::memcpy(block, &len, sizeof len);
  char* s = block + sizeof(uint32_t);
  // A null text gives a zero-filled string of the asked length for the caller to fill in.
  if (text) std::memcpy(s, text, bytes);
  else std::memset(s, 0, bytes);
  s[bytes] = '\0';
  return s;
}

BSTR SysAllocString(const char* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::strlen(text)));
}

void SysFreeString(BSTR s) {
  // Steps back over the count to the address malloc returned.
  if (s) std::free(s - sizeof(uint32_t));
}

UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  uint32_t len;
  // Reads the stored count, so zero bytes inside the text do not shorten the result.
  std::memcpy(&len, s - sizeof(uint32_t), sizeof len);
  return len;
}

namespace {

struct Apartment {
  int count = 0;
  DWORD mode = 0;
};
thread_local Apartment t_apartment;

struct ClassEntry {
  CLSID clsid;
  ComClassFactory factory;
};
std::mutex g_class_lock;
// Being a function-local static, the table exists by its first use, even during another file's
// static initialization. Callers hold g_class_lock.
std::vector<ClassEntry>& class_table() {
  static std::vector<ClassEntry> table;
  return table;
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coinit) {
  // Only the apartment bit counts: 0x6 and 0x2 are the same mode.
  DWORD mode = coinit & COINIT_APARTMENTTHREADED;
  if (t_apartment.count == 0) {
    t_apartment.mode = mode;
    t_apartment.count = 1;
    return S_OK;
  }
  if (t_apartment.mode != mode) return RPC_E_CHANGED_MODE;
  ++t_apartment.count;
  return S_FALSE;
}

void CoUninitialize() {
  // Surplus calls are ignored, so the count cannot wrap. Once it is 0, the next CoInitializeEx may
  // choose another mode.
  if (t_apartment.count > 0) --t_apartment.count;
}

bool co_thread_initialized() { return t_apartment.count > 0; }

void co_register_class(REFCLSID clsid, ComClassFactory factory) {
  std::lock_guard lock(g_class_lock);
  for (auto& e : class_table())
    if (e.clsid == clsid) {
      // Registering a class again replaces its factory, so the table keeps one entry per CLSID.
      e.factory = factory;
      return;
    }
  class_table().push_back({clsid, factory});
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!co_thread_initialized()) return CO_E_NOTINITIALIZED;
  ComClassFactory factory = nullptr;
  {
    // The lock covers only the lookup. The factory runs after it is released and may therefore
    // register or create classes itself without deadlocking on this non-recursive mutex.
    std::lock_guard lock(g_class_lock);
    for (auto& e : class_table())
      if (e.clsid == clsid) factory = e.factory;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory(riid, ppv);
}
