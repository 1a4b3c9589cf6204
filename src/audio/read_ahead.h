// Reading an open decoder's float blocks on a thread of its own, a few blocks ahead of the caller,
// so that decoding a block overlaps the conversion of the one before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"

class ReadAhead {
 public:
  // Starts reading decoder with audio_read_float, AUDIO_BLOCK_FRAMES frames a block; the caller
  // leaves the decoder alone until this is destroyed. May throw std::bad_alloc, or
  // std::system_error when no thread can be started.
  explicit ReadAhead(AudioDecoder& decoder);
  // Stops the reading at the end of the block being read and waits for the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block, in order: its frames (0 at the end of the stream) and, in samples, its
  // interleaved samples in the source's channel layout, valid until the next call.
  size_t next(const float*& samples);

 private:
  void run();

  static constexpr size_t kBlocks = 4;
  AudioDecoder& decoder_;
  std::vector<float> blocks_[kBlocks];
  size_t frames_[kBlocks] = {};
  size_t filled_ = 0;  // blocks read; block n is in blocks_[n % kBlocks]
  size_t taken_ = 0;   // blocks handed out; the last one is the caller's until its next call
  bool ended_ = false;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};
