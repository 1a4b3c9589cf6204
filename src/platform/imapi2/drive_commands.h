// The MMC commands the stand-in's writers send through IDiscRecorder2Ex, with the answers they
// need decoded: profile, disc and track information, busy waits with the drive's progress, and the
// HRESULT a writer returns for a drive's sense.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/com/com.h"
#include "platform/imapi2/imapi2.h"

// Packed sense key << 16 | ASC << 8 | ASCQ (0 good), or DRIVE_NO_ANSWER when the command did not complete.
constexpr uint32_t DRIVE_NO_ANSWER = 0xFFFFFFFF;

// One command: direction 0 none, 1 to the drive, 2 from the drive. progress, when given, receives
// the sense-key-specific progress indication (0..65536) or -1 when the answer carries none.
[[nodiscard]] uint32_t drive_command(IDiscRecorder2Ex* ex, const uint8_t* cdb, size_t cdb_length, int direction, void* buffer,
                       uint32_t length, int* progress = nullptr);
// Not ready because the drive is still working on something (2/04/01, 04, 07, 08).
bool drive_busy(uint32_t code);
// Milliseconds between TEST UNIT READY polls of a busy drive.
constexpr uint32_t DRIVE_POLL_MS = 100;
// Polls TEST UNIT READY every DRIVE_POLL_MS until the drive is idle or max_polls passed; on_progress sees
// each busy answer's progress (0..65536, or -1). The last answer (0 = ready).
[[nodiscard]] uint32_t drive_wait_ready(IDiscRecorder2Ex* ex, int max_polls, const std::function<void(int)>& on_progress = {});
// A command repeated while the drive answers busy (every 20 ms, up to max_tries).
[[nodiscard]] uint32_t drive_command_retrying(IDiscRecorder2Ex* ex, const uint8_t* cdb, size_t cdb_length, int direction,
                                void* buffer, uint32_t length, int max_tries = 3000);
// The HRESULT a format object returns for a failed command; a write error that came with the host's
// reason (a virtual recorder that could not store the disc) is that reason, as HRESULT_FROM_WIN32.
[[nodiscard]] HRESULT drive_failure(uint32_t code);

// The current profile (0 when there is no disc or the command failed).
uint16_t drive_profile(IDiscRecorder2Ex* ex);
bool drive_writable_profile(uint16_t profile);
bool drive_random_profile(uint16_t profile);   // DVD+RW, DVD-RAM, DVD-RW restricted overwrite, BD-RE
bool drive_cd_profile(uint16_t profile);

struct DriveDiscInfo {
  int status = 0;             // 0 blank, 1 appendable, 2 complete, 3 other
  bool erasable = false;
  uint32_t sessions = 0;      // including an empty open one
  uint32_t first_track_last_session = 0;
  uint32_t last_track_last_session = 0;
  bool write_protected = false;
};
[[nodiscard]] uint32_t drive_disc_info(IDiscRecorder2Ex* ex, DriveDiscInfo& info);

struct DriveTrackInfo {
  uint32_t number = 0;
  uint32_t session = 0;
  uint32_t start = 0;
  uint32_t next_writable = 0;
  bool next_writable_valid = false;
  uint32_t free_blocks = 0;
  uint32_t size = 0;
  bool blank = false;
};
// READ TRACK INFORMATION by track number (0xFF: the invisible track).
[[nodiscard]] uint32_t drive_track_info(IDiscRecorder2Ex* ex, uint32_t number, DriveTrackInfo& info);

// The Write Parameters page (05h) as read from the drive with these fields set: write type (0
// incremental, 1 track-at-once), buffer-underrun protection, multi-session (0 close the disc, 3
// keep it appendable), track mode, data block type and the audio pause; test write cleared.
struct WriteParameters {
  uint8_t write_type = 0;
  bool underrun_protection = true;
  uint8_t multisession = 3;
  uint8_t track_mode = 4;
  uint8_t block_type = 8;
  uint16_t audio_pause = 150;
};
[[nodiscard]] HRESULT drive_set_write_parameters(IDiscRecorder2Ex* ex, const WriteParameters& parameters);
// SET CD SPEED for sectors per second (0xFFFFFFFF: the maximum); the drive picks the nearest speed
// it can do, so its answer does not matter.
void drive_set_write_speed(IDiscRecorder2Ex* ex, uint32_t sectors_per_second, bool cd);
// SEND OPC INFORMATION (power calibration); a drive that has none refuses it harmlessly.
[[nodiscard]] HRESULT drive_calibrate(IDiscRecorder2Ex* ex);

#include <string>

#include "platform/com/com_ptr.h"

// The recorder and client name a format object is bound to.
struct RecorderBinding {
  ComPtr<IDiscRecorder2> recorder;
  ComPtr<IDiscRecorder2Ex> ex;
  std::string client;

  // not_supported: the format's code for a recorder without raw commands.
  [[nodiscard]] HRESULT bind(IDiscRecorder2* r, HRESULT not_supported);
  [[nodiscard]] HRESULT get(IDiscRecorder2** out) const;
  // invalid: the format's code for an empty name.
  [[nodiscard]] HRESULT set_client(BSTR name, HRESULT invalid);
  // Exclusive access for the client name; released by release_exclusive.
  [[nodiscard]] HRESULT acquire_exclusive();
  void release_exclusive();
};
