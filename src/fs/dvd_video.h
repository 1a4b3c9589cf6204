// DVD-Video and Blu-ray video compilations: recognising them, the DVD-Video rules of the bridge
// image (VIDEO_TS required, player order, IFO/BUP corrections, layer-break positions) and the job's
// driver for a DVD-Video image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fs/bridge_image.h"
#include "core/job_context.h"
#include "core/job_options.h"

constexpr uint64_t DVD_MAX_IFO_BYTES = 67108864;

// True when a path's leaf name is VIDEO_TS (ignoring case), or the only path holds a VIDEO_TS folder.
bool is_dvd_video_selection(std::span<const std::string> paths);
// The same with BDMV.
bool is_bluray_selection(std::span<const std::string> paths);
// The options' layout when it is DATA, DVD_VIDEO or BLURAY_VIDEO; otherwise what the paths hold.
// A compilation laid out as a tree (options->tree) is DATA: the video layouts place folders as
// they are on disk.
int choose_layout(std::span<const std::string> paths, const DataDiscOptions* options);
// The options for a Blu-ray video image: UDF 2.50 only, label "BLURAY" by default, and the contents
// of a single folder at the root unless that folder is BDMV itself.
DataDiscOptions bluray_options(std::span<const std::string> paths, const DataDiscOptions* options);
// Builds the DVD-Video bridge image and logs what was placed and corrected. JOB_OK with *out
// (freed by the caller with free_bridge_image), or JOB_FAILED.
[[nodiscard]] int build_dvd_video_image(std::span<const std::string> paths, const DataDiscOptions* options, BridgeImage** out,
                          const JobContext* ctx);

// The leaf name of a path: trailing '/' removed, the last component; "DISC" for an empty name or a
// drive root.
std::string bridge_leaf_name(const std::string& path);

// The three DVD-Video points of a bridge build. The first checks and normalises the tree (fails when
// there is no VIDEO_TS folder); the second places the VIDEO_TS files in player order from *cursor on; the
// third patches the IFO/BUP files and collects layer-break positions once every file is placed.
Status dvd_video_check_tree(BridgeImage& image);
void dvd_video_place_files(BridgeImage& image, uint32_t* cursor);
void dvd_video_patch(BridgeImage& image);
