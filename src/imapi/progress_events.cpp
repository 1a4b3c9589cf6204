// Progress events: the sink's IDispatch and the mapping of each writer's Update to a report.
#include "imapi/progress_events.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/imapi2_writers.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "platform/os/text.h"

namespace {

// The object of a VT_DISPATCH / VT_UNKNOWN variant (or one by reference); null for anything else.
IUnknown* object_of(const VARIANT& v) {
  // The pointer returned is borrowed: no reference is added, so callers use it only while the
  // event's arguments live. In the by-reference cases the variant's union holds the address of an
  // interface pointer, which is why pvarVal is recast, and a null address is caught before it is
  // followed.
  switch (v.vt) {
    case VT_DISPATCH: return v.pdispVal;
    case VT_UNKNOWN: return v.punkVal;
    case VT_BYREF | VT_DISPATCH:
    case VT_BYREF | VT_UNKNOWN: return v.pvarVal ? *reinterpret_cast<IUnknown**>(v.pvarVal) : nullptr;
    default: return nullptr;
  }
}

// Calls one LONG getter through its member pointer. The fallback is put back on failure because a
// failing getter may already have written to value.
template <class Args, class Getter>
LONG read(Args* args, Getter getter, LONG fallback) {
  LONG value = fallback;
  if (FAILED((args->*getter)(&value))) value = fallback;
  return value;
}

// Lets VariantChangeType coerce whatever numeric type the event carries. When it cannot, ok is
// false and the result is 0, so callers that go on regardless work with zero.
int32_t to_i4(const VARIANT& v, bool& ok) {
  VARIANT out;
  VariantInit(&out);
  ok = SUCCEEDED(VariantChangeType(&out, &v, 0, VT_I4));
  int32_t value = ok ? out.lVal : 0;
  (void)VariantClear(&out);  // a VT_I4 or empty variant owns nothing, clearing it cannot fail
  return value;
}

}  // namespace

EventSink::EventSink(int kind_, const JobContext* ctx) : kind(kind_), context(ctx) {
  // The interface chosen here is both the one QueryInterface answers to and the connection point
  // advise_progress_events looks for. Any kind not tested falls to the data writer's events.
  events_iid = kind == EVENTS_ERASER ? &IID_DDiscFormat2EraseEvents
               : kind == EVENTS_TRACK_AT_ONCE ? &IID_DDiscFormat2TrackAtOnceEvents
               : kind == EVENTS_IMPORT        ? &IID_DFileSystemImageImportEvents
                                              : &IID_DDiscFormat2DataEvents;
}

HRESULT EventSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The event interfaces are dispatch-only, so the plain IDispatch pointer serves for them too and
  // their calls arrive through Invoke.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == *events_iid) {
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG EventSink::Release() {
  // The count is copied to a local because the member no longer exists once the object has deleted
  // itself.
  int32_t n = --ref_count_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, void** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  // Events that are malformed, unknown or too short are answered with S_OK and dropped, so a
  // progress report never hands the sender an error.
  if (!params || !params->rgvarg) return S_OK;
  const VARIANT* argv = params->rgvarg;  // the last parameter first
  // With four parameters the sender is argv[3] and the two counts are argv[1] and argv[0]; argv[2]
  // is not used.
  if (kind == EVENTS_IMPORT && id == DISPID_DFILESYSTEMIMAGEIMPORTEVENTS_UPDATEIMPORT && params->cArgs >= 4)
    import_update(object_of(argv[3]), argv[1], argv[0]);
  if (id != DISPID_IDISCFORMAT2EVENTS_UPDATE) return S_OK;
  // The writers share one update id, so kind decides how the arguments are read. The cArgs tests
  // keep the indexes within the array. An erase passes on only its two times, not its sender, so
  // erase_update has nothing to cancel through.
  if (kind == EVENTS_DATA_WRITER && params->cArgs >= 2) data_update(object_of(argv[1]), object_of(argv[0]));
  else if (kind == EVENTS_TRACK_AT_ONCE && params->cArgs >= 2) track_update(object_of(argv[1]), object_of(argv[0]));
  else if (kind == EVENTS_ERASER && params->cArgs >= 3) erase_update(argv[1], argv[0]);
  return S_OK;
}

