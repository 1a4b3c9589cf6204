// Recorders and media through IMAPI2.
#include "imapi/recorders.h"

#include <cstdlib>

#include "formats/cd_text.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

namespace {

// A field copy: at most capacity - 1 characters, then trailing spaces removed.
std::string field(std::string_view text, size_t capacity) {
  // The cut comes before the trim, so a space that becomes the last character through the cut is
  // removed as well.
  return trim_right(utf8_prefix(text, capacity - 1), " ");
}

// Takes over the string the caller received: the text is copied out before the BSTR is freed, and
// the caller's pointer is set to null so that the same variable can go to the next getter.
std::string take_bstr(BSTR& s, size_t capacity) {
  std::string text = field(bstr_view(s), capacity);
  SysFreeString(s);
  s = nullptr;
  return text;
}

// What the type number alone tells about a disc; layers is only a starting value, which
// describe_media replaces by size for DVD-ROM and the BD types.
struct MediaRow {
  const char* name;
  bool rewritable;
  uint32_t layers;
};
// Indexed directly by IMAPI_MEDIA_PHYSICAL_TYPE, so the order of the rows must follow that
// enumeration, and the ranges in media_family_of rest on the same numbering.
const MediaRow kMediaRows[] = {
    {"Unknown", false, 0},  {"CD-ROM", false, 1},   {"CD-R", false, 1},
    {"CD-RW", true, 1},     {"DVD-ROM", false, 1},  {"DVD-RAM", true, 1},
    {"DVD+R", false, 1},    {"DVD+RW", true, 1},    {"DVD+R DL", false, 2},
    {"DVD-R", false, 1},    {"DVD-RW", true, 1},    {"DVD-R DL", false, 2},
    {"Randomly-writable disc", true, 1}, {"DVD+RW DL", true, 2}, {"HD DVD-ROM", false, 1},
    {"HD DVD-R", false, 1}, {"HD DVD-RAM", true, 1}, {"BD-ROM", false, 1},
    {"BD-R", false, 1},     {"BD-RE", true, 1},
};

}  // namespace

// The tests run upwards through the table's rows: 1 to 3 are CD, 4 to 13 DVD, 14 to 16 HD DVD
// (family 4) and 17 to 19 BD. The HD DVD test has to stand before the BD one, which would
// otherwise take its numbers. Types past the table also end as 4.
uint32_t media_family_of(uint32_t type) {
  if (type == 0) return 0;
  if (type <= 3) return 1;
  if (type <= 13) return 2;
  if (type <= 16) return 4;
  if (type <= 19) return 3;
  return 4;
}

static double base_speed(uint32_t family) { return family == 1 ? 75.0 : family == 3 ? 2195.0 : 680.0; }

double speed_to_x(int sectors_per_second, uint32_t family) { return sectors_per_second / base_speed(family); }

uint32_t x_to_speed(double x, uint32_t family) {
  if (x <= 0) return 0xFFFFFFFFu;
  // Adding 0.5 makes the truncating cast round to the nearest whole sector: 2.5x on a BD is 5487.5
  // and becomes 5488.
  return static_cast<uint32_t>(x * base_speed(family) + 0.5);
}

void describe_media(uint32_t type, uint32_t total_sectors, MediaStatus* s) {
  // The bounds check keeps a type number beyond the table from reading past it; such a disc is
  // "Unknown" with one layer, while type 0 has the table's zero layers.
  const MediaRow& row = type < std::size(kMediaRows) ? kMediaRows[type] : MediaRow{"Unknown", false, 1};
  s->physical_type = type;
  s->family = media_family_of(type);
  s->rewritable = row.rewritable;
  s->layers = row.layers;
  std::string name = row.name;
  // One type number covers both kinds of DVD-ROM, so the size decides; a total of 0 counts as a
  // single layer.
  if (type == IMAPI_MEDIA_TYPE_DVDROM) s->layers = total_sectors > 2400000 ? 2 : 1;
  if (s->family == 3) {
    // The largest limit is tested first. A disc of 24,438,784 sectors passes only the 13,000,000
    // limit, so it has 2 layers and its name gets " DL". The result is 1 to 4 whatever the size,
    // which keeps the lookups in suffix and texts within their arrays.
    s->layers = total_sectors > 55000000 ? 4 : total_sectors > 36000000 ? 3 : total_sectors > 13000000 ? 2 : 1;
    static const char* const suffix[] = {"", "", " DL", " XL TL", " XL QL"};
    name += suffix[s->layers];
  }
  s->type_name = field(name, MEDIA_TYPE_NAME_CHARS);
  switch (s->family) {
    case 2: s->layer_text = s->layers == 2 ? "Dual layer" : "Single layer"; break;
    case 3: {
      static const char* const texts[] = {"", "Single layer", "Dual layer", "Triple layer BDXL", "Quad layer BDXL"};
      s->layer_text = texts[s->layers];
      break;
    }
    // Families 0 and 4 come here too.
    default: s->layer_text.clear();  // a CD has one layer: nothing to say
  }
}

