// Raw 2352-byte CD sectors as a drive records them: sync pattern, header with the sector's
// address, and for Mode 1 the error detection (EDC) and correction (ECC P and Q) codes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t CD_RAW_SECTOR_BYTES = 2352;

// CRC of the EDC field (polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, LSB first, initial 0).
uint32_t cd_edc(const uint8_t* data, size_t length);
// A Mode 1 sector at lba (LBA 0 = 00:02:00) around 2048 bytes of user data.
void cd_encode_mode1(int32_t lba, const uint8_t* user, uint8_t out[CD_RAW_SECTOR_BYTES]);
// A Mode 2 sector at lba around the 2336 bytes that follow its header.
void cd_encode_mode2(int32_t lba, const uint8_t* body, uint8_t out[CD_RAW_SECTOR_BYTES]);
