// Connection point: sink list and event firing.
#include "platform/com/connection_point.h"

ConnectionPoint::~ConnectionPoint() {
  // Gives back the references that Advise obtained through QueryInterface.
  for (auto& s : sinks_) s.dispatch->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    // The count is the owner's, so a reference to this point keeps the whole container alive.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  owner_->AddRef();
  *ppCPC = owner_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pUnkSink || !pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  void* p = nullptr;
  // Tries the events interface first, then plain IDispatch. Either result is stored as an
  // IDispatch pointer, so iid_ must name an interface derived from IDispatch. The reference the
  // query returned becomes the list's own.
  if (FAILED(pUnkSink->QueryInterface(iid_, &p)) || !p) {
    if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, &p)) || !p) return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard guard(lock_);
  sinks_.push_back({next_cookie_, static_cast<IDispatch*>(p)});
  *pdwCookie = next_cookie_++;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
  IDispatch* gone = nullptr;
  {
    std::lock_guard guard(lock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
      if (it->cookie == dwCookie) {
        gone = it->dispatch;
        sinks_.erase(it);
        break;
      }
  }
  if (!gone) return CONNECT_E_NOCONNECTION;
  // Released outside the lock, because a last Release can run the sink's destructor, which may
  // call back into this object.
  gone->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(void** ppEnum) {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

void ConnectionPoint::fire(DISPID dispid, DISPPARAMS& args) {
  // Sinks are called from a snapshot without the lock, so a handler may call Advise or Unadvise.
  // The extra reference keeps each target alive until its turn; a sink removed meanwhile still
  // gets this event.
  std::vector<IDispatch*> targets;
  {
    std::lock_guard guard(lock_);
    for (auto& s : sinks_) {
      s.dispatch->AddRef();
      targets.push_back(s.dispatch);
    }
  }
  for (IDispatch* d : targets) {
    // An event is a notification: what a sink answers does not change the source's work.
    (void)d->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &args, nullptr, nullptr, nullptr);
    d->Release();
  }
}
