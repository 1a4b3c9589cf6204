// The MMC command set every writer of the host sends through IDiscRecorder2Ex: one command with
// its sense and the host's reason, the one wait for a busy drive, the operations built on them
// (profile, disc and track information, write parameters, speed, calibration, writing, closing,
// blanking), and the HRESULT a format object returns for a failed command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/mmc_layouts.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"

enum class DriveData { none, to_drive, from_drive };

// The outcome of one command or operation.
struct [[nodiscard]] DriveResult {
  HRESULT error = S_OK;      // a failure: the command did not complete, or its answer is unusable
  std::string text;          // the device layer's own text for error ("" when it gave none)
  uint8_t opcode = 0;        // the command this result is about
  MmcSense sense;            // the drive's sense when it answered with one
  uint32_t transferred = 0;  // bytes the drive sent back (commands that read data), as the host counted them

  bool answered() const { return SUCCEEDED(error); }
  bool ok() const { return answered() && sense.good(); }
  bool busy() const { return answered() && mmc_sense_busy(sense); }
  // The errno a recorder that stores its discs on this machine put in a write error's
  // command-specific information (it could not store the disc), 0 when there is none.
  int host_errno() const;
};

// One command: cdb, the data direction and buffer, the drive's time limit.
DriveResult drive_command(IDiscRecorder2Ex* ex, const MmcCdb& cdb, DriveData direction = DriveData::none,
                          void* buffer = nullptr, uint32_t length = 0, uint32_t timeout_s = 60);

// Milliseconds between two tries of a command the drive answered busy (its buffer full, say).
constexpr uint32_t DRIVE_RETRY_MS = 20;
// Milliseconds between TEST UNIT READY polls of a drive working on a long operation.
constexpr uint32_t DRIVE_POLL_MS = 100;
// How long a command is retried while the drive stays busy.
constexpr uint32_t DRIVE_BUSY_SECONDS = 600;
// How long a drive may take to flush, close or format, and to blank a disc.
constexpr uint32_t DRIVE_CLOSE_SECONDS = 1800;
constexpr uint32_t DRIVE_BLANK_SECONDS = 3600;

// Progress of a busy drive at each poll: 0..65535, or -1 when its answer carries none.
using DriveProgress = std::function<void(int progress)>;

// The command repeated every DRIVE_RETRY_MS while the drive answers busy, for DRIVE_BUSY_SECONDS.
DriveResult drive_command_retrying(IDiscRecorder2Ex* ex, const MmcCdb& cdb, DriveData direction = DriveData::none,
                                   void* buffer = nullptr, uint32_t length = 0);
// Polls TEST UNIT READY every DRIVE_POLL_MS, for at most max_seconds, while the drive is busy or
// reports a unit attention; on_progress sees each busy answer. The last answer: ok when ready.
DriveResult drive_wait_ready(IDiscRecorder2Ex* ex, uint32_t max_seconds, const DriveProgress& on_progress = {});

// The HRESULT a format object returns for a failed result; a write error that came with the host's
// reason is that reason, as HRESULT_FROM_WIN32.
[[nodiscard]] HRESULT drive_failure(const DriveResult& result);

// The current profile (none when there is no disc or the command failed).
DriveResult drive_profile(IDiscRecorder2Ex* ex, MmcProfile& profile);
// The loaded disc's profile for a writer: none when there is no disc or the drive does not answer,
// either way nothing it can write on.
MmcProfile drive_loaded_profile(IDiscRecorder2Ex* ex);
DriveResult drive_disc_info(IDiscRecorder2Ex* ex, MmcDiscInformation& info);
// READ TRACK INFORMATION by track number (MMC_INVISIBLE_TRACK: the next track to write).
DriveResult drive_track_info(IDiscRecorder2Ex* ex, uint32_t number, MmcTrackInformation& info);
// A written CD track's facts: READ TRACK INFORMATION, or where a reader has no such command
// (illegal request) the full TOC's (READ TOC format 2): session, control, start, size up to the
// next track or the session's lead-out, Mode 2 on a CD-ROM XA disc. A reader whose answer is no
// full TOC (points A0h and A2h missing) is asked once more with the format also in the control
// byte, where older ATAPI readers take it. Failing, the track information's refusal.
DriveResult drive_cd_track_info(IDiscRecorder2Ex* ex, uint32_t number, MmcTrackInformation& info);
// The write-protect bit of the mode parameter header.
DriveResult drive_write_protected(IDiscRecorder2Ex* ex, bool& write_protected);
// The Write Parameters page (05h) as the drive has it.
DriveResult drive_read_write_parameters(IDiscRecorder2Ex* ex, uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]);
// MODE SELECT of a Write Parameters page.
DriveResult drive_select_write_parameters(IDiscRecorder2Ex* ex, const uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]);

