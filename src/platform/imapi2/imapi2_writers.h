// IMAPI2 stand-in, writing side: the interfaces of the track-at-once audio writer, the eraser, burn
// verification, multisession import and the event arguments the writers fire with their Update
// events (dispatch id 512). The data writer's own interface is IDiscFormat2Data in imapi2.h.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

enum IMAPI_FORMAT2_DATA_WRITE_ACTION : uint32_t {
  IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA = 0,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_FORMATTING_MEDIA = 1,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_INITIALIZING_HARDWARE = 2,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_CALIBRATING_POWER = 3,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA = 4,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION = 5,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED = 6,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_VERIFYING = 7,
};

enum IMAPI_FORMAT2_TAO_WRITE_ACTION : uint32_t {
  IMAPI_FORMAT2_TAO_WRITE_ACTION_UNKNOWN = 0,
  IMAPI_FORMAT2_TAO_WRITE_ACTION_PREPARING = 1,
  IMAPI_FORMAT2_TAO_WRITE_ACTION_WRITING = 2,
  IMAPI_FORMAT2_TAO_WRITE_ACTION_FINISHING = 3,
  IMAPI_FORMAT2_TAO_WRITE_ACTION_VERIFYING = 4,
};

enum IMAPI_BURN_VERIFICATION_LEVEL : uint32_t {
  IMAPI_BURN_VERIFICATION_NONE = 0,
  IMAPI_BURN_VERIFICATION_QUICK = 1,
  IMAPI_BURN_VERIFICATION_FULL = 2,
};

// The Update event's dispatch id on every writer's events interface.
constexpr DISPID DISPID_IDISCFORMAT2EVENTS_UPDATE = 512;

