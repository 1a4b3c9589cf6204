// IMAPI2 stand-in, recorder side: the disc master (the list of recorders), the recorder with its
// raw command interface, and the data format's media queries. Every recorder is reached only
// through MMC command descriptor blocks, so media facts are computed from the drive's answers.
#pragma once

#include <cstdint>

#include <string>

#include "formats/mmc_layouts.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2_writers.h"
#include "platform/os/imapi2_errors.h"
#include "platform/os/status.h"

using BYTE = uint8_t;

enum IMAPI_MEDIA_PHYSICAL_TYPE : uint32_t {
  IMAPI_MEDIA_TYPE_UNKNOWN = 0, IMAPI_MEDIA_TYPE_CDROM = 1, IMAPI_MEDIA_TYPE_CDR = 2,
  IMAPI_MEDIA_TYPE_CDRW = 3, IMAPI_MEDIA_TYPE_DVDROM = 4, IMAPI_MEDIA_TYPE_DVDRAM = 5,
  IMAPI_MEDIA_TYPE_DVDPLUSR = 6, IMAPI_MEDIA_TYPE_DVDPLUSRW = 7, IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER = 8,
  IMAPI_MEDIA_TYPE_DVDDASHR = 9, IMAPI_MEDIA_TYPE_DVDDASHRW = 10, IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER = 11,
  IMAPI_MEDIA_TYPE_DISK = 12, IMAPI_MEDIA_TYPE_DVDPLUSRW_DUALLAYER = 13, IMAPI_MEDIA_TYPE_HDDVDROM = 14,
  IMAPI_MEDIA_TYPE_HDDVDR = 15, IMAPI_MEDIA_TYPE_HDDVDRAM = 16, IMAPI_MEDIA_TYPE_BDROM = 17,
  IMAPI_MEDIA_TYPE_BDR = 18, IMAPI_MEDIA_TYPE_BDRE = 19,
};

enum IMAPI_FORMAT2_DATA_MEDIA_STATE : uint32_t {
  IMAPI_FORMAT2_DATA_MEDIA_STATE_UNKNOWN = 0,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_OVERWRITE_ONLY = 0x1,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_RANDOMLY_WRITABLE = 0x1,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_BLANK = 0x2,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_APPENDABLE = 0x4,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_FINAL_SESSION = 0x8,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_DAMAGED = 0x400,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_ERASE_REQUIRED = 0x800,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_NON_EMPTY_SESSION = 0x1000,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_WRITE_PROTECTED = 0x2000,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_FINALIZED = 0x4000,
  IMAPI_FORMAT2_DATA_MEDIA_STATE_UNSUPPORTED_MEDIA = 0x8000,
};

