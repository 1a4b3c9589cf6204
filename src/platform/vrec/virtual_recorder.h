// Virtual recorders: emulated MMC drives with a disc changer, each backed by a folder. A recorder
// answers command descriptor blocks with the data and fixed-format sense a drive returns, keeps
// its discs as files in the folder (one state file per disc plus its user data as <disc>.iso),
// and serves the written data as a block volume. Tests inject faults through the fault_* calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com.h"
#include "platform/os/files.h"
#include "platform/vrec/cd_dao_session.h"
#include "platform/vrec/drive_pacing.h"
#include "platform/vrec/virtual_disc.h"
#include "platform/vrec/virtual_faults.h"
#include "platform/vrec/virtual_sense.h"

class VirtualRecorder {
 public:
  // Opens (creating when needed) the recorder of type in folder. An existing folder keeps its
  // discs and the disc in its tray. With empty_tray, a new recorder starts without a disc and
  // eject leaves the tray empty (no changer). index numbers the volume name ("virtual<index>").
  [[nodiscard]] static HRESULT open(const std::string& type, const std::string& folder, bool empty_tray, int index,
                      std::shared_ptr<VirtualRecorder>& out);
  ~VirtualRecorder();

  const std::string& unique_id() const { return unique_id_; }
  const std::string& volume_name() const { return volume_; }
  const std::string& folder() const { return folder_; }
  const VirtualMediaType& media_type() const { return *type_; }
  std::string vendor() const { return "KESTRILA"; }
  std::string product() const { return type_->product; }
  std::string revision() const { return "1.0"; }

