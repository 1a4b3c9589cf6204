// Reading an open decoder's float blocks on threads of their own, ahead of the caller, so that
// decoding overlaps the conversion of what came before. A FLAC stream can be read by two decoders
// of the same file at once, each decoding every other segment of the stream.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"

class ReadAhead {
 public:
  // Starts reading decoder with audio_read_float, AUDIO_BLOCK_FRAMES frames a block. With second
  // (another decoder of the same FLAC file), the stream is cut into segments of SEGMENT_BLOCKS
  // blocks that the two decode in turn, each moving to its segments with audio_seek_flac; the
  // blocks still come out in the stream's order. The caller leaves the decoders alone until this
  // is destroyed. May throw std::bad_alloc, or std::system_error when no thread can be started.
  explicit ReadAhead(AudioDecoder& decoder, AudioDecoder* second = nullptr);
  // Stops the reading at the end of the blocks being read and waits for the threads.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  static constexpr size_t SEGMENT_BLOCKS = 4;

  // The next block, in order: its frames (0 at the end of the stream) and, in samples, its
  // interleaved samples in the source's channel layout, valid until the next call.
  size_t next(const float*& samples);
  // Once next has returned 0: the decoder whose read ended the stream (whose error, if any, says
  // why).
  const AudioDecoder& ended_by() const { return *lanes_[ended_lane_]->decoder; }

 private:
  // One decoder and the blocks it has read ahead. With two lanes, lane i reads segments i, i + 2 …
  struct Lane {
    AudioDecoder* decoder = nullptr;
    std::vector<std::vector<float>> blocks;
    std::vector<size_t> frames;
    std::vector<bool> last;  // the block ends the stream (two lanes only)
    size_t filled = 0;  // blocks read; block n is in blocks[n % blocks.size()]
    size_t taken = 0;   // blocks handed out; the last one is the caller's until its next call
    bool ended = false;
    std::thread thread;
  };
  void run(Lane& lane, size_t index);
  void stop();  // ends and joins the threads
  size_t read_block(Lane& lane, float* block);

  std::vector<std::unique_ptr<Lane>> lanes_;
  size_t handed_ = 0;       // blocks handed out by next, over all lanes
  size_t ended_lane_ = 0;
  bool stream_ended_ = false;  // a block shorter than AUDIO_BLOCK_FRAMES was the stream's last
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};
