// Update events of the stand-in's writers: the event-argument objects (a snapshot of one moment of
// a write) and firing Update (dispatch id 512) on a writer's connection point.
#pragma once

#include <cstdint>

#include "platform/com/connection_point.h"
#include "platform/imapi2/imapi2_object.h"
#include "platform/imapi2/imapi2_writers.h"

// One moment of a write; times in seconds, -1 when unknown.
struct WriteUpdate {
  uint32_t action = 0;           // IMAPI_FORMAT2_DATA_WRITE_ACTION or IMAPI_FORMAT2_TAO_WRITE_ACTION
  LONG start_lba = 0;
  LONG sector_count = 0;
  LONG last_read_lba = 0;
  LONG last_written_lba = 0;
  LONG total_buffer = 0;         // drive buffer, bytes
  LONG used_buffer = 0;
  LONG elapsed = -1;
  LONG remaining = -1;
  LONG track_number = 0;         // track-at-once only
};

// New event arguments (reference count 1) answering IDiscFormat2DataEventArgs or
// IDiscFormat2TrackAtOnceEventArgs (and IWriteEngine2EventArgs).
IUnknown* data_event_args_create(const WriteUpdate& update);
IUnknown* tao_event_args_create(const WriteUpdate& update);

// Update(object, progress) to every sink of point; both arguments travel as VT_UNKNOWN.
void fire_writer_update(ConnectionPoint& point, IUnknown* object, IUnknown* args);
// The eraser's Update(object, elapsed seconds, expected total seconds).
void fire_erase_update(ConnectionPoint& point, IUnknown* object, LONG elapsed, LONG total);

// A writer object: its interface I, and one connection point for its events interface.
template <class I>
class EventSourceObject : public Imapi2Object<I>, public IConnectionPointContainer {
  using Base = Imapi2Object<I>;

 public:
  explicit EventSourceObject(const IID& events_iid) : point_(this, events_iid) {}
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IConnectionPointContainer) {
      AddRef();
      *ppv = static_cast<IConnectionPointContainer*>(this);
      return S_OK;
    }
    return Base::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }
  [[nodiscard]] HRESULT EnumConnectionPoints(void** e) override {
    if (e) *e = nullptr;
    return E_NOTIMPL;
  }
  [[nodiscard]] HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
    if (!cp) return E_POINTER;
    *cp = nullptr;
    if (!(riid == point_.iid())) return CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *cp = &point_;
    return S_OK;
  }

 protected:
  IUnknown* self() { return static_cast<I*>(this); }
  ConnectionPoint point_;
};
