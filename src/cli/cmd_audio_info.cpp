// kestrila-cli audio-info: what the decoder makes of an audio file.
#include <cinttypes>
#include <cstdio>

#include "audio/audio_decoder.h"
#include "audio/cd_audio_file.h"
#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "cli/json_output.h"
#include "platform/os/files.h"

namespace {

// The tags audio-info shows, in this order: the text line's label and the JSON member's name.
struct TagField {
  const char* label;
  const char* key;
  std::string AudioTags::*value;
};
constexpr TagField kTagFields[] = {
    {"Title", "title", &AudioTags::title},
    {"Performer", "performer", &AudioTags::performer},
    {"Album", "album", &AudioTags::album},
    {"Album performer", "album_performer", &AudioTags::album_performer},
    {"Composer", "composer", &AudioTags::composer},
    {"Genre", "genre", &AudioTags::genre},
};

// The tags present as members of one object.
JsonObject tags_json(const AudioTags& tags) {
  JsonObject object;
  for (const TagField& field : kTagFields)
    if (!(tags.*field.value).empty()) object.add(field.key, tags.*field.value);
  return object;
}

// One "Label: value" line on standard output for each tag present.
void print_tags(const AudioTags& tags) {
  for (const TagField& field : kTagFields)
    if (!(tags.*field.value).empty()) std::printf("%s: %s\n", field.label, (tags.*field.value).c_str());
}

int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("audio-info needs one FILE");
  const std::string& path = args.positional[0];
  AudioInfo info{};
  AudioTags tags;
  double duration = 0;
  // The whole stream is read: a header promising more than the file holds is not described as sound.
  Status probed = audio_probe(path.c_str(), &info, &duration, &tags);
  if (probed.ok()) probed = audio_check_stream(path.c_str());
  if (!probed.ok()) {
    if (args.has("json")) console_log_line(LOG_ERROR, probed.message.c_str());
    else std::fprintf(stderr, "%s\n", probed.message.c_str());
    return 1;
  }
  auto centis = static_cast<uint64_t>(duration * 100 + 0.5);
  uint64_t sectors = (info.frames * CD_AUDIO_FRAME_BYTES + CD_AUDIO_SECTOR_BYTES - 1) / CD_AUDIO_SECTOR_BYTES;
  if (args.has("json")) {
    JsonObject()
        .add("type", "audio")
        .add("file", path)
        .add("format", info.format_name)
        .add("sample_rate", static_cast<int64_t>(info.sample_rate))
        .add("channels", static_cast<int64_t>(info.channels))
        .add("bit_perfect", info.bit_perfect != 0)
        .add("cd_frames", static_cast<int64_t>(info.frames))
        .add("sectors", static_cast<int64_t>(sectors))
        .add("duration_s", duration)
        .add("tags", tags_json(tags))
        .print();
    return 0;
  }
  std::printf("%s (%s, %u Hz, %u ch%s)\n", path_file_name(path).c_str(), info.format_name, info.sample_rate,
              info.channels, info.bit_perfect ? ", bit-perfect" : ", converted to 44.1 kHz stereo");
  std::printf("Duration: %" PRIu64 ":%02u.%02u (%" PRIu64 " CD frames, %" PRIu64 " sectors)\n", centis / 6000,
              static_cast<unsigned>(centis / 100 % 60), static_cast<unsigned>(centis % 100), info.frames, sectors);
  print_tags(tags);
  return 0;
}

CliRegistrar reg({"audio-info", "FILE", "Describe an audio file: format, sample rate, channels, playing time and tags.",
                  {cli_json_option()}, run,
                  CLI_AUDIO_FILES});

}  // namespace
