// Reference counting, QueryInterface and creation shared by the stand-in's COM objects.
#pragma once

#include "platform/com/com_ptr.h"

// An object implementing one interface I (which derives from IUnknown).
template <class I>
class Imapi2Object : public I {
 public:
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IUnknown || riid == interface_id())) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<I*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    ULONG n = refs_.drop();
    if (!n) delete this;
    return n;
  }

 protected:
  virtual const IID& interface_id() const = 0;

 private:
  ComRefCount refs_;
};

// A class factory for co_register_class: makes a T and queries it for riid (the creator's
// reference is dropped, so a failed query frees it).
template <class T, class I>
[[nodiscard]] HRESULT imapi2_create(REFIID riid, void** ppv) {
  I* object = new T();
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}