// What a write engine reports with each Update: the range being written and how far it got, and
// the drive buffer's use in bytes.
struct IWriteEngine2EventArgs : IUnknown {
  [[nodiscard]] virtual HRESULT get_StartLba(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_SectorCount(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_LastReadLba(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_LastWrittenLba(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_TotalSystemBuffer(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_UsedSystemBuffer(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_FreeSystemBuffer(LONG* value) = 0;
};

struct IDiscFormat2DataEventArgs : IWriteEngine2EventArgs {
  [[nodiscard]] virtual HRESULT get_ElapsedTime(LONG* seconds) = 0;
  [[nodiscard]] virtual HRESULT get_RemainingTime(LONG* seconds) = 0;
  [[nodiscard]] virtual HRESULT get_TotalTime(LONG* seconds) = 0;
  [[nodiscard]] virtual HRESULT get_CurrentAction(IMAPI_FORMAT2_DATA_WRITE_ACTION* value) = 0;
};

struct IDiscFormat2TrackAtOnceEventArgs : IWriteEngine2EventArgs {
  [[nodiscard]] virtual HRESULT get_CurrentTrackNumber(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_CurrentAction(IMAPI_FORMAT2_TAO_WRITE_ACTION* value) = 0;
  [[nodiscard]] virtual HRESULT get_ElapsedTime(LONG* seconds) = 0;
  [[nodiscard]] virtual HRESULT get_RemainingTime(LONG* seconds) = 0;
};

// IMAPI2's own read-back after a data write.
struct IBurnVerification : IUnknown {
  [[nodiscard]] virtual HRESULT put_BurnVerificationLevel(IMAPI_BURN_VERIFICATION_LEVEL value) = 0;
  [[nodiscard]] virtual HRESULT get_BurnVerificationLevel(IMAPI_BURN_VERIFICATION_LEVEL* value) = 0;
  // After a Write whose full verification passed: the SHA-256 (lower-case hex) of the sectors read
  // back from the disc; empty after any other Write.
  [[nodiscard]] virtual HRESULT get_VerifiedChecksum(BSTR* sha256) = 0;
};

struct IDiscRecorder2;

// One way of adding a session to the disc in a recorder, handed from the data writer to a file
// system image (get_MultisessionInterfaces gives an array of them as VT_UNKNOWN variants).
struct IMultisession : IUnknown {
  [[nodiscard]] virtual HRESULT get_IsSupportedOnCurrentMediaState(VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT put_InUse(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT get_InUse(VARIANT_BOOL* value) = 0;
  // The recorder to read the previous session from (a new reference).
  [[nodiscard]] virtual HRESULT get_ImportRecorder(IDiscRecorder2** value) = 0;
};

// Sequentially written media (CD-R/RW, DVD±R, DVD-RW, BD-R): where the previous session lies and
// where the next one will start.
struct IMultisessionSequential : IMultisession {
  [[nodiscard]] virtual HRESULT get_IsFirstDataSession(VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT get_StartAddressOfPreviousSession(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_LastWrittenAddressOfPreviousSession(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_NextWritableAddress(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_FreeSectorsOnMedia(LONG* value) = 0;
};

// A stream laid out for one first sector on the disc (a file-system image that continues a disc
// holds absolute addresses): the data writer writes it there or refuses.
struct IStreamStartAddress : IUnknown {
  [[nodiscard]] virtual HRESULT get_StartAddress(LONG* value) = 0;
};

// Track-at-once audio: PrepareMedia, one AddAudioTrack per track (2352-byte samples), ReleaseMedia.
struct IDiscFormat2TrackAtOnce : IUnknown {
  [[nodiscard]] virtual HRESULT put_Recorder(IDiscRecorder2* recorder) = 0;
  [[nodiscard]] virtual HRESULT get_Recorder(IDiscRecorder2** recorder) = 0;
  [[nodiscard]] virtual HRESULT put_ClientName(BSTR name) = 0;
  [[nodiscard]] virtual HRESULT IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT put_BufferUnderrunFreeDisabled(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT put_DoNotFinalizeMedia(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT SetWriteSpeed(LONG sectors_per_second, VARIANT_BOOL rotation_type_is_pure_cav) = 0;
  [[nodiscard]] virtual HRESULT PrepareMedia() = 0;
  [[nodiscard]] virtual HRESULT AddAudioTrack(IStream* data) = 0;
  [[nodiscard]] virtual HRESULT CancelAddTrack() = 0;
  [[nodiscard]] virtual HRESULT ReleaseMedia() = 0;
  [[nodiscard]] virtual HRESULT get_NumberOfExistingTracks(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_TotalSectorsOnMedia(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_FreeSectorsOnMedia(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_UsedSectorsOnMedia(LONG* value) = 0;
};

// Blanking CD-RW and DVD-RW.
struct IDiscFormat2Erase : IUnknown {
  [[nodiscard]] virtual HRESULT put_Recorder(IDiscRecorder2* recorder) = 0;
  [[nodiscard]] virtual HRESULT get_Recorder(IDiscRecorder2** recorder) = 0;
  [[nodiscard]] virtual HRESULT put_ClientName(BSTR name) = 0;
  [[nodiscard]] virtual HRESULT IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT put_FullErase(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT get_FullErase(VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT EraseMedia() = 0;
};

extern const CLSID CLSID_MsftDiscFormat2TrackAtOnce;
extern const CLSID CLSID_MsftDiscFormat2Erase;
extern const IID IID_IDiscFormat2TrackAtOnce;
extern const IID IID_IDiscFormat2Erase;
extern const IID IID_IBurnVerification;
extern const IID IID_IMultisession;
extern const IID IID_IMultisessionSequential;
extern const IID IID_IStreamStartAddress;
extern const IID IID_IWriteEngine2EventArgs;
extern const IID IID_IDiscFormat2DataEventArgs;
extern const IID IID_IDiscFormat2TrackAtOnceEventArgs;
// The events dispinterfaces: Update(object, progress) for the writers, Update(object, elapsed
// seconds, expected total seconds) for the eraser.
extern const IID IID_DDiscFormat2DataEvents;
extern const IID IID_DDiscFormat2TrackAtOnceEvents;
extern const IID IID_DDiscFormat2EraseEvents;