void EventSink::data_update(IUnknown* object, IUnknown* event_args) {
  ComPtr<IDiscFormat2DataEventArgs> args;
  bool have = event_args && SUCCEEDED(event_args->QueryInterface(IID_IDiscFormat2DataEventArgs, args.put_void()));
  IMAPI_FORMAT2_DATA_WRITE_ACTION action = IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA;
  // -1 marks a time or percentage that is not known, as distinct from a real 0.
  LONG start = 0, count = 0, last = 0, elapsed = -1, remaining = -1, used = 0, total = 0;
  if (have) {
    // A failed read becomes a value that matches no case below, so it is reported as preparing
    // with an empty text and not mistaken for action 0.
    if (FAILED(args->get_CurrentAction(&action))) action = static_cast<IMAPI_FORMAT2_DATA_WRITE_ACTION>(~0u);
    auto* a = args.get();
    start = read(a, &IDiscFormat2DataEventArgs::get_StartLba, 0);
    count = read(a, &IDiscFormat2DataEventArgs::get_SectorCount, 0);
    last = read(a, &IDiscFormat2DataEventArgs::get_LastWrittenLba, 0);
    elapsed = read(a, &IDiscFormat2DataEventArgs::get_ElapsedTime, -1);
    remaining = read(a, &IDiscFormat2DataEventArgs::get_RemainingTime, -1);
    used = read(a, &IDiscFormat2DataEventArgs::get_UsedSystemBuffer, 0);
    total = read(a, &IDiscFormat2DataEventArgs::get_TotalSystemBuffer, 0);
    args.reset();
  }
  int phase = PHASE_PREPARING;
  double percent = -1;
  std::string text;
  switch (have ? static_cast<uint32_t>(action) : 0u) {
    case 0: text = "Validating media"; break;
    case 1: phase = PHASE_FORMATTING, text = "Formatting media"; break;
    case 2: text = "Initialising hardware"; break;
    case 3: phase = PHASE_CALIBRATING, text = "Performing OPC (power calibration)"; break;
    case 4: {
      phase = PHASE_WRITING;
      // Without a sector count there is nothing to divide by, so the phase is reported with the
      // percentage left unknown.
      if (count <= 0) {
        text = "Writing";
        break;
      }
      // Clamped because the last written address can lie below the start, for instance when its
      // getter fell back to 0. With start 1000, last 1500 and count 2000, 500 sectors are written,
      // which is 25 percent and 1,024,000 bytes.
      int64_t written = std::max<int64_t>(0, int64_t(last) - start);
      percent = std::min(100.0, static_cast<double>(written) * 100.0 / count);
      // Widened to 64 bits first: a buffer use of 30 MB times 100 would already overflow a LONG.
      long fill = total > 0 ? static_cast<long>(int64_t(used) * 100 / total) : 0;
      job_progress_amount(context, static_cast<uint64_t>(written) * 2048);
      text = format_text(159, "Sector %ld of %ld  |  buffer %ld%%", static_cast<long>(written), static_cast<long>(count), fill);
      break;
    }
    case 5: phase = PHASE_FINALIZING, percent = 100, text = "Closing track / session"; break;
    case 6: phase = PHASE_DONE, percent = 100, text = "Completed"; break;
    case 7: phase = PHASE_VERIFYING, text = "Reading the disc back"; break;
    default: break;
  }
  job_progress(context, phase, percent, elapsed, remaining, text.c_str());
  // Cancelling is polled here, so it takes effect at the next update. The flag is set before the
  // call, so an update arriving during it does not ask again, and only after the query succeeds,
  // so a failed query is retried at the next update.
  if (job_cancelled(context) && !cancel_sent && object) {
    ComPtr<IDiscFormat2Data> writer;
    if (SUCCEEDED(object->QueryInterface(IID_IDiscFormat2Data, writer.put_void()))) {
      cancel_sent = 1;
      (void)writer->CancelWrite();  // the write returns with its own result
    }
  }
}