// The stand-in writers' Write Parameters: write type (0 incremental, 1 track-at-once),
// buffer-underrun protection, multi-session (0 close the disc, 3 keep it appendable), track mode,
// data block type and the audio pause, over the drive's page; test write off, CD-DA/CD-ROM session.
struct WriteParameters {
  uint8_t write_type = 0;
  bool underrun_protection = true;
  uint8_t multisession = 3;
  uint8_t track_mode = 4;
  uint8_t block_type = 8;
  uint16_t audio_pause = 150;
};
DriveResult drive_set_write_parameters(IDiscRecorder2Ex* ex, const WriteParameters& parameters);
// SET CD SPEED for kB/s (0 or less: the fastest); the drive picks the nearest speed it can do.
DriveResult drive_set_write_speed(IDiscRecorder2Ex* ex, double kbps);
// kB/s of a speed in sectors per second (0xFFFFFFFF: the fastest, 0), of 2352 bytes on a CD.
double drive_kbps(uint32_t sectors_per_second, bool cd);
// SEND OPC INFORMATION; a drive that cannot calibrate refuses it harmlessly, which counts as done.
DriveResult drive_calibrate(IDiscRecorder2Ex* ex);
DriveResult drive_buffer_capacity(IDiscRecorder2Ex* ex, MmcBufferCapacity& capacity);
// Write speed descriptors of the loaded disc (at most 32).
DriveResult drive_write_speeds(IDiscRecorder2Ex* ex, std::vector<MmcWriteSpeed>& speeds);
DriveResult drive_layer_boundary(IDiscRecorder2Ex* ex, MmcLayerBoundary& boundary);
DriveResult drive_set_layer_boundary(IDiscRecorder2Ex* ex, uint32_t layer0_sectors);
DriveResult drive_reserve_track(IDiscRecorder2Ex* ex, uint32_t blocks);
DriveResult drive_send_cue_sheet(IDiscRecorder2Ex* ex, const uint8_t* cue, uint32_t length);
// WRITE(10) and READ(10) of blocks sectors of bytes in all, retried while the drive is busy.
DriveResult drive_write10(IDiscRecorder2Ex* ex, int32_t lba, uint16_t blocks, const void* buffer, uint32_t bytes);
DriveResult drive_read10(IDiscRecorder2Ex* ex, uint32_t lba, uint16_t blocks, void* buffer, uint32_t bytes);
// READ CD of blocks audio sectors (2352 bytes each, the buffer's size) from lba, retried while busy.
DriveResult drive_read_cd_audio(IDiscRecorder2Ex* ex, uint32_t lba, uint32_t blocks, void* buffer);
// READ CD of blocks sectors of any type from lba, each as its 2352 raw bytes, the 294 bytes of C2
// error pointers when c2, and the sub-channel asked for; retried while busy. An answer of fewer
// bytes than that fails (E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE, saying how many came), its
// transferred count kept.
DriveResult drive_read_cd_raw(IDiscRecorder2Ex* ex, uint32_t lba, uint32_t blocks, bool c2, MmcSubchannel sub,
                              void* buffer);
// Whether the drive can give C2 error pointers with READ CD (the CD Read feature's C2 flag).
bool drive_reports_c2(IDiscRecorder2Ex* ex);
// The disc's media catalog number and a track's ISRC (READ SUB-CHANNEL); empty when there is none.
DriveResult drive_media_catalog(IDiscRecorder2Ex* ex, std::string& catalog);
DriveResult drive_track_isrc(IDiscRecorder2Ex* ex, uint8_t track, std::string& isrc);
// The CD-TEXT packs of the lead-in (READ TOC format 5); empty when the disc has none or the answer
// is not whole packs.
DriveResult drive_cd_text_packs(IDiscRecorder2Ex* ex, std::vector<uint8_t>& packs);
// SYNCHRONIZE CACHE, then the wait until the drive has written everything.
DriveResult drive_synchronize_cache(IDiscRecorder2Ex* ex, const DriveProgress& on_progress = {});
// CLOSE TRACK/SESSION (MMC_CLOSE_TRACK with its number, MMC_CLOSE_SESSION, or a finalizing
// function), then the wait until the drive has closed it.
DriveResult drive_close_track_session(IDiscRecorder2Ex* ex, uint8_t function, uint16_t number,
                                      const DriveProgress& on_progress = {});
// LOAD/UNLOAD MEDIUM: a changer loads the disc of slot into the drive (a drive without a changer
// answers 5/20/00, invalid command).
DriveResult drive_load_from_slot(IDiscRecorder2Ex* ex, uint8_t slot);
// BLANK of the type (0 full, 1 minimal), then the wait until the drive is done.
DriveResult drive_blank(IDiscRecorder2Ex* ex, uint8_t blanking_type, const DriveProgress& on_progress = {});
// FORMAT UNIT with the parameter list, then the wait until the drive is done, with its progress.
DriveResult drive_format_unit(IDiscRecorder2Ex* ex, const uint8_t* list, uint32_t length,
                              const DriveProgress& on_progress = {});
// READ FORMAT CAPACITIES: the formats the drive offers for the loaded disc.
DriveResult drive_format_capacities(IDiscRecorder2Ex* ex, MmcFormatCapacities& capacities);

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
