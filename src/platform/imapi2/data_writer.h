// The data writer's write: 2048-byte sectors from a stream onto the disc in a recorder, with the
// MMC sequence each medium needs (CD track-at-once Mode 1, DVD-R incremental, DVD+R and BD-R at
// the next writable address, random-writable media from sector 0 after formatting a blank one, or
// after the file system already there, growing it), closing as asked, and IMAPI2's own read-back
// verification.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/imapi2/imapi2.h"
#include "platform/imapi2/format_events.h"

struct DataWriteSettings {
  bool force_media_to_be_closed = false;
  bool force_overwrite = false;
  bool buffer_underrun_free_disabled = false;
  uint32_t write_speed = 0xFFFFFFFF;  // sectors per second; 0xFFFFFFFF = the drive's maximum
  uint32_t verification = 0;          // IMAPI_BURN_VERIFICATION_LEVEL
  const char* client_name = "";
};

struct DataWriteHooks {
  std::function<void(const WriteUpdate&)> update;  // each Update event's figures
  std::function<bool()> cancelled;                 // polled between writes
  // A full verification passed: the SHA-256 (lower-case hex) of the sectors read back.
  std::function<void(const std::string& sha256)> verified;
};

// Writes the stream (its size a multiple of 2048) at the disc's next writable address; the
// drive is held exclusively for the write. Nothing is written into a session or track that an
// interrupted write left open (E_IMAPI_DF2DATA_INVALID_MEDIA_STATE), nor a stream laid out for
// another address (IStreamStartAddress; IMAPI_E_DISC_MISMATCH). On a used random-writable disc a
// stream laid out for the end of its file system grows it: data first, the disc's descriptors
// replaced last (grown_file_system.h), so a stop before that leaves the old file system. S_OK, E_IMAPI_REQUEST_CANCELLED
// after a cancel (what was written is flushed and left as the drive leaves it), or the failure.
[[nodiscard]] HRESULT data_write_stream(IDiscRecorder2* recorder, IStream* stream, const DataWriteSettings& settings,
                          const DataWriteHooks& hooks);

// Where the previous session lies and the next one starts, read from the drive; on a random-writable
// disc the file system from sector 0, IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR when its growing
// was interrupted between the two descriptor writes.
struct SessionFacts {
  bool appendable = false;       // takes another session (a random-writable disc: grows its file system)
  bool first_data_session = true;  // no earlier track holds data (a CD's earlier sessions hold only audio, or none)
  LONG previous_start = -1;      // first sector of the last closed session (0 for a grown one), -1 when none
  LONG previous_last_written = -1;
  LONG next_writable = -1;
  LONG free_sectors = 0;
};
[[nodiscard]] HRESULT data_session_facts(IDiscRecorder2Ex* ex, SessionFacts& facts);
