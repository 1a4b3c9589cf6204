// Recorders and media through IMAPI2: listing recorders, opening one by its unique id, the state of
// the disc in it, write speeds as "x" factors, ejecting and cycling the tray.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imapi/recorder_info.h"
#include "core/job_context.h"
#include "formats/cd_text.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2.h"

constexpr int MAX_WRITE_SPEEDS = 32;
constexpr size_t MEDIA_TYPE_NAME_CHARS = 48;
constexpr size_t MEDIA_LAYER_TEXT_CHARS = 32;

struct MediaStatus {
  int present = 0;                 // a disc was recognised
  uint32_t physical_type = 0;      // IMAPI_MEDIA_PHYSICAL_TYPE
  uint32_t family = 0;             // 0 none, 1 CD, 2 DVD, 3 BD, 4 other
  std::string type_name;           // at most 47 characters; "No disc" before anything is known
  uint32_t layers = 0;
  std::string layer_text;          // at most 31 characters
  uint32_t blank = 0;
  uint32_t appendable = 0;
  uint32_t finalized = 0;          // also set for a recognised disc that cannot be written
  uint32_t formatted = 0;          // random-writable media formatted for writing in place (DVD+RW, DVD-RAM,
                                   // BD-RE, restricted-overwrite DVD-RW): never appendable nor closed
  int rewritable = 0;
  uint32_t write_protected = 0;
  uint32_t media_state = 0;        // IMAPI_FORMAT2_DATA_MEDIA_STATE bits
  uint32_t total_sectors = 0;
  uint32_t free_sectors = 0;       // what a burn can fill: on formatted media after the file system it grows
  int32_t write_speeds[MAX_WRITE_SPEEDS] = {};  // sectors per second, as IMAPI2 reports them
  int write_speed_count = 0;
};

// Fills up to capacity entries; returns their number, or -1 when IMAPI2 cannot be used (logged).
int enumerate_recorders(RecorderInfo* recorders, int capacity, const JobContext* ctx);
// CoCreateInstance of MsftDiscRecorder2 and InitializeDiscRecorder with the id; nothing logged.
[[nodiscard]] HRESULT open_recorder(const std::string& unique_id, ComPtr<IDiscRecorder2>& out);
// The IMAPI2 format class clsid (as interface iid) on the recorder with the client name "Kestrila";
// nothing logged.
template <class Format>
[[nodiscard]] HRESULT open_disc_format(REFCLSID clsid, REFIID iid, IDiscRecorder2* recorder, ComPtr<Format>& out) {
  imapi2_register_classes();
  out.reset();
  ComPtr<Format> format;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, format.put_void());
  if (SUCCEEDED(hr)) hr = format->put_Recorder(recorder);
  if (SUCCEEDED(hr)) {
    BSTR name = SysAllocString("Kestrila");
    hr = format->put_ClientName(name);
    SysFreeString(name);
  }
  if (SUCCEEDED(hr)) out = std::move(format);
  return hr;
}
// MsftDiscFormat2Data through open_disc_format.
[[nodiscard]] HRESULT open_data_writer(IDiscRecorder2* recorder, ComPtr<IDiscFormat2Data>& out);
// 0, or 1 when the recorder or the data writer could not be opened (logged).
[[nodiscard]] int query_media_status(const std::string& unique_id, MediaStatus* status, const JobContext* ctx);
// The CD-TEXT of the disc in the recorder decoded into text: false when the disc has none or the
// drive does not give it; false with error set (the reason) when its packs are damaged.
bool query_cd_text(const std::string& unique_id, CdText& text, std::string& error);
// The same as description lines (cd_text_describe); one line saying so when the packs are damaged.
std::vector<std::string> query_cd_text_lines(const std::string& unique_id);
// The write speeds the data writer's drive offers for its disc, in sectors per second (none when
// it cannot say).
std::vector<int> supported_write_speeds(IDiscFormat2Data* writer);
// Fills physical_type, family, type_name, layers, layer_text and rewritable.
void describe_media(uint32_t physical_type, uint32_t total_sectors, MediaStatus* status);
uint32_t media_family_of(uint32_t physical_type);
// Sectors per second as a multiple of the family's base speed (CD 75, BD 2195, others 680).
double speed_to_x(int sectors_per_second, uint32_t family);
// An "x" factor as sectors per second for SetWriteSpeed; 0xFFFFFFFF (maximum) when x <= 0.
uint32_t x_to_speed(double x, uint32_t family);
// Opens the recorder and ejects its disc: 0, or 1 when opening or ejecting failed. Nothing logged.
int eject_recorder(const RecorderInfo& recorder);
int eject_recorder(const std::string& unique_id);
// For a job that needs another disc (the next copy, a prompt the user answered to insert one): a
// recorder with a changer loads the disc of its first slot (LOAD/UNLOAD MEDIUM); a virtual
// recorder's holds new blank discs, the disc that was in staying in its folder. S_FALSE with
// nothing done for a drive without a changer (the user changes discs there); else the failure.
// Nothing logged.
[[nodiscard]] HRESULT load_blank_disc(const std::string& unique_id);
// Ejects and closes the tray so the system reads the new disc; fails when opening, ejecting or
// closing failed (nothing logged).
[[nodiscard]] HRESULT cycle_tray(const std::string& unique_id, const JobContext* ctx);

// The recorder a user named: its number in the list (from 1), its display name, id or volume
// (a drive's /dev/srN). The index in the list, or -1 when none matches.
int find_recorder(const std::vector<RecorderInfo>& list, const std::string& wanted);

// The drive panel's media line of a present disc: type, layers, state (blank, appendable, formatted
// or closed), flags and free space.
std::string format_media_line(const MediaStatus& status);