struct IDiscMaster2 : IUnknown {
  [[nodiscard]] virtual HRESULT get_IsSupportedEnvironment(VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT get_Count(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_Item(LONG index, BSTR* unique_id) = 0;
};

struct IDiscRecorder2 : IUnknown {
  [[nodiscard]] virtual HRESULT InitializeDiscRecorder(BSTR unique_id) = 0;
  [[nodiscard]] virtual HRESULT get_ActiveDiscRecorder(BSTR* unique_id) = 0;
  [[nodiscard]] virtual HRESULT get_VendorId(BSTR* value) = 0;
  [[nodiscard]] virtual HRESULT get_ProductId(BSTR* value) = 0;
  [[nodiscard]] virtual HRESULT get_ProductRevision(BSTR* value) = 0;
  [[nodiscard]] virtual HRESULT get_VolumePathNames(SAFEARRAY** value) = 0;  // array of BSTR variants
  [[nodiscard]] virtual HRESULT get_DeviceCanLoadMedia(VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT EjectMedia() = 0;
  [[nodiscard]] virtual HRESULT CloseTray() = 0;
  [[nodiscard]] virtual HRESULT AcquireExclusiveAccess(VARIANT_BOOL force, BSTR client_name) = 0;
  [[nodiscard]] virtual HRESULT ReleaseExclusiveAccess() = 0;
  [[nodiscard]] virtual HRESULT DisableMcn() = 0;
  [[nodiscard]] virtual HRESULT EnableMcn() = 0;
};

// Raw commands. A command the drive answered with CHECK CONDITION returns
// S_IMAPI_COMMAND_HAS_SENSE_DATA with 18 bytes of fixed-format sense in sense.
struct IDiscRecorder2Ex : IUnknown {
  [[nodiscard]] virtual HRESULT SendCommandNoData(BYTE* cdb, ULONG cdb_size, BYTE sense[18], ULONG timeout) = 0;
  [[nodiscard]] virtual HRESULT SendCommandSendDataToDevice(BYTE* cdb, ULONG cdb_size, BYTE sense[18], ULONG timeout,
                                              BYTE* buffer, ULONG buffer_size) = 0;
  [[nodiscard]] virtual HRESULT SendCommandGetDataFromDevice(BYTE* cdb, ULONG cdb_size, BYTE sense[18], ULONG timeout,
                                               BYTE* buffer, ULONG buffer_size, ULONG* fetched) = 0;
};

struct IDiscFormat2Data : IUnknown {
  [[nodiscard]] virtual HRESULT put_Recorder(IDiscRecorder2* recorder) = 0;
  [[nodiscard]] virtual HRESULT get_Recorder(IDiscRecorder2** recorder) = 0;
  [[nodiscard]] virtual HRESULT put_ClientName(BSTR name) = 0;
  [[nodiscard]] virtual HRESULT get_ClientName(BSTR* name) = 0;
  [[nodiscard]] virtual HRESULT IsRecorderSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT get_CurrentPhysicalMediaType(IMAPI_MEDIA_PHYSICAL_TYPE* value) = 0;
  [[nodiscard]] virtual HRESULT get_CurrentMediaStatus(IMAPI_FORMAT2_DATA_MEDIA_STATE* value) = 0;
  [[nodiscard]] virtual HRESULT get_TotalSectorsOnMedia(LONG* value) = 0;
  // What the next Write can fill: from the next writable address; on random-writable media from
  // the end of the file system a write grows (all of it with ForceOverwrite).
  [[nodiscard]] virtual HRESULT get_FreeSectorsOnMedia(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_NextWritableAddress(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_SupportedWriteSpeeds(SAFEARRAY** value) = 0;  // sectors per second, VT_I4
  // Writing: the settings below apply to the next Write.
  [[nodiscard]] virtual HRESULT put_BufferUnderrunFreeDisabled(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT put_ForceMediaToBeClosed(VARIANT_BOOL value) = 0;  // else the disc stays appendable
  [[nodiscard]] virtual HRESULT put_ForceOverwrite(VARIANT_BOOL value) = 0;        // write a used random-writable disc
  // -1 (and S_OK) when the disc holds no closed session.
  [[nodiscard]] virtual HRESULT get_StartAddressOfPreviousSession(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_LastWrittenAddressOfPreviousSession(LONG* value) = 0;
  // The ways a file system image can add a session: VT_UNKNOWN variants of IMultisessionSequential.
  [[nodiscard]] virtual HRESULT get_MultisessionInterfaces(SAFEARRAY** value) = 0;
  [[nodiscard]] virtual HRESULT SetWriteSpeed(LONG sectors_per_second, VARIANT_BOOL rotation_type_is_pure_cav) = 0;
  // Writes the stream (a multiple of 2048 bytes) at the next writable address, firing Update
  // events (DDiscFormat2DataEvents) while it runs; E_IMAPI_REQUEST_CANCELLED after CancelWrite.
  [[nodiscard]] virtual HRESULT Write(IStream* data) = 0;
  [[nodiscard]] virtual HRESULT CancelWrite() = 0;  // from an event handler or another thread
};

extern const CLSID CLSID_MsftDiscMaster2;
extern const CLSID CLSID_MsftDiscRecorder2;
extern const CLSID CLSID_MsftDiscFormat2Data;
extern const IID IID_IDiscMaster2;
extern const IID IID_IDiscRecorder2;
extern const IID IID_IDiscRecorder2Ex;
extern const IID IID_IDiscFormat2Data;

// Registers the stand-in's classes with CoCreateInstance (once; safe to call again).
void imapi2_register_classes();

// The failure, with its text, that the recorder's last failed command or exclusive-access request
// returned as hr (a real drive names itself and the reason); just hr when it kept none for hr.
Status recorder_failure(IDiscRecorder2* recorder, HRESULT hr);
Status recorder_failure(IDiscRecorder2Ex* recorder, HRESULT hr);
// Creates a recorder object and initialises it with the recorder's unique id.
[[nodiscard]] HRESULT imapi2_open_recorder(const std::string& unique_id, ComPtr<IDiscRecorder2>& out);

// The physical media type of an MMC profile.
IMAPI_MEDIA_PHYSICAL_TYPE imapi2_physical_type_of_profile(MmcProfile profile);
