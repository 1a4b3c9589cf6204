// Growing a file system in place on random-writable media (DVD+RW, DVD-RAM, BD-RE, DVD-RW in
// restricted overwrite). Such a disc is one track read from sector 0, so a new session is laid after
// the file system found there, then its volume descriptors are copied over the ones at the start:
// the UDF anchor at 256 first, then the ISO 9660 descriptors and UDF recognition sequence at 16.
// Until the last write the old descriptors stand and the old file system reads as before.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imapi2/imapi2.h"

struct GrownFileSystem {
  bool found = false;          // an ISO 9660 or UDF file system starts at sector 0
  uint32_t end = 0;            // first sector after it
  uint32_t next_writable = 0;  // where a new session goes: end rounded up to a 32-sector block
  uint32_t descriptor_sectors = 0;  // ISO 9660 descriptors and UDF recognition sequence from 16
  bool udf = false;
};

// Reads the descriptors at 16 and the UDF anchor at 256 of the disc. S_OK with found false when
// neither file system is there; IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR when the UDF anchor
// already points past the ISO 9660 volume (a growing stopped between its two descriptor writes);
// a transport failure as it came.
[[nodiscard]] HRESULT grown_fs_probe(IDiscRecorder2Ex* ex, GrownFileSystem& out);

// Whether a random-writable disc holds nothing at its start, as one freshly formatted: sectors 0
// to 31 (system area and volume descriptors) and the UDF anchor at 256 each never written (the
// drive answers 5/21/00) or all zeros. Any other answer to a read leaves empty false; a transport
// failure is returned as it came.
[[nodiscard]] HRESULT grown_fs_disc_unused(IDiscRecorder2Ex* ex, bool& empty);

// The descriptor sectors of a session image (its sectors 16 on and 256): what grown_fs_commit
// writes. IMAPI_E_DISC_MISMATCH when they would not fit over the disc's (more descriptors, or a
// file system the disc does not have).
struct GrownDescriptors {
  std::vector<uint8_t> head;    // disc.descriptor_sectors sectors for 16 on (zero-padded)
  std::vector<uint8_t> anchor;  // the UDF anchor for 256 (empty without UDF)
};
[[nodiscard]] HRESULT grown_fs_descriptors(const uint8_t* session_16_to_31, const uint8_t* session_256,
                                           const GrownFileSystem& disc, GrownDescriptors& out);

// Writes the anchor at 256 (its tag moved there), then the head at 16, and flushes.
[[nodiscard]] HRESULT grown_fs_commit(IDiscRecorder2Ex* ex, const GrownDescriptors& descriptors);
