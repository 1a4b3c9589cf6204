// Media defaults of the file-system image, read through the IMAPI2 stand-in's data format.
#include "platform/imapi2fs/fsi_session.h"

#include <algorithm>

#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2/imapi2_writers.h"
#include "platform/imapi2fs/imapi2fs.h"

HRESULT fsi_media_defaults(IDiscRecorder2* recorder, FsiMediaDefaults& out) {
  if (!recorder) return E_POINTER;
  imapi2_register_classes();
  ComPtr<IDiscFormat2Data> format;
  HRESULT hr = CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, CLSCTX_ALL, IID_IDiscFormat2Data, format.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = format->put_Recorder(recorder))) return hr;
  // An image of its own starts at sector 0, so on random-writable media it overwrites what is
  // there and the whole disc is free for it (an imported session brings what it leaves instead).
  if (FAILED(hr = format->put_ForceOverwrite(VARIANT_TRUE))) return hr;
  IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_UNKNOWN;
  if (FAILED(hr = format->get_CurrentPhysicalMediaType(&type))) return hr;
  LONG free = 0;
  if (FAILED(hr = format->get_FreeSectorsOnMedia(&free))) return hr;
  out.free_blocks = free > 0 ? static_cast<uint32_t>(free) : 0;
  out.udf_revision = 0x102;
  switch (type) {
    case IMAPI_MEDIA_TYPE_CDROM:
    case IMAPI_MEDIA_TYPE_CDR:
    case IMAPI_MEDIA_TYPE_CDRW:
      out.file_systems = FsiFileSystemISO9660 | FsiFileSystemJoliet;
      break;
    case IMAPI_MEDIA_TYPE_BDROM:
    case IMAPI_MEDIA_TYPE_BDR:
    case IMAPI_MEDIA_TYPE_BDRE:
    case IMAPI_MEDIA_TYPE_HDDVDROM:
    case IMAPI_MEDIA_TYPE_HDDVDR:
    case IMAPI_MEDIA_TYPE_HDDVDRAM:
      out.file_systems = FsiFileSystemUDF;
      out.udf_revision = 0x250;
      break;
    default:
      out.file_systems = FsiFileSystemISO9660 | FsiFileSystemJoliet | FsiFileSystemUDF;
      break;
  }
  return S_OK;
}

namespace {

// 32 sectors are 65536 bytes per command, and the count always fits the 16-bit argument of
// drive_read10.
constexpr uint32_t kReadChunk = 32;  // sectors per READ(10)

// An import read's failure: the transport's error, or a read failure when the drive refused.
[[nodiscard]] HRESULT import_failure(const DriveResult& r) { return r.answered() ? IMAPI_E_IMPORT_READ_FAILURE : r.error; }

// The first sector of the disc's last closed session: the first track of the session that holds
// the track before the first track of the open session.
[[nodiscard]] HRESULT last_session_start(IDiscRecorder2Ex* ex, uint32_t& start) {
  MmcDiscInformation disc;
  if (DriveResult r = drive_disc_info(ex, disc); !r.ok()) return import_failure(r);
  // Only an appendable disc has both a closed session to import and room for another.
  if (disc.status != MmcDiscStatus::appendable)
    return disc.status == MmcDiscStatus::blank ? IMAPI_E_EMPTY_DISC : IMAPI_E_IMPORT_MEDIA_NOT_ALLOWED;
  // On an appendable disc the last session is the open one, so the track before its first track
  // ends the last closed session. If the open session begins at track 4, the search starts at
  // track 3; if it begins at track 1, nothing has been closed yet.
  uint32_t track = disc.first_track_last_session > 1 ? disc.first_track_last_session - 1u : 0;
  if (track == 0) return IMAPI_E_EMPTY_DISC;
  MmcTrackInformation info;
  if (DriveResult r = drive_track_info(ex, track, info); !r.ok()) return import_failure(r);
  // Saved because the loop overwrites info. With tracks 2 and 3 in session 2 and track 1 in
  // session 1, the walk moves start from track 3 to track 2 and breaks at track 1.
  const uint32_t session = info.session;
  start = info.start;
  while (track > 1) {
    if (DriveResult r = drive_track_info(ex, track - 1, info); !r.ok()) return import_failure(r);
    if (info.session != session) break;
    start = info.start;
    --track;
  }
  return S_OK;
}

}  // namespace

FsiSectorReader fsi_recorder_reader(IDiscRecorder2* recorder) {
  ComPtr<IDiscRecorder2Ex> ex;
  if (!recorder || FAILED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()))) return nullptr;
  // The lambda holds the interface pointer by value, so the reader does not depend on this
  // function's local variable. Each failed command gives the same error code, and chunks read
  // before it stay in the buffer.
  return [ex](uint32_t lba, uint32_t count, uint8_t* buffer) -> HRESULT {
    while (count > 0) {
      // A request for 70 sectors goes out as 32, 32 and 6.
      uint32_t n = std::min(count, kReadChunk);
      if (!drive_read10(ex.get(), lba, static_cast<uint16_t>(n), buffer, n * 2048).ok()) return IMAPI_E_IMPORT_READ_FAILURE;
      lba += n;
      count -= n;
      buffer += size_t{n} * 2048;
    }
    return S_OK;
  };
}