  // Runs one command. direction: 0 none, 1 data to the drive, 2 data from the drive. Returns the
  // packed sense (0 = good) and fills the 18-byte fixed-format sense buffer when not 0. requester
  // is the recorder object sending it: while another one holds exclusive access, the disc stays in.
  [[nodiscard]] uint32_t execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length,
                   uint32_t* transferred, uint8_t sense[18], const void* requester = nullptr);

  // Exclusive access for one owner (a recorder object), held through a lock file in the folder so
  // that it also keeps other processes out. Fails while another owner holds it.
  [[nodiscard]] HRESULT acquire_exclusive(const void* owner);
  void release_exclusive(const void* owner);
  bool mcn_enabled() const { return mcn_; }
  void set_mcn(bool on) { mcn_ = on; }

  // True for a recorder whose changer puts a new blank disc in when asked: every one but those made
  // with an empty tray and the pressed-disc ones.
  bool has_changer() const { return !empty_tray_ && !type_->pressed; }
  // Puts a new blank disc of the recorder's type in the drive, tray closed; the disc that was in it
  // stays in the folder. E_INVALIDARG for a pressed-disc recorder, E_IMAPI_RECORDER_LOCKED while a
  // writer holds exclusive access, or the store failure.
  [[nodiscard]] HRESULT load_new_blank();
  // Loads a pressed disc made from an image file (read only; the file is referenced, not copied).
  [[nodiscard]] HRESULT load_image(const std::string& image_path);
  // The disc in the tray (a copy), and whether there is one.
  bool disc(VirtualDisc& out);
  // The files the recorder keeps its discs in (states, data, CD images, tray and lock) and the image
  // of the pressed disc in the tray.
  std::vector<std::string> disc_files();
  // True when another process holds exclusive access to this recorder.
  bool held_elsewhere();

  // Volume view: readable sectors (0 for no disc or a blank one) and reads of whole sectors.
  uint64_t readable_sectors();
  // Reads sectors into buffer; fails with an I/O HRESULT at an unreadable sector (done counts the
  // sectors read before it).
  [[nodiscard]] HRESULT read_volume_sectors(uint64_t lba, uint32_t count, uint8_t* buffer, uint32_t& done);

  // The sub-channel READ CD gives with whole sectors: raw P-W and formatted Q (the default), raw
  // P-W only (formatted Q refused as an invalid field, as some drives do), none at all, or none
  // while any is accepted (ignored): the sectors come at 2352 bytes each, the rest of the buffer
  // zero and the whole length reported moved, as an ATAPI reader behind libata answers.
  enum class ReadCdSubchannel { all, raw_only, none, ignored };
  void set_read_cd_subchannel(ReadCdSubchannel what);
  // READ TOC takes its format from the control byte's top two bits, as older ATAPI readers do, and
  // ignores byte 2's (so CD-TEXT, format 5, cannot be asked for).
  void set_toc_format_in_control_byte(bool on);

  // Fault injection.
  void fault_busy(int polls, uint8_t ascq = 7);
  void fault_refuse(uint8_t opcode, uint32_t sense, int times);
  void fault_write_error(uint32_t lba);
  void fault_unreadable(uint32_t lba);
  // A sector that READ CD delivers with all its C2 error pointers set, unreadable otherwise.
  void fault_c2_error(uint32_t lba);
  void fault_refuse_exclusive(bool refuse);
  void fault_write_protect(bool on);
  void set_busy_polls_after_operation(int polls);
  // Tests: from now on, keep the opcode of every command received (a recorder keeps none unless
  // asked), and the opcodes kept so far.
  void log_commands();
  std::vector<uint8_t> command_log();

 private:
  VirtualRecorder() = default;
  [[nodiscard]] uint32_t dispatch(const uint8_t* cdb, int direction, uint8_t* data, uint32_t length, uint32_t& transferred,
                    const void* requester);
  // state
  // Fails when the tray or the loaded disc's state cannot be read; the recorder then has no disc.
  [[nodiscard]] HRESULT refresh_from_folder();
  void forget_disc();  // no disc known, the folder to be read again
  bool lock_file_held() const;  // the lock file is held by another process
  // A store of the disc failed: remembers the host's reason (an errno, reported in the
  // command-specific information bytes 8-11 of the sense) and gives the write error to answer.
  [[nodiscard]] uint32_t store_failed(HRESULT hr);
  // Writes the state crash-safely (with the CD's cue sheet); on failure the state on storage is
  // read back, so what the drive reports never runs ahead of what is stored.
  [[nodiscard]] HRESULT save_disc();
  // Forces the disc's data files to storage.
  [[nodiscard]] HRESULT sync_data_files();
  // Sectors the data files hold beyond the last track's recorded length after an interruption.
  void reconcile_last_track(VirtualDisc& d) const;
  [[nodiscard]] HRESULT load_disc(const std::string& name);
  [[nodiscard]] HRESULT insert_new_blank();
  // The tray moves only when the new tray state is stored; a failure is returned unchanged.
  [[nodiscard]] HRESULT eject_disc();
  [[nodiscard]] HRESULT close_tray();
  [[nodiscard]] HRESULT change_disc_if_open();
  [[nodiscard]] HRESULT write_tray(const std::string& text);
  std::string disc_path(std::string_view extension) const;
  // The disc's user-data file (or for a CD its .bin), kept open between commands (both closed with
  // close_data_file); -1 on failure with errno set. The caller must not close it. A written CD
  // creates its files on first use.
  int open_data_file(bool write);
  int open_bin_file();
  void close_data_file();
  [[nodiscard]] HRESULT read_sectors(uint64_t lba, uint32_t count, uint8_t* buffer, uint32_t& done);
  // The disc's next writable address with the pregap the Write Parameters page sets.
  uint32_t next_writable() const;
  uint32_t next_cd_pregap() const;
  const VirtualMediaType& disc_type() const;
  // commands
  [[nodiscard]] uint32_t cmd_test_unit_ready();
  [[nodiscard]] uint32_t cmd_inquiry(uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_get_configuration(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_disc_information(uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_track_information(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_read_toc(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_read_capacity(uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_read10(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_read_cd(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_read_sub_channel(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_mode_sense(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_mode_select(const uint8_t* data, uint32_t length);
  [[nodiscard]] uint32_t cmd_get_performance(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_buffer_capacity(uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_dvd_structure(const uint8_t* cdb, uint8_t* data, uint32_t length, uint32_t& transferred);
  [[nodiscard]] uint32_t cmd_send_dvd_structure(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  [[nodiscard]] uint32_t cmd_write10(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  [[nodiscard]] uint32_t cmd_send_cue_sheet(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  [[nodiscard]] uint32_t write_cd_dao(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length);
  void finish_cd_session();
  MmcWriteParameters write_parameters() const { return mmc_decode_write_parameters(write_page_); }
  // True when page 05h asks to leave the disc appendable when a session closes.
  bool multi_session() const { return write_parameters().multisession == 3; }
  // What SYNCHRONIZE CACHE ends besides the flush: a CD track written at once, a full DVD reservation.
  [[nodiscard]] uint32_t end_track_or_reservation();
  // The CD store (virtual_cd_store.cpp): <disc>.bin, the store of record, holds every sector as a
  // raw 2352-byte frame; <disc>.iso, the user data of the data sectors, is a view of it.
  [[nodiscard]] uint32_t store_cd_sectors(int32_t lba, uint32_t count, uint8_t mode, const uint8_t* data);
  // The pregap the drive records before a data track written track-at-once: sectors of the
  // track's mode with zero user data (an audio track's pause is silence, what unwritten sectors read).
  [[nodiscard]] uint32_t store_cd_pregap(const VirtualTrack& track);
  // Reads the user data of CD sectors from the .bin (unwritten sectors read as zeros).
  [[nodiscard]] HRESULT read_cd_sectors(uint64_t lba, uint32_t count, uint8_t* buffer);
  // The raw 2352-byte frames of the CD from lba on, each at the start of a stride-byte slot of
  // frames (zeros where the .bin holds none).
  [[nodiscard]] HRESULT read_cd_frames(uint64_t lba, uint32_t count, uint8_t* frames, size_t stride = CD_FRAME_BYTES);
  // The block type of the CD sector at lba: 1 Mode 1, 2 Mode 2, 0 audio or outside every track.
  uint8_t cd_data_mode(uint64_t lba) const;
  // The Q sub-channel position of the CD sector at lba: its track's control and number, index 0 in
  // the pregap (counting down), the index the sector lies in after it.
  MmcQPosition cd_q_position(uint32_t lba) const;
  // Makes <disc>.iso match the .bin again and records in disc_ that it does.
  [[nodiscard]] HRESULT derive_iso_view();
  // Records in disc_ that the .iso shows what this recorder wrote (deriving it when a write of it failed).
  [[nodiscard]] HRESULT confirm_iso_view();
  // True when the state says <disc>.iso is behind the .bin (written since, or a crash while deriving it).
  bool iso_view_stale(const VirtualDisc& d) const;
  [[nodiscard]] HRESULT export_cue_sheet();
  [[nodiscard]] uint32_t cmd_reserve_track(const uint8_t* cdb);
  [[nodiscard]] uint32_t cmd_synchronize_cache();
  [[nodiscard]] uint32_t cmd_close(const uint8_t* cdb);
  [[nodiscard]] uint32_t cmd_blank(const uint8_t* cdb);
  [[nodiscard]] uint32_t cmd_format_unit(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  // The formats the drive offers for the loaded disc (none for discs that cannot be formatted).
  MmcFormatCapacities format_capacities() const;
  [[nodiscard]] uint32_t cmd_read_format_capacities(uint8_t* data, uint32_t length, uint32_t& transferred);
  // Empties the disc: no tracks, status and sessions as given, its data files emptied; GOOD or the
  // store failure.
  [[nodiscard]] uint32_t store_empty_disc(DiscState status, uint32_t sessions);
  [[nodiscard]] uint32_t cmd_start_stop(const uint8_t* cdb, const void* requester);
  [[nodiscard]] uint32_t cmd_load_unload(const uint8_t* cdb, const void* requester);
  [[nodiscard]] uint32_t check_writable();

  std::mutex lock_;
  std::vector<uint8_t> read_cd_frames_;  // READ CD's frames of a partial answer, kept between commands
  const VirtualMediaType* type_ = nullptr;
  std::string folder_, unique_id_, volume_;
  bool empty_tray_ = false;
  bool loaded_ = false;   // a disc is in the tray
  bool tray_open_ = false;  // ejected: the disc lies on the open tray
  VirtualDisc disc_;
  static constexpr uint64_t kStaleStamp = ~uint64_t(0);
  uint64_t state_stamp_ = kStaleStamp;  // change stamp of the tray and state files last read
  int lock_fd_ = -1;
  struct OpenDiscFile {
    File file;
    std::string path;
    bool writable = false;
    uint64_t unsynced = 0;  // bytes written since the host was last asked to write them back
  };
  static int open_disc_file(OpenDiscFile& f, const std::string& path, bool write, bool create);
  // Writes bytes at offset of an open disc file. Every 8 MiB the host starts writing back what came
  // so far, so storage works while the drive takes more and the flush at the end waits for little.
  [[nodiscard]] static HRESULT write_disc_file(OpenDiscFile& f, uint64_t offset, const uint8_t* data, size_t bytes);
  OpenDiscFile data_file_, bin_file_;
  // sectors framed for the .bin and user data gathered for the .iso, kept between writes
  std::vector<uint8_t> cd_frames_, cd_user_;
  bool cd_writing_ = false;  // this recorder writes the disc: its state says the view is unconfirmed
  bool iso_behind_ = false;  // a write of the .iso failed: the view lacks sectors the .bin has
  const void* lock_owner_ = nullptr;
  bool mcn_ = true;
  uint8_t write_page_[52] = {};
  // A test write runs every check and changes nothing: this shadow advances instead of the disc.
  struct TestWriteShadow {
    bool on = false;
    uint32_t written = 0;   // sectors past the next writable address
    uint32_t reserved = 0;  // RESERVE TRACK size
  } test_;
  CdDaoSession dao_;
  DriveBuffer buffer_;
  DriveBusy busy_;
  int sense_progress_ = -1;  // progress of the busy answer being returned (0..65536), -1 = none
  bool dirty_data_ = false;
  uint32_t store_errno_ = 0;  // reason of the last store failure, until reported
  VirtualFaults faults_;
  ReadCdSubchannel read_cd_subchannel_ = ReadCdSubchannel::all;
  bool toc_format_in_control_ = false;
  bool log_commands_ = false;
  std::vector<uint8_t> commands_;
};

// The recorders of this process, in the order they were added (the IMAPI2 stand-in lists them).
[[nodiscard]] HRESULT virtual_recorder_add(const std::string& type, const std::string& folder, bool empty_tray,
                             std::shared_ptr<VirtualRecorder>* out = nullptr);
std::vector<std::shared_ptr<VirtualRecorder>> virtual_recorders();
std::shared_ptr<VirtualRecorder> virtual_recorder_by_id(std::string_view unique_id);
std::shared_ptr<VirtualRecorder> virtual_recorder_by_volume(std::string_view volume);
void virtual_recorders_clear();
// Called (on the thread that caused it) whenever a disc goes into or out of a virtual recorder's
// tray in this process, with the recorder busy: the listener only posts a refresh of the media
// line for later and must not call the recorder itself. Null removes the listener.
void virtual_recorders_on_media_change(void (*listener)(void* user), void* user);
