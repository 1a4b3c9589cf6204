// kestrila-cli image-info: loads a disc image and prints what a burn of it would log about it.
#include <cstdio>
#include <memory>

#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "cli/json_output.h"
#include "image/disc_image.h"
#include "jobs/image_description.h"
#include "jobs/jobs.h"
#include "platform/os/text.h"

namespace {

// The description is what the command prints: its lines go to standard output; the image's notes
// (warnings) and errors are log lines on standard error.
void print_description(void*, int level, const char* text) {
  if (level == LOG_INFO) std::printf("%s\n", text);
  else console_log_line(level, text);
}

// What image-info tells beyond the burn's summary: the label, the size and the checksum asked for.
struct ImageFacts {
  std::string label;
  int64_t sectors = 0;
  int64_t bytes = 0;  // plain data: sectors × 2048; a CD layout: sectors × 2352
  ChecksumKind kind = ChecksumKind::sha256;
  std::string checksum;  // empty when none was asked for
};

ImageFacts image_facts(const DiscImage& image) {
  ImageFacts facts;
  facts.label = image_volume_label(&image);
  for (int t = 0; t < image.track_count; ++t)
    facts.sectors += image.tracks[t].length > 0 ? image.tracks[t].length : 0;
  facts.bytes = facts.sectors * (disc_image_is_plain_data(&image) ? 2048 : 2352);
  return facts;
}

void print_facts(const ImageFacts& facts) {
  if (!facts.label.empty()) std::printf("Label: %s\n", facts.label.c_str());
  std::printf("Size: %s (%lld bytes, %lld sectors)\n", format_size(static_cast<uint64_t>(facts.bytes)).c_str(),
              static_cast<long long>(facts.bytes), static_cast<long long>(facts.sectors));
  if (!facts.checksum.empty()) std::printf("%s: %s\n", checksum_label(facts.kind), facts.checksum.c_str());
}

// The image as one JSON object; its notes also go to standard error as a warning.
void print_json(const std::string& path, const DiscImage& image, const ImageFacts& facts) {
  std::vector<JsonObject> tracks;
  for (int t = 0; t < image.track_count; ++t) {
    const ImageTrack& track = image.tracks[t];
    tracks.push_back(JsonObject()
                         .add("number", static_cast<int64_t>(track.number))
                         .add("mode", track_mode_name(track.mode))
                         .add("lba", static_cast<int64_t>(track.lba))
                         .add("pregap_sectors", static_cast<int64_t>(track.pregap))
                         .add("sectors", static_cast<int64_t>(track.length))
                         .add("isrc", track.isrc));
  }
  JsonObject object;
  object.add("type", "image")
      .add("file", path)
      .add("format", image.format_tag)
      .add("dvd_bd_data", image.dvd_bd_data != 0)
      .add("catalog", image.catalog)
      .add("tracks", tracks)
      .add("notes", image.notes)
      .add("label", facts.label)
      .add("bytes", facts.bytes);
  CdText text;
  std::string error;
  const bool decoded = disc_image_cd_text(&image, text, error);
  add_cd_text(object, decoded, text, error);
  if (!facts.checksum.empty())
    object.add("checksum_algorithm", facts.kind == ChecksumKind::md5 ? "md5" : "sha256").add("checksum", facts.checksum);
  object.print();
  if (image.notes[0]) console_log_line(LOG_WARNING, image.notes);
}

int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("image-info needs exactly one IMAGE");
  const std::string& path = args.positional[0];
  ImageFacts facts;
  if (args.has("checksum") && !checksum_kind_from_name(args.value("checksum"), facts.kind))
    return cli_usage_error("--checksum takes md5 or sha256");
  JobContext ctx = console_direct_context();
  if (!args.has("json")) ctx.log = print_description;  // with --json every line is a log object
  DiscImage* loaded = nullptr;
  if (int result = job_load_image(path.c_str(), &loaded, &ctx)) return result;
  DiscImagePtr image(loaded);
  const ChecksumKind kind = facts.kind;
  facts = image_facts(*image);
  facts.kind = kind;
  if (args.has("checksum")) {
    JobContext reading = console_direct_context();
    if (JobResult result = image_data_checksum(image.get(), kind, facts.checksum, &reading)) return result;
  }
  if (args.has("json")) {
    print_json(path, *image, facts);
    return JOB_OK;
  }
  log_image_summary(path.c_str(), image.get(), &ctx);
  print_facts(facts);
  return JOB_OK;
}

CliRegistrar reg({"image-info", "IMAGE",
                  "Describe a disc image (ISO, IMG, UDF, BIN/CUE, CCD, NRG, MDS): its tracks, catalog, notes, label "
                  "and size, and with --checksum the checksum of a data image's sectors.",
                  {{"checksum", "md5|sha256", "print the checksum of the data a disc burnt from the image holds", false,
                    "=md5 sha256"},
                   cli_json_option()},
                  run,
                  CLI_IMAGE_FILES});

}  // namespace