HRESULT fsi_take_multisession(SAFEARRAY* interfaces, FsiSession& session) {
  if (!interfaces) return E_POINTER;
  session = FsiSession{};
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetLBound(interfaces, 1, &low)) || FAILED(SafeArrayGetUBound(interfaces, 1, &high)))
    return E_INVALIDARG;
  ComPtr<IDiscRecorder2> recorder;
  ComPtr<IMultisessionSequential> sequential;
  for (LONG i = low; i <= high && !recorder; ++i) {
    VARIANT item;
    VariantInit(&item);
    if (FAILED(SafeArrayGetElement(interfaces, &i, &item))) continue;
    IUnknown* unknown = item.vt == VT_UNKNOWN ? item.punkVal : item.vt == VT_DISPATCH ? item.pdispVal : nullptr;
    if (unknown && SUCCEEDED(unknown->QueryInterface(IID_IMultisessionSequential, sequential.put_void()))) {
      VARIANT_BOOL supported = VARIANT_FALSE;
      if (FAILED(sequential->get_IsSupportedOnCurrentMediaState(&supported)) || !supported ||
          FAILED(sequential->get_ImportRecorder(recorder.put())))
        sequential.reset();
    } else if (unknown) {
      (void)unknown->QueryInterface(IID_IDiscRecorder2, recorder.put_void());
    }
    (void)VariantClear(&item);  // item is not null: releasing it cannot fail
  }
  if (!recorder) return IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE;
  if (sequential) {
    LONG start = 0, next = 0, free = 0;
    VARIANT_BOOL first_data = VARIANT_FALSE;
    HRESULT hr = sequential->get_StartAddressOfPreviousSession(&start);
    if (SUCCEEDED(hr)) hr = sequential->get_NextWritableAddress(&next);
    if (SUCCEEDED(hr)) hr = sequential->get_FreeSectorsOnMedia(&free);
    if (SUCCEEDED(hr)) hr = sequential->get_IsFirstDataSession(&first_data);
    if (FAILED(hr)) return hr;
    if (start < 0 || next <= start) return IMAPI_E_EMPTY_DISC;
    (void)sequential->put_InUse(VARIANT_TRUE);
    session.first_data_session = first_data != VARIANT_FALSE;
    session.previous_start = static_cast<uint32_t>(start);
    session.next_writable = static_cast<uint32_t>(next);
    session.free_blocks = free > 0 ? static_cast<uint32_t>(free) : 0;
    session.read = fsi_recorder_reader(recorder.get());
    return session.read ? S_OK : IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE;
  }
  ComPtr<IDiscRecorder2Ex> ex;
  if (FAILED(recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()))) return IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE;
  if (HRESULT hr = last_session_start(ex.get(), session.previous_start); FAILED(hr)) return hr;
  imapi2_register_classes();
  ComPtr<IDiscFormat2Data> format;
  HRESULT hr = CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, CLSCTX_ALL, IID_IDiscFormat2Data, format.put_void());
  if (SUCCEEDED(hr)) hr = format->put_Recorder(recorder.get());
  LONG next = 0, free = 0;
  if (SUCCEEDED(hr)) hr = format->get_NextWritableAddress(&next);
  if (SUCCEEDED(hr)) hr = format->get_FreeSectorsOnMedia(&free);
  if (FAILED(hr)) return hr;
  session.next_writable = static_cast<uint32_t>(next);
  session.free_blocks = free > 0 ? static_cast<uint32_t>(free) : 0;
  session.read = fsi_recorder_reader(recorder.get());
  return session.read ? S_OK : IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE;
}

HRESULT fsi_import_session(FsiSession& session, FsiNode& root, const FsiImportReport& report) {
  if (!session.read) return IMAPI_E_MULTISESSION_NOT_SET;
  if (!root.children.empty()) return IMAPI_E_FILE_SYSTEM_NOT_EMPTY;
  if (session.first_data_session) return IMAPI_E_NO_SUPPORTED_FILE_SYSTEM;  // audio only: nothing to read
  HRESULT hr = fsi_read_last_session(session.read, session.previous_start, session.next_writable, root, session.imported_file_systems,
                                     session.udf_revision, report);
  if (FAILED(hr)) {
    root.children.clear();
    return hr;
  }
  session.imported = true;
  return S_OK;
}

uint32_t fsi_session_base(const FsiSession& session) {
  return session.imported || (session.read && session.first_data_session) ? session.next_writable : 0;
}
