/*
 * Decodes on a worker thread into a ring of blocks that the caller empties in order. Two growing
 * counters decide who owns a slot; the mutex guards them and the flags, not the samples. The
 * destructor raises the stop flag, wakes the worker and joins it.
 */
#include "audio/read_ahead.h"

#include "audio/audio_formats.h"

ReadAhead::ReadAhead(AudioDecoder& decoder) : decoder_(decoder) {
  for (auto& block : blocks_) block.resize(static_cast<size_t>(AUDIO_BLOCK_FRAMES) * decoder.channels);
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

size_t ReadAhead::next(const float*& samples) {
  size_t frames = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > taken_ || ended_; });
    // Blocks read before the end are still handed out; 0 comes once they are used up.
    if (filled_ == taken_) return 0;
    // Taking this block frees the one handed out before.
    const size_t slot = taken_++ % kBlocks;
    samples = blocks_[slot].data();
    frames = frames_[slot];
  }
  changed_.notify_all();
  return frames;
}

void ReadAhead::run() {
  for (;;) {
    size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // One block stays with the caller: at most kBlocks - 1 are read ahead of it.
      changed_.wait(lock, [this] { return stop_ || filled_ - taken_ + 1 < kBlocks; });
      if (stop_) return;
      slot = filled_ % kBlocks;
    }
    // Decoded without the lock, so next() can hand out finished blocks meanwhile.
    const size_t got = audio_read_float(&decoder_, blocks_[slot].data(), AUDIO_BLOCK_FRAMES);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (got == 0) {
        ended_ = true;
      } else {
        frames_[slot] = got;
        ++filled_;
      }
    }
    changed_.notify_all();
    if (got == 0) return;
  }
}
