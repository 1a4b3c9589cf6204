// The shared fuzz entry points: descriptors are loaded like an image the user opened (loader, image
// reader over every track, cue sheet build), IFO files go through the DVD-Video bridge build and a
// read of the whole image, audio files through probe and a bounded decode, discs through the import
// of their last session's ISO 9660, Joliet or UDF file system.
#include "fuzz/fuzz_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "fs/bridge_image.h"
#include "fs/dvd_video.h"
#include "image/disc_image.h"
#include "formats/byte_order.h"
#include "image/image_reader.h"
#include "platform/imapi2fs/fsi_session.h"
#include "platform/os/files.h"

namespace {

// The private folder of this process, with the data files descriptors may point at.
const TempFolder& work_folder() {
  static TempFolder folder;
  if (!folder.exists() && SUCCEEDED(folder.create("kestrila-fuzz-"))) {
    std::vector<uint8_t> data(64 * 2352);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const char* name : {"data.bin", "image.bin", "image.img", "image.mdf"}) {
      File f;
      if (SUCCEEDED(f.create(folder.file(name)))) (void)f.write_all(data.data(), data.size());
    }
  }
  return folder;
}

std::string put(const char* name, const uint8_t* data, size_t size) {
  std::string path = work_folder().file(name);
  File f;
  if (SUCCEEDED(f.create(path)) && size) (void)f.write_all(data, size);
  return path;
}

// Loads an image and reads every sector the reader can give (bounded), then builds its cue sheet.
void load_and_read(const std::string& path) {
  DiscImage* loaded = nullptr;
  if (!disc_image_load(path.c_str(), &loaded).ok()) return;
  DiscImagePtr image(loaded);
  for (int i = 0; i < image->file_count; ++i)
    if (image->files[i].needs_decoding) return;  // audio goes through its own target
  uint8_t cue[8 * 512];
  for (int session = 1; session <= disc_image_session_total(image.get()); ++session)
    (void)disc_image_build_cue_sheet(image.get(), session, cue, sizeof cue);  // only that it stays in bounds
  ImageReader* reader = nullptr;
  if (!image_reader_open(image.get(), &reader).ok()) return;
  std::vector<uint8_t> buffer(size_t(IMAGE_READER_BATCH) * 2352);
  uint32_t budget = 4096;  // sectors per input, so huge layouts stay quick
  for (int t = 0; t < image->track_count && budget; ++t) {
    uint64_t total = uint64_t(image->tracks[t].pregap > 0 ? image->tracks[t].pregap : 0) +
                     uint64_t(image->tracks[t].length > 0 ? image->tracks[t].length : 0);
    for (uint64_t s = 0; s < total && budget; s += IMAGE_READER_BATCH) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(IMAGE_READER_BATCH, std::min<uint64_t>(total - s, budget)));
      if (image_reader_read(reader, t, static_cast<uint32_t>(s), n, buffer.data()) != 0) break;
      budget -= n;
    }
  }
  image_reader_close(reader);
}

int stop_after(void* context, const int16_t*, uint32_t frames) {
  auto* left = static_cast<uint64_t*>(context);
  if (*left <= frames) return 1;
  *left -= frames;
  return 0;
}

}  // namespace

void fuzz_cue_sheet(const uint8_t* data, size_t size) { load_and_read(put("image.cue", data, size)); }
void fuzz_clonecd(const uint8_t* data, size_t size) { load_and_read(put("image.ccd", data, size)); }
void fuzz_nero(const uint8_t* data, size_t size) { load_and_read(put("image.nrg", data, size)); }
void fuzz_alcohol(const uint8_t* data, size_t size) { load_and_read(put("image.mds", data, size)); }

void fuzz_ifo(const uint8_t* data, size_t size) {
  const TempFolder& folder = work_folder();
  std::string root = folder.file("dvd"), video_ts = path_join(root, "VIDEO_TS");
  (void)::mkdir(root.c_str(), 0700);
  (void)::mkdir(video_ts.c_str(), 0700);
  // The same bytes as the menu IFO and as the first title set's IFO, with a small VOB behind it.
  for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) {
    File f;
    if (SUCCEEDED(f.create(path_join(video_ts, name))) && size) (void)f.write_all(data, size);
  }
  {
    std::vector<uint8_t> vob(16 * 2048, 0);
    File f;
    if (SUCCEEDED(f.create(path_join(video_ts, "VTS_01_1.VOB")))) (void)f.write_all(vob.data(), vob.size());
  }
  DataDiscOptions options;
  BridgeImage* built = nullptr;
  if (build_dvd_video_image({&root, 1}, &options, &built, nullptr) != 0 || !built) return;
  BridgeImagePtr image(built);
  SectorSource source;
  uint32_t total = bridge_image_source_init(image.get(), &source);
  std::vector<uint8_t> buffer(64 * 2048);
  for (uint32_t s = 0; s < total && s < 65536; s += 64)
    if (source.read(source.context, s, std::min<uint32_t>(64, total - s), buffer.data()) != 0) break;
}

void fuzz_audio_probe(const uint8_t* data, size_t size) {
  // The first bytes decide the format; the extension is the fallback, so try the common ones.
  static const char* const kNames[] = {"audio.wav", "audio.mp3", "audio.flac", "audio.ogg", "audio.aiff"};
  const char* name = kNames[size ? data[size - 1] % 5 : 0];
  std::string path = put(name, data, size);
  AudioInfo info{};
  double duration = 0;
  AudioTags tags;
  if (!audio_probe(path.c_str(), &info, &duration, &tags).ok()) return;
  uint64_t left = 44100 * 4;  // four seconds of CD audio are enough to reach every decoder path
  (void)audio_decode_file(path.c_str(), stop_after, &left);  // any outcome is fine; the fuzzer looks for faults
}

void fuzz_fs_import(const uint8_t* data, size_t size) {
  constexpr uint32_t kSector = 2048, kDiscSectors = 1u << 16;  // reads past 128 MiB fail
  std::map<uint32_t, const uint8_t*> sectors;
  for (size_t at = 0; at + 4 + kSector <= size; at += 4 + kSector) sectors[get32le(data + at)] = data + at + 4;
  FsiSectorReader read = [&](uint32_t lba, uint32_t count, uint8_t* buffer) -> HRESULT {
    if (uint64_t{lba} + count > kDiscSectors) return HRESULT_FROM_WIN32(EIO);
    for (uint32_t i = 0; i < count; ++i) {
      auto it = sectors.find(lba + i);
      if (it == sectors.end()) std::memset(buffer + size_t{i} * kSector, 0, kSector);
      else std::memcpy(buffer + size_t{i} * kSector, it->second, kSector);
    }
    return S_OK;
  };
  FsiNode root;
  root.is_folder = true;
  uint32_t file_systems = 0, udf_revision = 0;
  (void)fsi_read_last_session(read, 0, kDiscSectors, root, file_systems, udf_revision);  // any outcome but a crash
}

FuzzEntry fuzz_entry(const char* name) {
  struct Named { const char* name; FuzzEntry entry; };
  static const Named kEntries[] = {{"cue", fuzz_cue_sheet}, {"clonecd", fuzz_clonecd}, {"nero", fuzz_nero},
                                   {"alcohol", fuzz_alcohol}, {"ifo", fuzz_ifo},       {"audio", fuzz_audio_probe},
                                   {"import", fuzz_fs_import}};
  for (const auto& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.entry;
  return nullptr;
}
