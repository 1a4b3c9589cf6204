// A drive's disc read with MMC commands.
#include "platform/os/unit_volume.h"

#include <algorithm>
#include <cerrno>

#include "formats/mmc_layouts.h"
#include "platform/os/imapi2_errors.h"

namespace {

// Presents the disc in a drive as a volume by turning length and read requests into command blocks
// for a ScsiUnit. execute() has three outcomes (data, a success code with sense, a failure), so
// both methods must look beyond FAILED() before they use a reply. length() combines two commands
// and decodes the big-endian capacity reply, while read_at() splits a request into transfers no
// larger than a limit fixed at construction. The volume shares ownership of the unit, which keeps
// it alive as long as the volume.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

class UnitVolume final : public Volume {
 public:
  // READ(10) has a 16-bit sector count, hence the upper bound. The lower bound of 1 keeps
  // read_at() advancing. 65536 bytes give 32 sectors.
  UnitVolume(std::shared_ptr<ScsiUnit> unit, uint32_t max_transfer)
      : unit_(std::move(unit)), max_sectors_(std::clamp<uint32_t>(max_transfer / 2048, 1, 0xFFFF)) {}

  [[nodiscard]] HRESULT length(uint64_t& bytes) const override {
    bytes = 0;
    uint8_t sense[SCSI_SENSE_BYTES];
    uint32_t moved = 0;
    // A blank disc reports a last sector of 0, which would read as one sector.
    uint8_t info[MMC_DISC_INFORMATION_BYTES] = {};
    const MmcCdb disc = mmc_cdb_read_disc_information(sizeof info);
    HRESULT hr = unit_->execute(disc.data(), disc.length, SCSI_DATA_IN, info, sizeof info, 30, sense, moved).code;
    if (FAILED(hr)) return hr;
    if (hr == S_OK && moved >= 3 && mmc_decode_disc_information(info).status == MmcDiscStatus::blank) return S_OK;
    // A drive that does not know the command (a read-only drive may not) still has a capacity.
    uint8_t capacity[8] = {};
    const MmcCdb cdb = mmc_cdb_read_capacity();
    hr = unit_->execute(cdb.data(), cdb.length, SCSI_DATA_IN, capacity, sizeof capacity, 30, sense, moved).code;
    if (hr == S_IMAPI_COMMAND_HAS_SENSE_DATA) return S_OK;  // no disc, or nothing readable on it
    if (FAILED(hr)) return hr;
    if (moved < sizeof capacity) return HRESULT_FROM_WIN32(EIO);
    uint32_t block = be32(capacity + 4);
    if (block != 2048 && block != 0) return HRESULT_FROM_WIN32(EIO);
    // The drive reports the last address, not a count: 99 means 100 sectors, 204800 bytes.
    // Widening before the addition keeps 0xFFFFFFFF from wrapping to 0.
    bytes = (uint64_t{be32(capacity)} + 1) * 2048;
    return S_OK;
  }

  [[nodiscard]] HRESULT read_at(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (offset % 2048 || count % 2048) return E_INVALIDARG;
    while (done < count) {
      uint64_t lba = (offset + done) / 2048;
      if (lba > 0xFFFFFFFFu) return HRESULT_FROM_WIN32(EINVAL);
      uint32_t sectors = std::min<uint32_t>(max_sectors_, (count - done) / 2048);
      const MmcCdb cdb = mmc_cdb_read10(static_cast<uint32_t>(lba), static_cast<uint16_t>(sectors));
      uint8_t sense[SCSI_SENSE_BYTES];
      uint32_t moved = 0;
      HRESULT hr = unit_->execute(cdb.data(), cdb.length, SCSI_DATA_IN, static_cast<uint8_t*>(buffer) + done,
                                  sectors * 2048, 60, sense, moved).code;
      if (hr != S_OK) return FAILED(hr) ? hr : HRESULT_FROM_WIN32(EIO);
      // Counts the bytes asked for, not moved, and so relies on execute() to report a short
      // READ(10) as a failure.
      done += sectors * 2048;
    }
    return S_OK;
  }

 private:
  std::shared_ptr<ScsiUnit> unit_;
  uint32_t max_sectors_;
};

}  // namespace

std::unique_ptr<Volume> make_unit_volume(std::shared_ptr<ScsiUnit> unit, uint32_t max_transfer) {
  return std::make_unique<UnitVolume>(std::move(unit), max_transfer);
}
