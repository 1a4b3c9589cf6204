// Virtual recorders and real drives behind one interface.
#include "platform/imapi2/recorder_drive.h"

#include "platform/os/imapi2_errors.h"
#include "platform/iscsi/iscsi_unit.h"
#include "platform/sgio/sg_drive.h"
#include "platform/vrec/virtual_recorder.h"

namespace {

// Adapts two kinds of drive, emulated recorders and SCSI units, to the RecorderDrive interface and
// builds the lists and lookups that recorder objects use. The adapters hold only a shared pointer
// and forward each call, so state such as exclusive ownership lives in the object behind them. The
// emulated side reports a plain flag, which is turned into a status here, while the SCSI side
// already returns a status with its text.
class VirtualDrive final : public RecorderDrive {
 public:
  explicit VirtualDrive(std::shared_ptr<VirtualRecorder> r) : r_(std::move(r)) {}
  std::string unique_id() const override { return r_->unique_id(); }
  std::string volume_name() const override { return r_->volume_name(); }
  Status execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length, uint32_t,
                 uint8_t sense[18], uint32_t& transferred, const void* requester) override {
    transferred = 0;
    // A true result means the command left sense data. Both outcomes are success codes, so the
    // emulator never yields a transport failure, and the unnamed timeout is ignored.
    return {r_->execute(cdb, cdb_length, direction, data, length, &transferred, sense, requester)
                ? S_IMAPI_COMMAND_HAS_SENSE_DATA : S_OK, {}};
  }
  Status acquire_exclusive(const void* owner) override { return {r_->acquire_exclusive(owner), {}}; }
  void release_exclusive(const void* owner) override { r_->release_exclusive(owner); }
  void set_mcn(bool on) override { r_->set_mcn(on); }

 private:
  std::shared_ptr<VirtualRecorder> r_;
};

// Forwards to a ScsiUnit, including the identity it already knows, which spares an INQUIRY. The
// requester is not passed on, and set_mcn keeps its empty base version.
class RealDrive final : public RecorderDrive {
 public:
  explicit RealDrive(std::shared_ptr<ScsiUnit> unit) : unit_(std::move(unit)) {}
  std::string unique_id() const override { return unit_->unique_id(); }
  std::string volume_name() const override { return unit_->volume_name(); }
  std::string known_vendor() const override { return unit_->vendor(); }
  std::string known_product() const override { return unit_->product(); }
  std::string known_revision() const override { return unit_->revision(); }
  Status execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length,
                 uint32_t timeout_s, uint8_t sense[18], uint32_t& transferred, const void*) override {
    return unit_->execute(cdb, cdb_length, direction, data, length, timeout_s, sense, transferred);
  }
  Status acquire_exclusive(const void* owner) override { return unit_->acquire_exclusive(owner); }
  void release_exclusive(const void* owner) override { unit_->release_exclusive(owner); }

 private:
  std::shared_ptr<ScsiUnit> unit_;
};

}  // namespace

// The order here decides the indexes callers see, because recorder_drives keeps it.
std::vector<std::shared_ptr<ScsiUnit>> real_drives() {
  std::vector<std::shared_ptr<ScsiUnit>> units;
  for (auto& drive : sg_drives()) units.push_back(std::move(drive));
  for (auto& unit : iscsi_units()) units.push_back(std::move(unit));
  return units;
}

std::vector<std::shared_ptr<RecorderDrive>> recorder_drives() {
  std::vector<std::shared_ptr<RecorderDrive>> drives;
  for (auto& unit : real_drives()) drives.push_back(std::make_shared<RealDrive>(std::move(unit)));
  for (auto& r : virtual_recorders()) drives.push_back(std::make_shared<VirtualDrive>(std::move(r)));
  return drives;
}

// Virtual recorders are tried first, so a match there avoids enumerating the real drives. Each
// call makes a new adapter, and an id that matches nothing gives null.
std::shared_ptr<RecorderDrive> recorder_drive_by_id(std::string_view unique_id) {
  if (auto r = virtual_recorder_by_id(unique_id)) return std::make_shared<VirtualDrive>(std::move(r));
  for (auto& unit : real_drives())
    if (unit->unique_id() == unique_id) return std::make_shared<RealDrive>(std::move(unit));
  return nullptr;
}
