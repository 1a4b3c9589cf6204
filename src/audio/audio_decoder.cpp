// Full decode of an audio file into CD audio: the bit-exact path for 16-bit 44100 Hz stereo PCM,
// otherwise mixing, resampling and dithered quantisation of float blocks.
#include "audio/audio_decoder.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

#include "audio/audio_formats.h"
#include "audio/read_ahead.h"
#include "audio/resampler.h"
#include "audio/sample_conversion.h"
#include "platform/os/text.h"

namespace {

constexpr size_t kFlushFrames = 64;
constexpr int kFlushBlocks = 64;

int decode_bit_exact(AudioDecoder& d, AudioSink sink, void* context, uint64_t& read) {
  std::vector<int16_t> block(static_cast<size_t>(AUDIO_BLOCK_FRAMES) * 2);
  for (;;) {
    size_t got = audio_read_s16(&d, block.data(), AUDIO_BLOCK_FRAMES);
    if (got == 0) return 0;
    read += got;
    if (sink(context, block.data(), static_cast<uint32_t>(got)) != 0) return 1;
  }
}

// The float path: every buffer is allocated here once; std::bad_alloc escapes to the caller.
class FloatPath {
 public:
  FloatPath(AudioDecoder& d, const char* path, AudioSink sink, void* context)
      : d_(d), path_(path), sink_(sink), context_(context) {
    resampling_ = d.sample_rate != CD_SAMPLE_RATE;
    size_t out_frames = AUDIO_BLOCK_FRAMES;
    if (resampling_) {
      resampler_init(resampler_, d.sample_rate);
      out_frames = std::max(resampler_output_room(d.sample_rate), kFlushFrames * 2);
    }
    stereo_.resize(static_cast<size_t>(AUDIO_BLOCK_FRAMES) * 2);
    resampled_.resize(out_frames * 2);
    samples_.resize(out_frames * 2);
    room_ = out_frames;
  }

  ~FloatPath() { audio_close(&second_); }

  uint64_t source_frames() const { return source_frames_; }
  // After run: the decoder whose read ended the stream (its error tells why it ended).
  const AudioDecoder& ended_by() const { return *ended_by_; }

  // Decoding runs ahead on a thread of its own; a long FLAC stream on two, each with a decoder of
  // its own for every other segment. May also throw std::system_error.
  int run() {
    ReadAhead source(d_, open_second_decoder());
    for (;;) {
      const float* block = nullptr;
      size_t got = source.next(block);
      if (got == 0) {
        ended_by_ = &source.ended_by();
        break;
      }
      source_frames_ += got;
      const float* stereo = block;
      if (d_.channels != 2) {
        mix_to_stereo(block, d_.channels, got, stereo_.data());
        stereo = stereo_.data();
      }
      if (!resampling_) {
        if (deliver(stereo, got)) return 1;
        continue;
      }
      size_t made = resampler_process(resampler_, stereo, got, resampled_.data(), room_);
      if (deliver(resampled_.data(), made)) return 1;
    }
    return resampling_ ? flush() : 0;
  }

 private:
  // Feeds silence until the output holds the source's length at 44100 Hz, rounded up.
  int flush() {
    const uint64_t expected = audio_cd_frames(source_frames_, d_.sample_rate);
    std::fill(stereo_.begin(), stereo_.begin() + kFlushFrames * 2, 0.0f);
    for (int block = 0; block < kFlushBlocks && delivered_ < expected; ++block) {
      size_t made = resampler_process(resampler_, stereo_.data(), kFlushFrames, resampled_.data(), room_);
      if (deliver(resampled_.data(), made)) return 1;
    }
    return 0;
  }

  // Quantises and passes on at most as many frames as the converted length still lacks; true
  // when the sink asked to stop.
  bool deliver(const float* stereo, size_t frames) {
    if (resampling_) {
      uint64_t expected = audio_cd_frames(source_frames_, d_.sample_rate);
      uint64_t missing = expected > delivered_ ? expected - delivered_ : 0;
      frames = static_cast<size_t>(std::min<uint64_t>(frames, missing));
    }
    if (frames == 0) return false;
    quantise(dither_, stereo, frames * 2, samples_.data());
    delivered_ += frames;
    return sink_(context_, samples_.data(), static_cast<uint32_t>(frames)) != 0;
  }

