// The BIN/CUE description of a disc-at-once CD session, made from the MMC cue sheet the drive
// accepted: tracks and their modes, flags, ISRCs, pregaps, every index and the catalog number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The .cue text for a .bin named bin_name that holds the session's sectors from LBA 0 as raw
// 2352-byte frames; empty when the cue sheet is not a well-formed disc-at-once session.
std::string cd_cue_text_from_cue_sheet(const uint8_t* cue_sheet, size_t length, const std::string& bin_name);
