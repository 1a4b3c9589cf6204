// A virtual drive's pace, counted in commands and polls, never in time: its buffer, filling with
// writes and draining at the write speed, and the busy periods that follow operations.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vrec/virtual_disc.h"

// Write speeds a drive reports for a kind of disc, in kB/s, fastest first.
std::vector<uint32_t> write_speeds_kbps(const VirtualMediaType& t);

struct DriveBuffer {
  static constexpr uint32_t BYTES = 4 << 20;
  uint64_t fill = 0;                  // bytes in the buffer (READ BUFFER CAPACITY)
  uint32_t write_speed_kbps = 0xFFFF;  // from SET CD SPEED; 0xFFFF = the fastest

  // Every command stands for 10 ms of recording at the speed in force for the disc type t.
  void drain(const VirtualMediaType& t);
  void took(uint32_t bytes) { fill = fill + bytes < BYTES ? fill + bytes : BYTES; }
};

struct DriveBusy {
  int polls = 0;      // busy answers still to give
  uint8_t ascq = 7;   // of the 2/04/xx answer
  int total = 0;      // polls of an operation that reports progress; 0 = none
  int after_operation = 1;  // one busy answer: waiting is exercised, no time is wasted

  // Busy for polls commands; with_progress reports how far it got in the sense data.
  void start(int n, uint8_t ascq_code, bool with_progress = false);
  // Takes one busy answer: its sense, and the progress to report (0..65536) or -1.
  [[nodiscard]] uint32_t answer(int& progress);
};
