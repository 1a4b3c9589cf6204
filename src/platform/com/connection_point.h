// A connection point that an event source embeds: keeps the advised sinks and fires events to
// them through IDispatch::Invoke. Its reference count is the owner's.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/com.h"

class ConnectionPoint final : public IConnectionPoint {
 public:
  // owner: the container object (borrowed; it embeds this point). iid: the events interface.
  ConnectionPoint(IConnectionPointContainer* owner, const IID& iid) : owner_(owner), iid_(iid) {}
  ~ConnectionPoint() override;

  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  [[nodiscard]] HRESULT GetConnectionInterface(IID* pIID) override;
  [[nodiscard]] HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  // The sink must answer the events interface or IDispatch; else CONNECT_E_CANNOTCONNECT.
  [[nodiscard]] HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  [[nodiscard]] HRESULT Unadvise(DWORD dwCookie) override;  // CONNECT_E_NOCONNECTION for an unknown cookie
  [[nodiscard]] HRESULT EnumConnections(void** ppEnum) override;

  const IID& iid() const { return iid_; }
  // Calls Invoke(dispid, DISPATCH_METHOD, args) on every advised sink, in advise order.
  void fire(DISPID dispid, DISPPARAMS& args);

 private:
  struct Sink {
    DWORD cookie;
    IDispatch* dispatch;  // one reference held
  };
  IConnectionPointContainer* owner_;
  IID iid_;
  std::mutex lock_;
  std::vector<Sink> sinks_;
  DWORD next_cookie_ = 1;
};
