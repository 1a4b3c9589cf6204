// iSCSI recorders through libiscsi's synchronous calls.
#include "platform/iscsi/iscsi_unit.h"

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "formats/mmc_layouts.h"
#include "platform/os/imapi2_errors.h"
#include "platform/os/text.h"
#include "platform/os/unit_volume.h"

namespace {

// The initiator name every session of this program logs in with, shared by all units because each
// context is created from it.
constexpr const char* kInitiator = "iqn.2024-01.org.kestrila:initiator";

// libiscsi's last error, on one line.
std::string library_error(iscsi_context* context) {
  // Copied into a string of its own, since the text belongs to the context and callers destroy
  // that soon after building their message.
  std::string text = iscsi_get_error(context);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

// The password an iSCSI URL carries (iscsi://USER%PASSWORD@HOST/...), or "".
std::string url_password(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = url.find('@', start), slash = url.find('/', start), percent = url.find('%', start);
  // An '@' after the first '/' belongs to the path, and a '%' after the '@' is not the
  // user/password separator; both mean no password.
  if (at == std::string::npos || (slash != std::string::npos && slash < at) || percent == std::string::npos || percent > at)
    return {};
  return url.substr(percent + 1, at - percent - 1);
}

// text with every occurrence of secret replaced by "***": no message, Kestrila's or the library's,
// shows it.
std::string masked(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  // The search resumes after the three asterisks just written; a secret of "*" would otherwise
  // match its own replacement forever.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) text.replace(at, secret.size(), "***");
  return text;
}

// INQUIRY text fields have a fixed width without a terminator, so the length is passed in and the
// padding is cut from the end.
std::string trimmed(const uint8_t* bytes, size_t n) {
  std::string s(reinterpret_cast<const char*>(bytes), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// One logged-in session and its logical unit. The object owns context_ from construction on, and
// must itself be owned by a shared_ptr, because open_volume() calls shared_from_this().
class IscsiUnit final : public ScsiUnit, public std::enable_shared_from_this<IscsiUnit> {
 public:
  IscsiUnit(iscsi_context* context, int lun, std::string id, std::string volume)
      : context_(context), lun_(lun), id_(std::move(id)), volume_(std::move(volume)) {}
  // Logout needs the live context, so it comes before the destroy. This also runs when identify()
  // fails in iscsi_unit_add, where the unit is dropped before it was ever listed.
  ~IscsiUnit() override {
    iscsi_logout_sync(context_);
    iscsi_destroy_context(context_);
  }
  IscsiUnit(const IscsiUnit&) = delete;
  IscsiUnit& operator=(const IscsiUnit&) = delete;

  std::string unique_id() const override { return id_; }
  std::string volume_name() const override { return volume_; }
  std::string vendor() const override { return vendor_; }
  std::string product() const override { return product_; }
  std::string revision() const override { return revision_; }

  Status execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length,
                 uint32_t timeout_s, uint8_t sense[SCSI_SENSE_BYTES], uint32_t& transferred) override;
  // The same owner may acquire again, but nothing is counted: a single release_exclusive() frees
  // the unit. As execute() holds lock_ too, this waits for a running command to end.
  Status acquire_exclusive(const void* owner) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (owner_ && owner_ != owner)
      return status_fail(HRESULT_FROM_WIN32(EBUSY), id_ + " is in use by another job of this program");
    owner_ = owner;
    return {};
  }
  void release_exclusive(const void* owner) override {
    std::lock_guard<std::mutex> guard(lock_);
    // A release by anyone but the current owner changes nothing.
    if (owner_ == owner) owner_ = nullptr;
  }
  Status open_volume(std::unique_ptr<Volume>& out) override;

  // Reads the identity with INQUIRY; fails when the unit is not an MMC device (type 05h).
  Status identify();

 private:
  // Guards owner_ and the use of context_ in execute(), so commands from several threads run one
  // after another on the session.
  std::mutex lock_;
  iscsi_context* context_;
  int lun_;
  std::string id_, volume_, vendor_, product_, revision_;
  const void* owner_ = nullptr;
};

// Sends one command block and waits for its end. Transport errors and refusals come back as
// failures with a text, while a CHECK CONDITION comes back as S_IMAPI_COMMAND_HAS_SENSE_DATA with
// sense filled in, for the caller to interpret.
Status IscsiUnit::execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data, uint32_t length,
                           uint32_t timeout_s, uint8_t sense[SCSI_SENSE_BYTES], uint32_t& transferred) {
  // Both outputs are cleared before the first return, so no path leaves the caller with values of
  // an earlier command.
  transferred = 0;
  std::memset(sense, 0, SCSI_SENSE_BYTES);
  if (!cdb || cdb_length < 6 || cdb_length > 16 || (length && !data))
    return status_fail(E_INVALIDARG, id_ + ": malformed command block");
  const uint8_t opcode = cdb[0];
  // With no bytes to move the direction is dropped, so the transfer type, the payload and the
  // short-transfer test below all agree.
  if (!length) direction = SCSI_DATA_NONE;
  const uint32_t timeout = scsi_timeout_seconds(opcode, timeout_s);
  std::lock_guard<std::mutex> guard(lock_);
  scsi_task* task = scsi_create_task(static_cast<int>(cdb_length), const_cast<unsigned char*>(cdb),
                                     direction == SCSI_DATA_OUT ? SCSI_XFER_WRITE
                                     : direction == SCSI_DATA_IN ? SCSI_XFER_READ : SCSI_XFER_NONE,
                                     static_cast<int>(direction == SCSI_DATA_NONE ? 0 : length));
  if (!task) return status_fail(E_OUTOFMEMORY, id_ + ": " + scsi_command_name(opcode) + ": out of memory");
  // Only a write hands its buffer over; a read leaves its bytes in task->datain, from where they
  // are copied below.
  iscsi_data out{direction == SCSI_DATA_OUT ? length : 0u, direction == SCSI_DATA_OUT ? data : nullptr};
  // The timeout is a setting of the whole context, so it is set anew for each command and under
  // the lock.
  iscsi_set_timeout(context_, static_cast<int>(timeout));
  scsi_task* done = iscsi_scsi_command_sync(context_, lun_, task, direction == SCSI_DATA_OUT ? &out : nullptr);
  Status hr;
  auto failure = [&](int error, const std::string& what) {
    return status_fail(HRESULT_FROM_WIN32(error), id_ + ": " + scsi_command_name(opcode) + " " + what);
  };
  // Without a result there is no status to look at, but the task created above still has to be
  // freed here.
  if (!done) {
    hr = failure(EIO, std::string("could not be sent: ") + library_error(context_));
    scsi_free_scsi_task(task);
    return hr;
  }
  switch (task->status) {
    case SCSI_STATUS_GOOD: {
      if (direction == SCSI_DATA_IN) {
        // The device may return more than was asked for: with length 36 and 96 bytes received,
        // only 36 are copied, so the caller's buffer is not overrun.
        uint32_t n = task->datain.size > 0 ? static_cast<uint32_t>(task->datain.size) : 0;
        if (n > length) n = length;
        if (n) std::memcpy(data, task->datain.data, n);
        transferred = n;
      } else if (direction == SCSI_DATA_OUT) {
        // A write counts as complete unless the target reports an underflow: 65536 bytes with a
        // residual of 2048 give 63488 transferred.
        transferred = length;
        if (task->residual_status == SCSI_RESIDUAL_UNDERFLOW && task->residual <= length)
          transferred = length - static_cast<uint32_t>(task->residual);
      }
      // Some commands may legitimately return less than the buffer holds, so the opcode decides
      // whether a short count is an error; transferred is kept either way.
      if (transferred < length && direction != SCSI_DATA_NONE && scsi_short_transfer_is_failure(opcode, direction))
        hr = failure(EIO, format_text(160, "moved %u of %u bytes (short transfer)", transferred, length));
      break;
    }
    case SCSI_STATUS_CHECK_CONDITION:
      // ascq packs both codes into 16 bits, the additional code high and its qualifier low: 0x3A01
      // is split into 0x3A and 0x01.
      scsi_make_sense(static_cast<uint8_t>(task->sense.key), static_cast<uint8_t>(task->sense.ascq >> 8),
                      static_cast<uint8_t>(task->sense.ascq & 0xFF), sense);
      // Sense with key and codes all zero says nothing, so it is wiped and the command ends as
      // S_OK, with transferred still 0.
      if (task->sense.key == 0 && task->sense.ascq == 0) std::memset(sense, 0, SCSI_SENSE_BYTES);
      else hr.code = S_IMAPI_COMMAND_HAS_SENSE_DATA;
      break;
    case SCSI_STATUS_BUSY: hr = failure(EBUSY, "was refused: the unit is busy"); break;
    case SCSI_STATUS_RESERVATION_CONFLICT:
      hr = failure(EBUSY, "was refused: another initiator has reserved the unit");
      break;
    // Names the timeout really applied, which scsi_timeout_seconds() derived from the opcode and
    // timeout_s.
    case SCSI_STATUS_TIMEOUT: hr = failure(ETIMEDOUT, format_text(120, "timed out after %u s", timeout)); break;
    case SCSI_STATUS_CANCELLED: hr = failure(ECANCELED, "was cancelled"); break;
    default: hr = failure(EIO, std::string("failed: ") + library_error(context_)); break;
  }
  // Freed only after the switch, because datain and the sense fields read there belong to the
  // task.
  scsi_free_scsi_task(task);
  return hr;
}

Status IscsiUnit::identify() {
  const MmcCdb cdb = mmc_cdb_inquiry(36);
  uint8_t data[36] = {}, sense[SCSI_SENSE_BYTES];
  uint32_t moved = 0;
  Status asked = execute(cdb.data(), cdb.length, SCSI_DATA_IN, data, sizeof data, 30, sense, moved);
  if (!asked.ok()) return asked;
  // Sense data passes ok(), so the code is compared with S_OK as well; fewer than 36 bytes would
  // leave the text fields below incomplete.
  if (asked.code != S_OK || moved < 36) return status_fail(E_FAIL, id_ + ": INQUIRY failed");
  // The low five bits hold the device type and the upper three a qualifier, which is masked off.
  if ((data[0] & 0x1F) != 0x05)
    return status_fail(HRESULT_FROM_WIN32(ENODEV),
                       id_ + format_text(80, " is not an optical drive (SCSI device type %u)", data[0] & 0x1F));
  // Standard INQUIRY layout: vendor in bytes 8 to 15, product in 16 to 31, revision in 32 to 35.
  vendor_ = trimmed(data + 8, 8);
  product_ = trimmed(data + 16, 16);
  revision_ = trimmed(data + 32, 4);
  return {};
}

Status IscsiUnit::open_volume(std::unique_ptr<Volume>& out) {
  out = make_unit_volume(shared_from_this(), 128 * 2048);  // 256 KiB, a common burst length
  return {};
}

// Guards units and next_volume together.
std::mutex units_lock;
std::vector<std::shared_ptr<ScsiUnit>> units;
int next_volume = 0;

}  // namespace