HRESULT open_recorder(const std::string& unique_id, ComPtr<IDiscRecorder2>& out) {
  return imapi2_open_recorder(unique_id, out);
}

HRESULT open_data_writer(IDiscRecorder2* recorder, ComPtr<IDiscFormat2Data>& out) {
  return open_disc_format(CLSID_MsftDiscFormat2Data, IID_IDiscFormat2Data, recorder, out);
}

// The two failure-like results differ: 0 means IMAPI2 works but reports no usable environment, -1
// that a call to the disc master failed. A single recorder that cannot be opened is skipped and
// does not end the listing.
int enumerate_recorders(RecorderInfo* recorders, int capacity, const JobContext* ctx) {
  imapi2_register_classes();
  ComPtr<IDiscMaster2> master;
  HRESULT hr = CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, CLSCTX_ALL, IID_IDiscMaster2, master.put_void());
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Creating disc master");
    return -1;
  }
  VARIANT_BOOL supported = VARIANT_FALSE;
  hr = master->get_IsSupportedEnvironment(&supported);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Checking for recorders");
    return -1;
  }
  if (supported == VARIANT_FALSE) {
    job_log(ctx, LOG_ERROR, "No optical recorders found.");
    return 0;
  }
  LONG count = 0;
  hr = master->get_Count(&count);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Counting recorders");
    return -1;
  }
  int filled = 0;
  // j walks IMAPI2's items and filled the output, so the result has no holes: if the second of
  // three recorders cannot be opened, the first and third land in entries 0 and 1 and 2 is
  // returned.
  for (LONG j = 0; j < count && filled < capacity; ++j) {
    RecorderInfo& info = recorders[filled];
    // Clears what a skipped recorder may have left in this entry, since filled does not advance
    // for it. Entries from the returned number on are not to be read.
    info = RecorderInfo();
    BSTR text = nullptr;
    if (FAILED(master->get_Item(j, &text))) continue;
    info.unique_id = take_bstr(text, RECORDER_ID_CHARS);
    ComPtr<IDiscRecorder2> recorder;
    if (FAILED(open_recorder(info.unique_id, recorder))) continue;
    // A getter that fails leaves its field empty; the recorder is still listed.
    if (SUCCEEDED(recorder->get_VendorId(&text))) info.vendor = take_bstr(text, RECORDER_VENDOR_CHARS);
    if (SUCCEEDED(recorder->get_ProductId(&text))) info.product = take_bstr(text, RECORDER_PRODUCT_CHARS);
    if (SUCCEEDED(recorder->get_ProductRevision(&text))) info.revision = take_bstr(text, RECORDER_REVISION_CHARS);
    SAFEARRAY* paths = nullptr;
    if (SUCCEEDED(recorder->get_VolumePathNames(&paths)) && paths) {
      LONG lower = 0, upper = -1;  // no element unless both bounds are read
      // Makes the range empty whichever of the two bounds failed.
      if (FAILED(SafeArrayGetLBound(paths, 1, &lower)) || FAILED(SafeArrayGetUBound(paths, 1, &upper))) upper = lower - 1;
      VARIANT first;
      VariantInit(&first);
      // Only the first path is used. The element is a copy owned by this function, hence the
      // VariantClear below.
      if (upper >= lower && SUCCEEDED(SafeArrayGetElement(paths, &lower, &first)) && first.vt == VT_BSTR) {
        info.volume = field(bstr_view(first.bstrVal), RECORDER_VOLUME_CHARS);
        // Drops one closing separator, so "E:\" is kept as "E:", the form find_recorder compares
        // with; a path that is just "/" stays whole.
        if (!info.volume.empty() && (info.volume.back() == '\\' || info.volume.back() == '/') && info.volume.size() > 1)
          info.volume.pop_back();
      }
      // Releasing what the recorder handed over: a VT_BSTR variant and its array cannot fail to go.
      (void)VariantClear(&first);
      (void)SafeArrayDestroy(paths);
    }
    info.display_name = field(format_text(RECORDER_DISPLAY_CHARS, "%s [%s %s %s]",
                                          info.volume.empty() ? "(no letter)" : info.volume.c_str(),
                                          info.vendor.c_str(), info.product.c_str(), info.revision.c_str()),
                              RECORDER_DISPLAY_CHARS);
    ++filled;
  }
  return filled;
}