  // A second decoder of a FLAC file of at least two segments, or null.
  AudioDecoder* open_second_decoder() {
    constexpr uint64_t kSegmentFrames = uint64_t{ReadAhead::SEGMENT_BLOCKS} * AUDIO_BLOCK_FRAMES;
    if (d_.kind != AUDIO_KIND_FLAC || d_.length_counted || d_.source_frames < 2 * kSegmentFrames) return nullptr;
    if (!audio_open(&second_, path_, false).ok() || second_.kind != AUDIO_KIND_FLAC ||
        second_.channels != d_.channels || second_.source_frames != d_.source_frames) {
      audio_close(&second_);
      return nullptr;
    }
    return &second_;
  }

  AudioDecoder& d_;
  const char* path_;
  AudioDecoder second_{};
  const AudioDecoder* ended_by_ = &d_;
  AudioSink sink_;
  void* context_;
  bool resampling_ = false;
  Resampler resampler_;
  Dither dither_;
  std::vector<float> stereo_, resampled_;
  std::vector<int16_t> samples_;
  size_t room_ = 0;
  uint64_t source_frames_ = 0;
  uint64_t delivered_ = 0;
};

// A stream states its length in its header (or its frame index): one that delivers fewer frames
// (or none) is cut short or damaged, whether or not the library noticed. A stream whose length is
// counted while decoding is short when an error ended it: its frame headers, scanned now, give the
// length it should have had.
Status check_stream_length(const AudioDecoder& d, uint64_t read, const char* path) {
  const char* reason = audio_read_error(&d);
  uint64_t stated = d.source_frames;
  if (d.length_counted) {
    if (!reason) return {};
    AudioDecoder scanned;
    if (audio_open(&scanned, path).ok()) stated = scanned.source_frames;
    audio_close(&scanned);
  } else if (read >= stated) {
    return {};
  }
  // (A scan that meets the same error counts no more than was decoded: then only that is known.)
  const std::string counts = read < stated ? format_text(64, "%llu of %llu", static_cast<unsigned long long>(read),
                                                         static_cast<unsigned long long>(stated))
                                           : std::to_string(read);
  return status_fail(E_FAIL, std::string(path) + ": the stream ends early (" + counts + " frames could be decoded" +
                                 (reason ? std::string(": ") + reason : std::string()) +
                                 "); the file is cut short or damaged");
}

}  // namespace

Status audio_check_stream(const char* path) {
  AudioDecoder d;
  if (Status opened = audio_open(&d, path, false); !opened.ok()) return opened;
  uint64_t read = 0;
  Status status;
  try {
    std::vector<float> block(static_cast<size_t>(AUDIO_BLOCK_FRAMES) * d.channels);
    while (size_t got = audio_read_float(&d, block.data(), AUDIO_BLOCK_FRAMES)) read += got;
    status = check_stream_length(d, read, path);
  } catch (const std::bad_alloc&) {
    status = status_fail(E_OUTOFMEMORY, std::string(path) + ": out of memory");
  }
  audio_close(&d);
  return status;
}

Status audio_decode_file(const char* path, AudioSink sink, void* sink_context) {
  AudioDecoder d;
  if (Status opened = audio_open(&d, path, false); !opened.ok()) return opened;
  Status status;
  int result = 0;
  uint64_t read = 0;
  try {
    if (audio_is_bit_perfect(&d)) {
      result = decode_bit_exact(d, sink, sink_context, read);
    } else {
      FloatPath path_state(d, path, sink, sink_context);
      result = path_state.run();
      read = path_state.source_frames();
      if (result == 0) status = check_stream_length(path_state.ended_by(), read, path);
    }
  } catch (const std::bad_alloc&) {
    status = status_fail(E_OUTOFMEMORY, std::string(path) + ": out of memory");
  } catch (const std::system_error& e) {
    status = status_fail(E_FAIL, std::string(path) + ": cannot start the decoding thread: " + e.what());
  }
  if (status.ok() && result != 0) status.code = S_FALSE;
  if (status.code == S_OK && audio_is_bit_perfect(&d)) status = check_stream_length(d, read, path);
  audio_close(&d);
  return status;
}