// Until the IscsiUnit exists, each early return must destroy the context itself; from then on the
// unit's destructor does it. out is reset first, so it stays null on every failure.
Status iscsi_unit_add(const std::string& url, std::shared_ptr<ScsiUnit>* out) {
  if (out) out->reset();
  const std::string secret = url_password(url);  // masked in every message below
  iscsi_context* context = iscsi_create_context(kInitiator);
  if (!context) {
    return status_fail(E_OUTOFMEMORY, "cannot create an iSCSI context");
  }
  iscsi_url* parsed = iscsi_parse_full_url(context, url.c_str());
  if (!parsed) {
    // The message is built before the context goes, as library_error() reads from it.
    Status refused = status_fail(E_INVALIDARG, masked("--recorder " + url +
                                                          ": not an iSCSI URL of the form iscsi://HOST[:PORT]/TARGET-IQN/LUN (" +
                                                          library_error(context) + ")",
                                                      secret));
    iscsi_destroy_context(context);
    return refused;
  }
  // The id and every message name the unit without the credentials a URL may carry.
  std::string id = std::string("iscsi://") + parsed->portal + "/" + parsed->target + "/" + std::to_string(parsed->lun);
  // lun and portal are copied out because they are needed after iscsi_destroy_url() has freed
  // parsed.
  int lun = parsed->lun;
  iscsi_set_targetname(context, parsed->target);
  iscsi_set_session_type(context, ISCSI_SESSION_NORMAL);
  iscsi_set_header_digest(context, ISCSI_HEADER_DIGEST_NONE_CRC32C);
  if (parsed->user[0]) iscsi_set_initiator_username_pwd(context, parsed->user, parsed->passwd);
  iscsi_set_timeout(context, 30);
  std::string portal = parsed->portal;
  iscsi_destroy_url(parsed);
  // The full connect also clears the unit attention a fresh session starts with.
  if (iscsi_full_connect_sync(context, portal.c_str(), lun) != 0) {
    Status refused = status_fail(HRESULT_FROM_WIN32(ECONNREFUSED),
                                 masked("cannot reach the iSCSI recorder " + id + " at " + portal + " (" +
                                            library_error(context) + ")",
                                        secret));
    iscsi_destroy_context(context);
    return refused;
  }
  // Taken only after the login, so a slow portal does not block iscsi_units(). It is held until
  // the push, so two calls with the same id cannot both pass the duplicate test.
  std::lock_guard<std::mutex> guard(units_lock);
  for (const auto& unit : units)
    if (unit->unique_id() == id) {
      iscsi_destroy_context(context);
      return status_fail(E_INVALIDARG, "--recorder " + id + " is given twice");
    }
  auto unit = std::make_shared<IscsiUnit>(context, lun, id, "iscsi" + std::to_string(next_volume));
  Status identified = unit->identify();
  // Returning drops the only reference, which logs out and destroys the context. next_volume has
  // not moved yet, so the next unit gets this number and the names stay without gaps.
  if (!identified.ok()) return identified;
  ++next_volume;
  units.push_back(unit);
  if (out) *out = unit;
  return {};
}

std::vector<std::shared_ptr<ScsiUnit>> iscsi_units() {
  std::lock_guard<std::mutex> guard(units_lock);
  // Returns a copy of the list, so callers walk it without the lock and keep their units alive
  // even past iscsi_units_clear().
  return units;
}

void iscsi_units_clear() {
  std::lock_guard<std::mutex> guard(units_lock);
  // Drops the list's references only; a unit still held elsewhere logs out when its last holder
  // lets go.
  units.clear();
  next_volume = 0;
}
