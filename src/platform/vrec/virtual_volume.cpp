// Volumes of virtual recorders, read through the emulator.
#include "platform/vrec/virtual_volume.h"

#include "platform/vrec/virtual_recorder.h"

namespace {

// Presents a virtual recorder's disc as a byte-addressed volume. open_virtual_volume finds the
// recorder by name and wraps it in a VirtualVolume, whose shared pointer keeps it alive as long as
// the volume. Reads turn byte offsets into 2048-byte sectors.
class VirtualVolume final : public Volume {
 public:
  explicit VirtualVolume(std::shared_ptr<VirtualRecorder> recorder) : recorder_(std::move(recorder)) {}

  [[nodiscard]] HRESULT length(uint64_t& bytes) const override {
    bytes = recorder_->readable_sectors() * 2048;
    return S_OK;
  }

  std::vector<std::string> source_files() const override { return recorder_->disc_files(); }
  bool in_use_elsewhere() const override { return recorder_->held_elsewhere(); }

  [[nodiscard]] HRESULT read_at(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    // Offset 4096 with count 2048 reads sector 2; offset 1000 is refused with done at 0.
    if (offset % 2048 || count % 2048) return E_INVALIDARG;
    uint32_t sectors = 0;
    HRESULT hr = recorder_->read_volume_sectors(offset / 2048, count / 2048, static_cast<uint8_t*>(buffer), sectors);
    // Set whatever hr is, so a count given alongside a failure still reaches the caller.
    done = sectors * 2048;
    return hr;
  }

 private:
  std::shared_ptr<VirtualRecorder> recorder_;
};

}  // namespace

HRESULT open_virtual_volume(std::string_view name, std::unique_ptr<Volume>& out) {
  out.reset();
  auto recorder = virtual_recorder_by_volume(name);
  if (!recorder) return S_FALSE;
  out = std::make_unique<VirtualVolume>(std::move(recorder));
  return S_OK;
}
