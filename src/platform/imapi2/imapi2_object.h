// Reference counting, QueryInterface and creation shared by the stand-in's COM objects.
#pragma once

#include "platform/com/com_object.h"

// An object implementing one interface I (which derives from IUnknown).
template <class I>
class Imapi2Object : public ComObject<I> {
 protected:
  virtual const IID& interface_id() const = 0;
  bool implements(REFIID riid) const override { return riid == interface_id(); }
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