void EventSink::track_update(IUnknown* object, IUnknown* event_args) {
  ComPtr<IDiscFormat2TrackAtOnceEventArgs> args;
  bool have = event_args && SUCCEEDED(event_args->QueryInterface(IID_IDiscFormat2TrackAtOnceEventArgs, args.put_void()));
  IMAPI_FORMAT2_TAO_WRITE_ACTION action = IMAPI_FORMAT2_TAO_WRITE_ACTION_UNKNOWN;
  LONG start = 0, count = 0, last = 0, elapsed = -1, remaining = -1;
  if (have) {
    if (FAILED(args->get_CurrentAction(&action))) action = IMAPI_FORMAT2_TAO_WRITE_ACTION_UNKNOWN;
    auto* a = args.get();
    start = read(a, &IDiscFormat2TrackAtOnceEventArgs::get_StartLba, 0);
    count = read(a, &IDiscFormat2TrackAtOnceEventArgs::get_SectorCount, 0);
    last = read(a, &IDiscFormat2TrackAtOnceEventArgs::get_LastWrittenLba, 0);
    elapsed = read(a, &IDiscFormat2TrackAtOnceEventArgs::get_ElapsedTime, -1);
    remaining = read(a, &IDiscFormat2TrackAtOnceEventArgs::get_RemainingTime, -1);
    args.reset();
  }
  int phase = PHASE_PREPARING;
  double percent = -1;
  std::string text = "Preparing";
  switch (have ? static_cast<uint32_t>(action) : 0u) {
    case 2:
      phase = PHASE_WRITING;
      if (count > 0) {
        // Counts sectors of this track only; sectors_before, stored by set_event_track, turns it
        // into a position on the disc.
        const int64_t written = std::max<int64_t>(0, int64_t(last) - start);
        percent = std::min(100.0, static_cast<double>(written) * 100.0 / count);
        job_progress_amount(context, (sectors_before + static_cast<uint64_t>(written)) * 2352);  // across the disc
        // Replaces the track's percentage with the disc's when the total is known. With 30000
        // sectors before, 5000 written and 100000 in all, the result is 35 percent.
        if (disc_sectors > 0) {
          const uint64_t done = sectors_before + static_cast<uint64_t>(written);
          percent = std::min(100.0, static_cast<double>(done) * 100.0 / static_cast<double>(disc_sectors));
          // Projects this track's pace over the rest of the disc: 65000 sectors left at 5000 per
          // 50 seconds gives 650 seconds. The tests prevent a division by zero and an unsigned
          // wrap when done exceeds the total; if they fail, the writer's own estimate stands.
          if (elapsed > 0 && written > 0 && disc_sectors >= done)
            remaining = static_cast<LONG>(static_cast<double>(disc_sectors - done) * elapsed / static_cast<double>(written));
        }
      }
      text = format_text(159, "Writing track %d of %d", track, track_count);
      break;
    case 3:
      // the track is all written: across the disc, the share of the tracks up to this one
      phase = PHASE_FINALIZING;
      // A negative count is raised to 0 before the unsigned cast, which would otherwise make it
      // enormous. With 30000 sectors before, 20000 in this track and 100000 in all, this gives 50
      // percent.
      percent = disc_sectors > 0 ? std::min(100.0, static_cast<double>(sectors_before + static_cast<uint64_t>(std::max<LONG>(count, 0))) *
                                                       100.0 / static_cast<double>(disc_sectors))
                                 : 100;
      text = format_text(159, "Finishing track %d", track);
      break;
    case 4: phase = PHASE_VERIFYING, text = "Reading the disc back"; break;
    default: break;
  }
  job_progress(context, phase, percent, elapsed, remaining, text.c_str());
  if (job_cancelled(context) && !cancel_sent && object) {
    ComPtr<IDiscFormat2TrackAtOnce> writer;
    if (SUCCEEDED(object->QueryInterface(IID_IDiscFormat2TrackAtOnce, writer.put_void()))) {
      cancel_sent = 1;
      (void)writer->CancelAddTrack();  // AddAudioTrack returns with its own result
    }
  }
}

