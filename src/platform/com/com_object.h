// Reference counting and QueryInterface for an object implemented here that exposes one
// interface I and its bases. It starts with one reference, owned by its creator; the last
// Release deletes it.
#pragma once

#include "platform/com/com_ptr.h"

template <class I>
class ComObject : public I {
 public:
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IUnknown || implements(riid))) return E_NOINTERFACE;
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
  // Whether riid names I or one of its bases other than IUnknown.
  virtual bool implements(REFIID riid) const = 0;

 private:
  ComRefCount refs_;
};
