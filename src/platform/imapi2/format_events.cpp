// Event arguments of the writers and the firing of their Update events.
#include "platform/imapi2/format_events.h"

#include "platform/com/com_object.h"

// Packs a writer's progress into Automation arguments and sends it to the listeners of a
// connection point. Write progress travels as an object built from a WriteUpdate, which listeners
// query through getters; the create functions return it as IUnknown, the form fire_writer_update
// takes. Erase progress needs no object and goes out as two plain numbers. Both paths fire the
// same dispatch id, so a listener tells them apart by the arguments it gets.
const IID IID_IWriteEngine2EventArgs = {0x4b5a1010, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x10}};
const IID IID_IDiscFormat2DataEventArgs = {0x4b5a1011, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x11}};
const IID IID_IDiscFormat2TrackAtOnceEventArgs = {0x4b5a1012, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x12}};
const IID IID_DDiscFormat2DataEvents = {0x4b5a1013, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x13}};
const IID IID_DDiscFormat2TrackAtOnceEvents = {0x4b5a1014, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x14}};
const IID IID_DDiscFormat2EraseEvents = {0x4b5a1015, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x15}};

namespace {

// Gives the getters one null check, so a missing out pointer yields E_POINTER and nothing is
// written.
[[nodiscard]] HRESULT give(LONG* out, LONG value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// The write-engine part shared by both kinds of arguments.
template <class I>
class EventArgs : public ComObject<I> {
 public:
  // The update is copied, so later changes to the writer's own WriteUpdate don't alter an event
  // already created. The iid is kept by reference and must outlive the object, which the
  // namespace-level constants passed below do.
  EventArgs(const WriteUpdate& u, const IID& iid) : u_(u), iid_(iid) {}
  [[nodiscard]] HRESULT get_StartLba(LONG* v) override { return give(v, u_.start_lba); }
  [[nodiscard]] HRESULT get_SectorCount(LONG* v) override { return give(v, u_.sector_count); }
  [[nodiscard]] HRESULT get_LastReadLba(LONG* v) override { return give(v, u_.last_read_lba); }
  [[nodiscard]] HRESULT get_LastWrittenLba(LONG* v) override { return give(v, u_.last_written_lba); }
  [[nodiscard]] HRESULT get_TotalSystemBuffer(LONG* v) override { return give(v, u_.total_buffer); }
  [[nodiscard]] HRESULT get_UsedSystemBuffer(LONG* v) override { return give(v, u_.used_buffer); }
  [[nodiscard]] HRESULT get_FreeSystemBuffer(LONG* v) override { return give(v, u_.total_buffer - u_.used_buffer); }

 protected:
  // Answers to the shared write-engine interface as well as the derived one, so a listener can
  // read the sector and buffer figures without knowing which writer sent them.
  bool implements(REFIID riid) const override { return riid == IID_IWriteEngine2EventArgs || riid == iid_; }
  WriteUpdate u_;

 private:
  const IID& iid_;
};

class DataEventArgs final : public EventArgs<IDiscFormat2DataEventArgs> {
 public:
  explicit DataEventArgs(const WriteUpdate& u) : EventArgs(u, IID_IDiscFormat2DataEventArgs) {}
  [[nodiscard]] HRESULT get_ElapsedTime(LONG* v) override { return give(v, u_.elapsed); }
  [[nodiscard]] HRESULT get_RemainingTime(LONG* v) override { return give(v, u_.remaining); }
  [[nodiscard]] HRESULT get_TotalTime(LONG* v) override {
    // A negative time counts as unknown and makes the total unknown too: 30 and 90 give 120, but
    // 30 and -1 give -1, not 29.
    return give(v, u_.elapsed >= 0 && u_.remaining >= 0 ? u_.elapsed + u_.remaining : -1);
  }
  // The same action field is cast to a different enum in TaoEventArgs, so the update has to be
  // filled with the values of the event kind it is created for.
  [[nodiscard]] HRESULT get_CurrentAction(IMAPI_FORMAT2_DATA_WRITE_ACTION* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<IMAPI_FORMAT2_DATA_WRITE_ACTION>(u_.action);
    return S_OK;
  }
};

class TaoEventArgs final : public EventArgs<IDiscFormat2TrackAtOnceEventArgs> {
 public:
  explicit TaoEventArgs(const WriteUpdate& u) : EventArgs(u, IID_IDiscFormat2TrackAtOnceEventArgs) {}
  [[nodiscard]] HRESULT get_CurrentTrackNumber(LONG* v) override { return give(v, u_.track_number); }
  [[nodiscard]] HRESULT get_CurrentAction(IMAPI_FORMAT2_TAO_WRITE_ACTION* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<IMAPI_FORMAT2_TAO_WRITE_ACTION>(u_.action);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_ElapsedTime(LONG* v) override { return give(v, u_.elapsed); }
  [[nodiscard]] HRESULT get_RemainingTime(LONG* v) override { return give(v, u_.remaining); }
};

// The variant borrows the pointer: no reference is added here and the callers never clear it. The
// object must therefore stay alive until fire returns, and a VariantClear on it would release a
// reference that was never taken.
VARIANT unknown_variant(IUnknown* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  return v;
}

}  // namespace

IUnknown* data_event_args_create(const WriteUpdate& update) { return new DataEventArgs(update); }
IUnknown* tao_event_args_create(const WriteUpdate& update) { return new TaoEventArgs(update); }

void fire_writer_update(ConnectionPoint& point, IUnknown* object, IUnknown* args) {
  // A listener receives the format object first and the event arguments second.
  VARIANT argv[2] = {unknown_variant(args), unknown_variant(object)};  // reverse order
  DISPPARAMS params{argv, nullptr, 2, 0};
  point.fire(DISPID_IDISCFORMAT2EVENTS_UPDATE, params);
}

void fire_erase_update(ConnectionPoint& point, IUnknown* object, LONG elapsed, LONG total) {
  VARIANT argv[3];
  for (auto& v : argv) VariantInit(&v);
  // Automation stores the last parameter at index 0, so a listener declared as (object, elapsed,
  // total) finds total here. Swapping the two numbers would still pass the type check, as both are
  // VT_I4.
  argv[0].vt = VT_I4, argv[0].lVal = total;
  argv[1].vt = VT_I4, argv[1].lVal = elapsed;
  argv[2] = unknown_variant(object);
  DISPPARAMS params{argv, nullptr, 3, 0};
  point.fire(DISPID_IDISCFORMAT2EVENTS_UPDATE, params);
}
