// Media defaults of the file-system image, read through the IMAPI2 stand-in's data format.
#include "platform/imapi2fs/fsi_session.h"

#include "platform/imapi2fs/imapi2fs.h"

HRESULT fsi_media_defaults(IDiscRecorder2* recorder, FsiMediaDefaults& out) {
  if (!recorder) return E_POINTER;
  imapi2_register_classes();
  ComPtr<IDiscFormat2Data> format;
  HRESULT hr = CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, CLSCTX_ALL, IID_IDiscFormat2Data, format.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = format->put_Recorder(recorder))) return hr;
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

HRESULT fsi_take_multisession(SAFEARRAY* interfaces, FsiSession& session) {
  if (!interfaces) return E_POINTER;
  session = FsiSession{};
  return IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE;
}

HRESULT fsi_import_session(FsiSession& session, FsiNode& root) {
  if (!session.read) return IMAPI_E_MULTISESSION_NOT_SET;
  if (!root.children.empty()) return IMAPI_E_FILE_SYSTEM_NOT_EMPTY;
  HRESULT hr = fsi_read_last_session(session.read, session.previous_start, root, session.imported_file_systems,
                                     session.udf_revision);
  if (FAILED(hr)) {
    root.children.clear();
    return hr;
  }
  session.imported = true;
  return S_OK;
}
