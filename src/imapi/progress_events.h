// The one event sink of the system: an IDispatch advised on an IMAPI2 writer's events that turns
// each Update (dispatch id 512) into a progress report of the job context and, for the data and
// track-at-once writers, passes a cancel on to the writer once; on a file-system image it reports
// the import of the previous session (UpdateImport) and passes a cancel on to the import.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/job_context.h"
#include "platform/com/com.h"

enum EventSinkKind : int { EVENTS_DATA_WRITER = 0, EVENTS_ERASER = 1, EVENTS_TRACK_AT_ONCE = 2, EVENTS_IMPORT = 3 };

class EventSink;

// Advises a new sink on the writer's events. Returns the sink (to be passed to
// unadvise_progress_events), or null only when it cannot be allocated; when advising fails the
// warning "Progress events unavailable (0x%08lX); continuing without them." is logged and the
// sink is returned unadvised.
EventSink* advise_progress_events(IUnknown* writer, int kind, const JobContext* ctx);
// The track numbers shown in track-at-once texts; also allows the next cancel call. With
// disc_sectors > 0 the percentage and remaining time cover the whole disc, of which the tracks
// before this one hold sectors_before.
void set_event_track(EventSink* sink, int track, int track_count, uint64_t sectors_before = 0,
                     uint64_t disc_sectors = 0);
// Unadvises (when advised) and drops the job's reference. Null does nothing.
void unadvise_progress_events(EventSink* sink);

// The sink object itself (exposed for the event arithmetic tests).
class EventSink final : public IDispatch {
 public:
  EventSink(int kind, const JobContext* ctx);
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++ref_count_; }
  ULONG Release() override;
  [[nodiscard]] HRESULT GetTypeInfoCount(UINT* count) override;
  [[nodiscard]] HRESULT GetTypeInfo(UINT, LCID, void** info) override;
  [[nodiscard]] HRESULT GetIDsOfNames(REFIID, const char**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

  int kind;
  const IID* events_iid;
  const JobContext* context;
  IConnectionPoint* connection_point = nullptr;
  uint32_t cookie = 0;
  int track = 0;
  int track_count = 0;
  uint64_t sectors_before = 0;
  uint64_t disc_sectors = 0;
  int cancel_sent = 0;

 private:
  void data_update(IUnknown* object, IUnknown* args);
  void track_update(IUnknown* object, IUnknown* args);
  void erase_update(const VARIANT& elapsed, const VARIANT& total);
  void import_update(IUnknown* object, const VARIANT& folders, const VARIANT& files);
  std::atomic<int32_t> ref_count_{1};
};
