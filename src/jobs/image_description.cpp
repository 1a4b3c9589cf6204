/*
 * Answers questions about a disc image without a recorder: its volume label, the checksum of its
 * data, and a one-line summary with the smallest disc that holds it. The label and checksum
 * functions borrow an image the caller has loaded, while the summary loads one from a path and
 * frees it itself. Sector contents are read through an ImageTrackSource on track 0, opened only
 * for plain data images and closed again before the result is returned. Its read callback reports
 * success as 0.
 */
#include "jobs/image_description.h"

#include <algorithm>
#include <vector>

#include "formats/msf.h"
#include "fs/layer_break.h"
#include "image/disc_image.h"
#include "jobs/image_sources.h"
#include "core/job_context.h"
#include "platform/os/text.h"

namespace {
constexpr int MAX_LAYER_BREAK_CANDIDATES = 64;
// ISO 9660 leaves the first 16 sectors to the system, so its volume descriptors start at sector
// 16, byte 32768.
constexpr uint32_t PVD_SECTOR = 16;
// 512 sectors of 2048 bytes make 1 MiB per read, which is also how often cancelling is checked and
// progress reported.
constexpr uint32_t CHECKSUM_CHUNK_SECTORS = 512;
}  // namespace

std::string image_volume_label(const DiscImage* image) {
  if (!disc_image_is_plain_data(image)) return "";
  ImageTrackSource track;
  if (!image_track_source_open(&track, image, 0).ok()) return "";
  uint8_t pvd[2048];
  // The sector must exist before it is read, so at least 17 sectors are needed. The outcome is
  // kept in a flag so that the source is closed on success and failure alike.
  const bool read = track.source.sector_count > PVD_SECTOR &&
                    track.source.read(track.source.context, PVD_SECTOR, 1, pvd) == 0;
  image_track_source_close(&track);
  // Type 1 marks the primary descriptor and bytes 1 to 5 hold the standard's identifier. The flag
  // is tested first because pvd is uninitialized after a failed read.
  if (!read || pvd[0] != 1 || std::string_view(reinterpret_cast<const char*>(pvd + 1), 5) != "CD001") return "";
  // The label field is 32 bytes padded with spaces and has no terminator, hence the explicit
  // length.
  return trim_right(std::string_view(reinterpret_cast<const char*>(pvd + 40), 32));
}

// Leaves hex untouched unless the whole image was read.
JobResult image_data_checksum(const DiscImage* image, ChecksumKind kind, std::string& hex, const JobContext* ctx) {
  if (!disc_image_is_plain_data(image)) {
    job_log(ctx, LOG_ERROR, "A checksum is computed for data images only (one track of 2048-byte sectors).");
    return JOB_FAILED;
  }
  ImageTrackSource track;
  if (Status opened = image_track_source_open(&track, image, 0); !opened.ok()) {
    job_log_status(ctx, opened, "Opening the image");
    return JOB_FAILED;
  }
  Checksum checksum(kind);
  std::vector<uint8_t> buffer(size_t{CHECKSUM_CHUNK_SECTORS} * 2048);
  const uint32_t total = track.source.sector_count;
  JobResult result = JOB_OK;
  // The last chunk may be shorter: 1200 sectors are read as 512, 512 and 176. With no sectors the
  // body never runs, so the percentage never divides by zero.
  for (uint32_t done = 0; done < total && result == JOB_OK;) {
    const uint32_t count = std::min(CHECKSUM_CHUNK_SECTORS, total - done);
    if (track.source.read(track.source.context, done, count, buffer.data()) != 0) {
      job_log(ctx, LOG_ERROR, "Reading the image failed at sector %u.", done);
      result = JOB_FAILED;
      break;
    }
    checksum.update(buffer.data(), size_t{count} * 2048);
    done += count;
    // Checked after the chunk is counted, so a cancel during the last chunk still gives
    // JOB_CANCELLED and no checksum.
    if (job_cancelled(ctx)) result = JOB_CANCELLED;
    job_progress_amount(ctx, uint64_t{done} * 2048);
    job_progress(ctx, PHASE_READING, 100.0 * done / total, -1, -1, "Computing the checksum");
  }
  image_track_source_close(&track);
  if (result == JOB_OK) hex = checksum.finish_hex();
  return result;
}

const char* smallest_disc_for(uint64_t sectors) {
  struct Disc {
    uint64_t sectors;
    const char* name;
  };
  // Must stay in ascending order, because the first entry that is large enough wins. The limits
  // are inclusive: 359844 sectors still give "CD", 359845 give "DVD (single layer)".
  static const Disc discs[] = {{359844, "CD"},
                               {2295104, "DVD (single layer)"},
                               {4173824, "DVD DL"},
                               {12219392, "BD 25 GB (single layer)"},
                               {24438784, "BD-R/RE DL 50 GB (dual layer)"},
                               {48878592, "BDXL 100 GB"},
                               {62500864, "BDXL 128 GB"}};
  for (const Disc& d : discs)
    if (sectors <= d.sectors) return d.name;
  return "no single disc";
}

int describe_image(const char* path, std::string& text, size_t max_chars) {
  DiscImage* loaded = nullptr;
  if (Status status = disc_image_load(path, &loaded); !status.ok()) {
    text = format_text(max_chars, "Cannot use this image: %s", status.message.c_str());
    return 1;
  }
  // Takes ownership, so both returns below free the image.
  DiscImagePtr image(loaded);
  uint64_t total = 0;
  int audio = 0, data = 0;
  for (int i = 0; i < image->track_count; ++i) {
    const ImageTrack& t = image->tracks[i];
    // A negative length counts as 0; cast directly to unsigned it would become a huge total.
    total += static_cast<uint64_t>(t.length > 0 ? t.length : 0);
    (t.mode == TRACK_AUDIO ? audio : data) += 1;
  }
  if (!disc_image_is_plain_data(image.get())) {
    bool notes = image->notes[0] != '\0';
    Msf length = Msf::from_frames(total);
    const int sessions = disc_image_session_total(image.get());
    // The temporary session text lives until the end of this whole statement, so its c_str() stays
    // valid during the call.
    text = format_text(max_chars,
                       "%s image: %d track%s (%d audio, %d data%s), %u:%02u:%02u. Needs a CD-R/RW; written disc-at-once.%s%s",
                       image->format_tag, image->track_count, image->track_count == 1 ? "" : "s", audio, data,
                       sessions > 1 ? format_text(31, "; %d sessions", sessions).c_str() : "",
                       length.minute, unsigned{length.second}, unsigned{length.frame}, notes ? "  Note: " : "",
                       notes ? image->notes : "");
    return 0;
  }
  // A DVD-Video image offers cell boundaries as layer breaks; an image whose files cannot be opened
  // is described without that note.
  const char* note = "";
  ImageTrackSource track;
  if (image_track_source_open(&track, image.get(), 0).ok()) {
    uint32_t cells[MAX_LAYER_BREAK_CANDIDATES];
    // Only whether a boundary was found matters here; the positions in cells are not used.
    int found = find_cell_boundaries(track.source.read, track.source.context, track.source.sector_count, cells,
                                     MAX_LAYER_BREAK_CANDIDATES);
    image_track_source_close(&track);
    if (found > 0) note = "  DVD-Video: cell-boundary layer breaks available for DVD+R DL.";
  }
  std::string size = format_size(total * 2048, 31);
  text = format_text(max_chars, "%s data image: %s (%u sectors). Smallest disc it fits on: %s.%s", image->format_tag,
                     size.c_str(), unsigned(total), smallest_disc_for(total), note);
  return 0;
}
