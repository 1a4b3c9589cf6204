// What the file-system image learns from a recorder: the defaults for its medium and, for an
// appendable disc, the last session to import and the address of the new one.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"
#include "platform/imapi2fs/fsi_tree.h"

struct FsiMediaDefaults {
  uint32_t file_systems = 0;
  uint32_t udf_revision = 0x102;
  uint32_t free_blocks = 0;
};

// File systems and UDF revision that players of the medium in the recorder read (CD: ISO 9660 +
// Joliet; DVD: ISO 9660 + Joliet + UDF 1.02; BD: UDF 2.50), and its free blocks for an image laid
// out from the next writable address (random-writable media: from sector 0, the whole disc).
[[nodiscard]] HRESULT fsi_media_defaults(IDiscRecorder2* recorder, FsiMediaDefaults& out);

// Reads count 2048-byte sectors from an absolute address of the disc.
using FsiSectorReader = std::function<HRESULT(uint32_t lba, uint32_t count, uint8_t* buffer)>;

// How far an import has come: the folders and files read so far, in the file system being read.
struct FsiImportCount {
  uint32_t file_system = 0;  // FsiFileSystems value
  uint32_t folders = 0;
  uint32_t files = 0;
};
// Called as each folder is entered and after every batch of records; false stops the import.
using FsiImportReport = std::function<bool(const FsiImportCount&)>;

// Reads the session starting at session_start into root: file_systems receives the mask of the file
// systems found, udf_revision the UDF revision (0 without UDF). Imported files keep their sectors.
// Nothing at or past end (where the new session goes) is read or kept, and reads stop at a global
// cap: a folder or file there, like any record that does not add up, is
// IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR. report (may be null) hears the counts; when it
// answers false the import stops within one batch of records and returns E_ABORT.
[[nodiscard]] HRESULT fsi_read_last_session(const FsiSectorReader& read, uint32_t session_start, uint32_t end, FsiNode& root,
                              uint32_t& file_systems, uint32_t& udf_revision, const FsiImportReport& report = nullptr);

struct FsiSession {
  FsiSectorReader read;             // the recorder's reads, from the multisession interfaces
  uint32_t previous_start = 0;      // first sector of the last session
  uint32_t next_writable = 0;       // where the new session goes
  uint32_t free_blocks = 0;
  bool first_data_session = false;  // the disc's earlier sessions hold no data track (audio only)
  bool imported = false;
  uint32_t imported_file_systems = 0;
  uint32_t udf_revision = 0;
};

// Reads through the recorder's READ(10) commands; null when it has no raw command interface.
FsiSectorReader fsi_recorder_reader(IDiscRecorder2* recorder);
// Takes the recorder from a data writer's multisession interfaces (the elements that are, or give,
// an IDiscRecorder2) and finds the last closed session's start, the next writable address, the
// free blocks and whether an earlier session holds data through it.
[[nodiscard]] HRESULT fsi_take_multisession(SAFEARRAY* interfaces, FsiSession& session);
// Reads the last session's file systems through the recorder and adds its items to root, each
// file pointing at its data on the disc; report as for fsi_read_last_session (on any failure,
// E_ABORT included, root is left empty). A disc whose earlier sessions hold no data track is not
// read: IMAPI_E_NO_SUPPORTED_FILE_SYSTEM.
[[nodiscard]] HRESULT fsi_import_session(FsiSession& session, FsiNode& root, const FsiImportReport& report = nullptr);
// The first sector the new session's file system is laid out for: the next writable address once
// the previous session was imported or the disc holds no data session yet, else 0.
uint32_t fsi_session_base(const FsiSession& session);
