// The Burn files job: the data compilation onto the disc in a recorder. DVD-Video folders become
// the own bridge image, Blu-ray folders and everything else a file-system image; the writer is
// IMAPI2's data writer as a rule, the own writers for simulation, overburning or a DVD+R DL layer
// break.
#include <algorithm>

#include "fs/bridge_image.h"
#include "fs/dvd_video.h"
#include "imapi/data_sources.h"
#include "imapi/file_system_image.h"
#include "jobs/data_burn.h"
#include "jobs/data_writing.h"
#include "jobs/disc_prompts.h"
#include "jobs/jobs.h"
#include "jobs/recorders_burn.h"
#include "platform/com/com_ptr.h"

namespace {

bool own_writer_wanted(const BurnOptions& burn, const MediaStatus& media) {
  return burn.simulate || burn.overburn ||
         (burn.layer_break != LAYER_BREAK_DEFAULT && media.physical_type == IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER);
}

// The file-system image built once, without any disc's defaults, as a sector source over its stream
// (the stream's own size where it states one, else the image's block count).
JobResult build_image_source(std::span<const std::string> paths, const DataDiscOptions& options,
                             ComPtr<IStream>& stream, StreamSectorSource& source, const JobContext* ctx) {
  LONG blocks = 0;
  HRESULT hr = build_file_system_image(paths, &options, nullptr, nullptr, stream.put(), &blocks, ctx);
  if (FAILED(hr)) return job_result_from_hresult(hr);
  uint32_t sectors = static_cast<uint32_t>(blocks);
  STATSTG stat{};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize > 0)
    sectors = static_cast<uint32_t>(stat.cbSize / SECTOR_BYTES);
  stream_sector_source_init(&source, stream.get(), sectors);
  return JOB_OK;
}

// The image for the own writers.
JobResult burn_image_with_own_writer(const RecorderInfo& recorder, std::span<const std::string> paths,
                                     const DataDiscOptions& options, const BurnOptions& burn, const JobContext* ctx) {
  ComPtr<IStream> stream;
  StreamSectorSource source;
  if (JobResult result = build_image_source(paths, options, stream, source, ctx)) return result;
  return dvd_image_burn(recorder, &source.source, nullptr, 0, &burn, ctx);
}

}  // namespace

JobResult burn_files_job(const RecorderInfo* recorder, std::span<const std::string> paths,
                         const DataDiscOptions* data, const BurnOptions* burn, const JobContext* ctx) {
  if ((paths.empty() && (!data || data->tree.empty())) || !recorder || !burn) {
    job_log(ctx, LOG_ERROR, "No files were selected.");
    return JOB_FAILED;
  }
  // A source that cannot be read is named before any disc is asked for.
  if (HRESULT hr = check_sources(paths, nullptr, ctx); FAILED(hr)) return job_result_from_hresult(hr);
  job_log(ctx, LOG_INFO, "Burning %zu item(s) to %s", paths.size(), recorder->display_name.c_str());
  DataDiscOptions options = data ? *data : DataDiscOptions{};
  const int copies = burn->copies < 1 ? 1 : burn->copies;
  int layout = choose_layout(paths, &options);

  if (layout == LAYOUT_DVD_VIDEO) {
    BridgeImage* built = nullptr;
    if (build_dvd_video_image(paths, &options, &built, ctx) != JOB_OK) return JOB_FAILED;
    BridgeImagePtr image(built);
    SectorSource source;
    bridge_image_source_init(image.get(), &source);
    uint32_t breaks[BRIDGE_LAYER_BREAKS];
    int break_count = bridge_layer_breaks(image.get(), breaks, static_cast<int>(BRIDGE_LAYER_BREAKS));
    MediaStatus media;
    if (JobResult result = prompt_for_disc(*recorder, &media, 1, copies, ctx)) return result;
    if (own_writer_wanted(*burn, media)) return dvd_image_burn(*recorder, &source, breaks, break_count, burn, ctx);
    DataWriteSource write;
    write.kind = DATA_WRITE_SECTOR_SOURCE;
    write.sector_source = &source;
    return write_data_copies(*recorder, write, burn, ctx);
  }
  if (layout == LAYOUT_BLURAY_VIDEO) {
    options = bluray_options(paths, &options);
    job_log(ctx, LOG_INFO, "Blu-ray Video (BDMV/AVCHD) detected: UDF 2.50 only.");
  }
  MediaStatus media;
  if (JobResult result = prompt_for_disc(*recorder, &media, 1, copies, ctx)) return result;
  if (own_writer_wanted(*burn, media)) return burn_image_with_own_writer(*recorder, paths, options, *burn, ctx);
  // The image is built against each disc by the data writer, appended where the disc allows it.
  DataWriteSource write;
  write.kind = DATA_WRITE_FILE_LIST;
  write.paths = paths;
  write.options = &options;
  return write_data_copies(*recorder, write, burn, ctx);
}

JobResult burn_files_to_recorders(std::span<RecorderBurn> recorders, std::span<const std::string> paths,
                                  const DataDiscOptions* data, const BurnOptions* burn, const JobContext* ctx) {
  if (paths.empty() || !burn) {
    job_log(ctx, LOG_ERROR, "No files were selected.");
    return JOB_FAILED;
  }
  if (HRESULT hr = check_sources(paths, nullptr, ctx); FAILED(hr)) return job_result_from_hresult(hr);
  for (const RecorderBurn& entry : recorders)
    job_log(ctx, LOG_INFO, "Burning %zu item(s) to %s", paths.size(), entry.recorder.display_name.c_str());
  DataDiscOptions options = data ? *data : DataDiscOptions{};
  int layout = choose_layout(paths, &options);
  if (layout == LAYOUT_DVD_VIDEO) {
    BridgeImage* built = nullptr;
    if (build_dvd_video_image(paths, &options, &built, ctx) != JOB_OK) return JOB_FAILED;
    BridgeImagePtr image(built);
    SectorSource source;
    bridge_image_source_init(image.get(), &source);
    uint32_t breaks[BRIDGE_LAYER_BREAKS];
    int break_count = bridge_layer_breaks(image.get(), breaks, static_cast<int>(BRIDGE_LAYER_BREAKS));
    return burn_to_recorders(recorders, &source, breaks, break_count, burn, ctx);
  }
  if (layout == LAYOUT_BLURAY_VIDEO) {
    options = bluray_options(paths, &options);
    job_log(ctx, LOG_INFO, "Blu-ray Video (BDMV/AVCHD) detected: UDF 2.50 only.");
  }
  // One image for every disc: the files make a new disc on each, never a session added to one.
  ComPtr<IStream> stream;
  StreamSectorSource source;
  if (JobResult result = build_image_source(paths, options, stream, source, ctx)) return result;
  return burn_to_recorders(recorders, &source.source, nullptr, 0, burn, ctx);
}