// Keeps the order in which the drive reports its speeds. An element that cannot be read as a
// positive 32-bit number is left out without ending the list.
std::vector<int> supported_write_speeds(IDiscFormat2Data* writer) {
  std::vector<int> list;
  SAFEARRAY* speeds = nullptr;
  if (FAILED(writer->get_SupportedWriteSpeeds(&speeds)) || !speeds) return list;
  LONG lower = 0, upper = -1;  // no element unless both bounds are read
  if (FAILED(SafeArrayGetLBound(speeds, 1, &lower)) || FAILED(SafeArrayGetUBound(speeds, 1, &upper))) upper = lower - 1;
  for (LONG i = lower; i <= upper; ++i) {
    // Initialised anew in each round, so that clearing both is valid even when the fetch or the
    // conversion failed.
    VARIANT element, number;
    VariantInit(&element);
    VariantInit(&number);
    if (SUCCEEDED(SafeArrayGetElement(speeds, &i, &element)) &&
        SUCCEEDED(VariantChangeType(&number, &element, 0, VT_I4)) && number.lVal > 0)
      list.push_back(number.lVal);
    // Releasing what the writer handed over: plain variants and their array cannot fail to go.
    (void)VariantClear(&element);
    (void)VariantClear(&number);
  }
  (void)SafeArrayDestroy(speeds);
  return list;
}

// A return of 0 says only that the drive could be asked; whether there is a disc is told by
// present. The status is reset first, so after a failure it holds "No disc" and nothing from an
// earlier query.
int query_media_status(const std::string& unique_id, MediaStatus* status, const JobContext* ctx) {
  *status = MediaStatus();
  status->type_name = "No disc";
  ComPtr<IDiscRecorder2> recorder;
  HRESULT hr = open_recorder(unique_id, recorder);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening recorder");
    return 1;
  }
  ComPtr<IDiscFormat2Data> writer;
  hr = open_data_writer(recorder.get(), writer);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Opening data writer");
    return 1;
  }
  VARIANT_BOOL supported = VARIANT_FALSE;
  if (FAILED(writer->IsCurrentMediaSupported(recorder.get(), &supported))) supported = VARIANT_FALSE;
  IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_UNKNOWN;
  if (FAILED(writer->get_CurrentPhysicalMediaType(&type))) type = IMAPI_MEDIA_TYPE_UNKNOWN;
  // Supported media are queried in full. A disc that is recognised but not writable gets only its
  // type below, and with neither the status stays at "No disc".
  if (supported != VARIANT_FALSE) {
    LONG total = 0, free_sectors = 0;
    if (FAILED(writer->get_TotalSectorsOnMedia(&total))) total = 0;
    if (HRESULT hr = writer->get_FreeSectorsOnMedia(&free_sectors); FAILED(hr)) {
      job_log_hresult(ctx, hr, "Reading the free space of the disc");
      free_sectors = 0;  // shown as none, the reason logged
    }
    status->total_sectors = static_cast<uint32_t>(total);
    status->free_sectors = static_cast<uint32_t>(free_sectors);
    // Needs total_sectors, from which the layers of DVD-ROM and BD follow, and must precede the
    // state bits, because it sets rewritable, which bit 0x1 may then raise.
    describe_media(type, status->total_sectors, status);
    status->present = 1;
    IMAPI_FORMAT2_DATA_MEDIA_STATE state;
    // When the state cannot be read, the flags below keep their zeros although the disc counts as
    // present.
    if (SUCCEEDED(writer->get_CurrentMediaStatus(&state))) {
      status->media_state = state;
      status->blank = (state & 0x2) != 0;
      status->appendable = (state & 0x4) != 0;
      status->finalized = (state & IMAPI_FORMAT2_DATA_MEDIA_STATE_FINALIZED) != 0;
      // A blank disc is never also formatted, even with the overwrite-only bit set, so the two
      // states exclude each other.
      status->formatted = (state & IMAPI_FORMAT2_DATA_MEDIA_STATE_OVERWRITE_ONLY) && !status->blank;
      status->write_protected = (state & 0x2000) != 0;
      // Only ever adds to what the type table said: without the bit a CD-RW stays rewritable.
      if (state & 0x1) status->rewritable = 1;
    }
    for (int speed : supported_write_speeds(writer.get())) {
      // write_speeds is a fixed array; speeds beyond its size are dropped.
      if (status->write_speed_count >= MAX_WRITE_SPEEDS) break;
      status->write_speeds[status->write_speed_count++] = speed;
    }
  } else if (type != IMAPI_MEDIA_TYPE_UNKNOWN) {
    // No size is asked for here, so with 0 sectors a DVD-ROM or BD is described as single layer.
    describe_media(type, 0, status);
    status->present = 1;
    status->finalized = 1;
  }
  return 0;
}

int eject_recorder(const std::string& unique_id) {
  ComPtr<IDiscRecorder2> recorder;
  if (FAILED(open_recorder(unique_id, recorder))) return 1;
  return FAILED(recorder->EjectMedia()) ? 1 : 0;
}

