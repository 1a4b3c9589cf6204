// kestrila-cli decode: an audio file as the CD audio a burn would write, in a WAV file.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio/audio_decoder.h"
#include "audio/cd_audio_file.h"
#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "platform/os/files.h"

namespace {

constexpr uint32_t kWavHeaderBytes = 44;
constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - (kWavHeaderBytes - 8);

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A canonical 44-byte header for 44100 Hz stereo 16-bit PCM of data_bytes bytes.
void wav_header(uint8_t* h, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, data_bytes + kWavHeaderBytes - 8, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);  // PCM
  put_le(h + 22, 2, 2);
  put_le(h + 24, CD_SAMPLE_RATE, 4);
  put_le(h + 28, CD_SAMPLE_RATE * CD_AUDIO_FRAME_BYTES, 4);
  put_le(h + 32, CD_AUDIO_FRAME_BYTES, 2);
  put_le(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, data_bytes, 4);
}

int fail(const std::string& partial, const std::string& message) {
  (void)delete_file(partial);  // best effort: a leftover says .partial; the failure is what is reported
  std::fprintf(stderr, "kestrila-cli: %s\n", message.c_str());
  return 1;
}

// "cannot write OUT: <reason>" after removing the partial file.
int fail_write(const std::string& partial, const std::string& out, HRESULT hr) {
  return fail(partial, "cannot write " + out + ": " + describe_hresult(hr));
}


int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("decode needs one FILE");
  if (!args.has("out")) return cli_usage_error("decode needs --out FILE.wav");
  const std::string& path = args.positional[0];
  const std::string out = args.value("out");
  // Written beside the target and renamed at the end: a failed or cancelled decode leaves any
  // existing file (the input itself included) as it was.
  const std::string partial = out + ".partial";
  File file;
  if (HRESULT hr = file.create(partial); FAILED(hr)) {
    std::fprintf(stderr, "kestrila-cli: cannot create %s: %s\n", partial.c_str(), describe_hresult(hr).c_str());
    return 1;
  }
  uint8_t header[kWavHeaderBytes];
  wav_header(header, 0);
  if (HRESULT hr = file.write_all(header, sizeof header); FAILED(hr)) return fail_write(partial, out, hr);

  JobContext ctx = console_direct_context();
  CdAudioFileSink sink;
  sink.file = &file;
  sink.path = out;  // messages name the file the user asked for, not its temporary name
  sink.cancel = &ctx;
  Status decoded = audio_decode_file(path.c_str(), cd_audio_file_sink, &sink);
  if (sink.cancelled) {
    (void)delete_file(partial);  // best effort: a leftover says .partial; the cancel is what is reported
    return JOB_CANCELLED;
  }
  if (!sink.write_failure.ok()) return fail(partial, sink.write_failure.message);
  if (!decoded.ok()) return fail(partial, decoded.message);
  if (Status padded = cd_audio_file_pad(sink); !padded.ok()) return fail(partial, padded.message);
  if (sink.bytes_written > kWavDataLimit) return fail(partial, "the decoded audio is too long for a WAV file");
  wav_header(header, static_cast<uint32_t>(sink.bytes_written));
  HRESULT hr = file.write_at(0, header, sizeof header);
  if (SUCCEEDED(hr)) hr = file.sync();
  if (FAILED(hr)) return fail_write(partial, out, hr);
  file.close();
  std::error_code ec;
  std::filesystem::rename(partial, out, ec);
  if (ec) return fail(partial, "cannot write " + out + ": " + ec.message());
  job_log(&ctx, LOG_INFO, "%s: %llu frames (%llu sectors) of CD audio written to %s", path_file_name(path).c_str(),
          static_cast<unsigned long long>(sink.bytes_written / CD_AUDIO_FRAME_BYTES),
          static_cast<unsigned long long>(sink.bytes_written / CD_AUDIO_SECTOR_BYTES), out.c_str());
  return 0;
}

CliRegistrar reg({"decode", "FILE", "Decode an audio file to the CD audio a burn would write (44.1 kHz stereo 16-bit, "
                  "whole sectors), in a WAV file.",
                  {{"out", "FILE", "the WAV file to write (required)", false, "*wav"}},
                  run, CLI_AUDIO_FILES});

}  // namespace
