#include "audio/read_ahead.h"

#include "audio/audio_formats.h"

namespace {
constexpr size_t kSingleLaneBlocks = 4;  // one with the caller, three read ahead
}  // namespace

ReadAhead::ReadAhead(AudioDecoder& decoder, AudioDecoder* second) {
  // Two lanes hold a whole segment each beside the caller's block, so that both decode at once.
  const size_t blocks = second ? SEGMENT_BLOCKS + 1 : kSingleLaneBlocks;
  for (AudioDecoder* d : {&decoder, second}) {
    if (!d) continue;
    auto lane = std::make_unique<Lane>();
    lane->decoder = d;
    lane->blocks.assign(blocks, std::vector<float>(static_cast<size_t>(AUDIO_BLOCK_FRAMES) * d->channels));
    lane->frames.assign(blocks, 0);
    lane->last.assign(blocks, false);
    lanes_.push_back(std::move(lane));
  }
  try {
    for (size_t i = 0; i < lanes_.size(); ++i) lanes_[i]->thread = std::thread([this, i] { run(*lanes_[i], i); });
  } catch (...) {
    stop();  // the threads already started
    throw;
  }
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

size_t ReadAhead::next(const float*& samples) {
  size_t frames = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stream_ended_) return 0;
    const size_t index = lanes_.size() == 1 ? 0 : (handed_ / SEGMENT_BLOCKS) % lanes_.size();
    Lane& lane = *lanes_[index];
    changed_.wait(lock, [&] { return lane.filled > lane.taken || lane.ended; });
    if (lane.filled == lane.taken) {
      stream_ended_ = true;
      ended_lane_ = index;
      return 0;
    }
    // Taking this block frees the one handed out before.
    const size_t slot = lane.taken++ % lane.blocks.size();
    samples = lane.blocks[slot].data();
    frames = lane.frames[slot];
    ++handed_;
    if (lane.last[slot]) {
      stream_ended_ = true;  // whatever the other lane holds
      ended_lane_ = index;
    }
  }
  changed_.notify_all();
  return frames;
}

// A whole block, unless the stream ends inside it. With two lanes a read error also ends it: a
// decoder that skipped damaged frames would go on into the other lane's segment.
size_t ReadAhead::read_block(Lane& lane, float* block) {
  if (lanes_.size() == 1) return audio_read_float(lane.decoder, block, AUDIO_BLOCK_FRAMES);
  size_t got = 0;
  while (got < AUDIO_BLOCK_FRAMES && !audio_read_error(lane.decoder)) {
    const size_t more = audio_read_float(lane.decoder, block + got * lane.decoder->channels, AUDIO_BLOCK_FRAMES - got);
    if (more == 0) break;
    got += more;
  }
  return got;
}

void ReadAhead::run(Lane& lane, size_t index) {
  const size_t lanes = lanes_.size();
  for (size_t n = 0;; ++n) {  // n: the lane's blocks read
    size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // One block stays with the caller; the rest may be read ahead of it.
      changed_.wait(lock, [&] { return stop_ || lane.filled - lane.taken + 1 < lane.blocks.size(); });
      if (stop_) return;
      slot = lane.filled % lane.blocks.size();
    }
    size_t got = 0;
    // With two lanes, the lane's first block of each segment is read after moving to the segment.
    const uint64_t segment = static_cast<uint64_t>(n / SEGMENT_BLOCKS) * lanes + index;
    if (lanes == 1 || n % SEGMENT_BLOCKS != 0 || segment == 0 ||
        audio_seek_flac(lane.decoder, segment * SEGMENT_BLOCKS * AUDIO_BLOCK_FRAMES))
      got = read_block(lane, lane.blocks[slot].data());
    // With two lanes, a short block or a read error ends the stream: the other lane's segments
    // come after it.
    const bool last = got == 0 || (lanes > 1 && (got < AUDIO_BLOCK_FRAMES || audio_read_error(lane.decoder)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (got > 0) {
        lane.frames[slot] = got;
        lane.last[slot] = last;
        ++lane.filled;
      }
      lane.ended = last;
    }
    changed_.notify_all();
    if (last) return;
  }
}