int eject_recorder(const RecorderInfo& recorder) { return eject_recorder(recorder.unique_id); }

HRESULT load_blank_disc(const std::string& unique_id) {
  ComPtr<IDiscRecorder2> recorder;
  ComPtr<IDiscRecorder2Ex> ex;
  HRESULT hr = open_recorder(unique_id, recorder);
  if (SUCCEEDED(hr)) hr = recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void());
  if (FAILED(hr)) return hr;
  const DriveResult r = drive_load_from_slot(ex.get(), 0);
  // Tested before the general result, as a drive that does not know the command would otherwise be
  // reported as a failure. S_FALSE passes SUCCEEDED, so a caller that must know whether a disc was
  // loaded has to compare with it.
  if (r.answered() && r.sense.code() == mmc_sense_codes::invalid_opcode) return S_FALSE;  // no changer
  return r.ok() ? S_OK : drive_failure(r);
}

HRESULT cycle_tray(const std::string& unique_id, const JobContext* ctx) {
  ComPtr<IDiscRecorder2> recorder;
  HRESULT hr = open_recorder(unique_id, recorder);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL can_load = VARIANT_FALSE;
  // A drive that cannot load its own medium, or does not say, is left alone, since its tray would
  // stay open after an eject. S_OK therefore does not prove that the tray moved.
  if (SUCCEEDED(recorder->get_DeviceCanLoadMedia(&can_load)) && can_load != VARIANT_FALSE) {
    job_log(ctx, LOG_INFO, "Cycling tray so the system re-reads the new disc.");
    hr = recorder->EjectMedia();
    if (FAILED(hr)) return hr;
    // Both pauses block the calling thread, about 4 seconds in all, and a cancel is not looked at
    // meanwhile.
    Sleep(1000);
    hr = recorder->CloseTray();
    if (FAILED(hr)) return hr;
    Sleep(3000);
  }
  return S_OK;
}

// A valid list number wins over every name. The whole text must be the number, so "2x" is compared
// as a name, and so is "5" with three recorders listed. Among names the first match in the list
// counts; an empty text is kept from matching a recorder that has no volume.
int find_recorder(const std::vector<RecorderInfo>& list, const std::string& wanted) {
  char* end = nullptr;
  long number = std::strtol(wanted.c_str(), &end, 10);
  if (!wanted.empty() && !*end && number >= 1 && static_cast<size_t>(number) <= list.size())
    return static_cast<int>(number - 1);
  for (size_t i = 0; i < list.size(); ++i)
    if (wanted == list[i].display_name || wanted == list[i].unique_id || (!wanted.empty() && wanted == list[i].volume))
      return static_cast<int>(i);
  return -1;
}

std::string format_media_line(const MediaStatus& s) {
  // The first state that applies is shown, so "closed" is what remains when none of the three
  // flags is set.
  const char* state = s.blank ? "blank" : s.appendable ? "appendable" : s.formatted ? "formatted" : "closed";
  const std::string layers = s.layer_text.empty() ? "" : "  -  " + s.layer_text;
  // The free space is widened to 64 bits before it is multiplied by the 2048 bytes of a sector; in
  // 32 bits the product would wrap from 2,097,152 sectors (4 GiB) on.
  return format_text(299, "%s%s  -  %s%s%s%s  -  free: %s", s.type_name.c_str(), layers.c_str(), state,
                     s.rewritable ? ", rewritable" : "", s.write_protected ? ", write-protected" : "", "",
                     format_size(uint64_t(s.free_sectors) * 2048, 32).c_str());
}

bool query_cd_text(const std::string& unique_id, CdText& text, std::string& error) {
  // Both outputs are emptied first, so after an early return an empty error means that there was
  // no text to read, not that it was damaged.
  text = CdText();
  error.clear();
  ComPtr<IDiscRecorder2> recorder;
  ComPtr<IDiscRecorder2Ex> ex;
  std::vector<uint8_t> packs;
  if (FAILED(open_recorder(unique_id, recorder)) || FAILED(recorder.query(IID_IDiscRecorder2Ex, ex)) ||
      !drive_cd_text_packs(ex.get(), packs).ok() || packs.empty())
    return false;  // no text to show: many drives do not read the lead-in's text
  // The decoder takes a count of packs, not bytes; the division leaves out an incomplete pack at
  // the end.
  return cd_text_decode(packs.data(), packs.size() / CD_TEXT_PACK_BYTES, text, error);
}

std::vector<std::string> query_cd_text_lines(const std::string& unique_id) {
  CdText text;
  std::string error;
  const bool decoded = query_cd_text(unique_id, text, error);
  return cd_text_describe_outcome(decoded, text, error);
}