void EventSink::erase_update(const VARIANT& elapsed_arg, const VARIANT& total_arg) {
  bool elapsed_ok = false, total_ok = false;
  int32_t elapsed = to_i4(elapsed_arg, elapsed_ok);
  int32_t total = to_i4(total_arg, total_ok);
  // Held at 99 because the total is an estimate that the erase can outlast. 30 of 120 seconds
  // gives 25 percent with 90 left; 130 of 120 gives 99 with 0 left. A total of 0 or one that did
  // not convert leaves the percentage unknown.
  double percent = total > 0 ? std::min(99.0, static_cast<double>(int64_t(elapsed) * 100 / total)) : -1;
  int remaining = total > elapsed ? total - elapsed : 0;
  job_progress(context, PHASE_ERASING, percent, elapsed, remaining, "Erasing");
}

void EventSink::import_update(IUnknown* object, const VARIANT& folders_arg, const VARIANT& files_arg) {
  bool folders_ok = false, files_ok = false;
  const int32_t folders = to_i4(folders_arg, folders_ok), files = to_i4(files_arg, files_ok);
  const std::string text = format_text(159, "Reading the previous session: %ld folders, %ld files",
                                       static_cast<long>(folders), static_cast<long>(files));
  // The event gives running counts but no total, so percentage and times are all passed as
  // unknown.
  job_progress(context, PHASE_BUILDING_IMAGE, -1, -1, -1, text.c_str());
  if (job_cancelled(context) && !cancel_sent && object) {
    ComPtr<IFileSystemImage> image;
    if (SUCCEEDED(object->QueryInterface(IID_IFileSystemImage, image.put_void()))) {
      cancel_sent = 1;
      (void)image->CancelImport();  // ImportFileSystem returns E_ABORT
    }
  }
}

// Null comes back only when the allocation fails. If connecting fails, the sink is still returned,
// merely unconnected, so the job goes on without progress and the caller still ends with
// unadvise_progress_events.
EventSink* advise_progress_events(IUnknown* writer, int kind, const JobContext* ctx) {
  auto* sink = new (std::nothrow) EventSink(kind, ctx);
  if (!sink) return nullptr;
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = writer ? writer->QueryInterface(IID_IConnectionPointContainer, container.put_void()) : E_POINTER;
  // The sink keeps this reference to the connection point until unadvise_progress_events releases
  // it.
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(*sink->events_iid, &sink->connection_point);
  DWORD cookie = 0;
  if (SUCCEEDED(hr)) hr = sink->connection_point->Advise(static_cast<IDispatch*>(sink), &cookie);
  if (FAILED(hr)) {
    job_log(ctx, LOG_WARNING, "Progress events unavailable (0x%08lX); continuing without them.",
            static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    // The point may have been found although Advise failed. Releasing and clearing it here keeps
    // unadvise_progress_events from releasing it a second time.
    if (sink->connection_point) sink->connection_point->Release();
    sink->connection_point = nullptr;
    cookie = 0;
  }
  sink->cookie = cookie;
  return sink;
}

// Has to be called before each track is written, since track_update adds these figures to the
// track's own. Clearing cancel_sent lets a cancel be sent once more for the new track. A null
// sink, as left by a failed allocation, is accepted.
void set_event_track(EventSink* sink, int track, int track_count, uint64_t sectors_before, uint64_t disc_sectors) {
  if (!sink) return;
  sink->track = track;
  sink->track_count = track_count;
  sink->sectors_before = sectors_before;
  sink->disc_sectors = disc_sectors;
  sink->cancel_sent = 0;
}

void unadvise_progress_events(EventSink* sink) {
  if (!sink) return;
  if (sink->connection_point) {
    // Disconnecting comes first, while the connection point is still held; a cookie of 0 means no
    // connection was made.
    if (sink->cookie) (void)sink->connection_point->Unadvise(sink->cookie);
    sink->connection_point->Release();
    sink->connection_point = nullptr;
  }
  // Gives up the caller's reference, so the sink must not be used afterwards. It is deleted once
  // no one else holds it.
  sink->Release();
}
