// The MMC commands of the own writers.
#include "mmc/mmc_commands.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/msf.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

namespace {


[[nodiscard]] SenseCode read_disc_information(MmcDevice* device, uint8_t info[34]) {
  static const uint8_t cdb[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0};
  std::memset(info, 0, 34);
  return mmc_command(device, cdb, 10, MMC_DATA_IN, info, 34, 10);
}

}  // namespace

uint32_t mmc_get_profile(MmcDevice* device) {
  static const uint8_t cdb[10] = {0x46, 0x02, 0, 0, 0, 0, 0, 0, 0x08, 0};
  uint8_t data[8] = {};
  if (mmc_command(device, cdb, 10, MMC_DATA_IN, data, sizeof data, 10) != 0) return 0;
  return uint32_t(data[6]) << 8 | data[7];
}

void mmc_set_speed(MmcDevice* device, double speed, int dvd) {
  uint32_t kbps = 0xFFFF;
  if (speed > 0) {
    double v = speed * (dvd ? 1385.0 : 176.4) + 0.5;
    kbps = v > 65534.0 ? 65534u : static_cast<uint32_t>(v);
  }
  uint8_t cdb[12] = {0xBB, 0, 0xFF, 0xFF, uint8_t(kbps >> 8), uint8_t(kbps), 0, 0, 0, 0, 0, 0};
  SenseCode code = mmc_command(device, cdb, 12, MMC_DATA_NONE, nullptr, 0, 10);
  if (code != 0 && speed > 0)
    job_log(device->context, LOG_WARNING, "The drive did not accept the requested speed; it will choose one itself.");
}

void mmc_report_progress(MmcDevice* device, WriteProgress* p, double bytes_per_sector, const char* text) {
  uint32_t now = GetTickCount();
  if (now - p->last_tick < 700 && p->done < p->total) return;
  p->last_tick = now;
  uint32_t elapsed_ms = now - p->start_tick;
  uint32_t elapsed_s = elapsed_ms / 1000;
  double percent = p->total ? static_cast<double>(p->done) * 100.0 / static_cast<double>(p->total) : -1.0;
  int remaining_s = -1;
  if (elapsed_ms >= 2000 && p->done > 0)
    remaining_s = static_cast<int>((p->total - p->done) * elapsed_s / p->done);
  static const uint8_t cdb[10] = {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0};
  uint8_t data[12] = {};
  std::string line = text;
  if (mmc_command(device, cdb, 10, MMC_DATA_IN, data, sizeof data, 5) == 0) {
    uint32_t length = get32be(data + 4), blank = get32be(data + 8);
    if (length != 0) {
      int fill = static_cast<int>((static_cast<int64_t>(length) - static_cast<int64_t>(blank)) * 100.0 / length);
      if (fill >= 0) {
        // The average since the start, over milliseconds so that it holds at every report.
        double rate = elapsed_ms > 0 ? p->done * bytes_per_sector / 1048576.0 / (elapsed_ms / 1000.0) : 0.0;
        line = format_text(PROGRESS_TEXT_CHARS, "%s  |  %.2f MB/s  |  buffer %d%%", text, rate, fill);
      }
    }
  }
  line = std::string(utf8_prefix(line, PROGRESS_TEXT_CHARS));
  job_progress(device->context, PHASE_WRITING, percent, static_cast<int>(elapsed_s), remaining_s, line.c_str());
}

SenseCode mmc_mode_select(MmcDevice* device, const uint8_t* page, int length) {
  length = std::clamp(length, 0, 64);
  uint8_t list[8 + 64] = {};
  std::memcpy(list + 8, page, static_cast<size_t>(length));
  if (length) list[8] &= 0x7F;
  uint32_t total = static_cast<uint32_t>(length) + 8;
  uint8_t cdb[10] = {0x55, 0x10, 0, 0, 0, 0, 0, uint8_t(total >> 8), uint8_t(total), 0};
  return mmc_command(device, cdb, 10, MMC_DATA_OUT, list, total, 10);
}

int mmc_set_write_parameters(MmcDevice* device, int test_write, int underrun_protection, int multisession,
                             uint8_t session_format, int data_track) {
  static const uint8_t cdb[10] = {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 0x48, 0};
  uint8_t data[72] = {};
  SenseCode code = mmc_command(device, cdb, 10, MMC_DATA_IN, data, sizeof data, 10);
  if (code != 0) {
    mmc_log_failure(device->context, "Reading write parameters", code);
    return 1;
  }
  int bdl = data[6] << 8 | data[7];
  if (bdl > 62) {
    mmc_log_failure(device->context, "Reading write parameters", -1);
    return 1;
  }
  int len = data[8 + bdl + 1] + 2;
  if (len > 64 || 8 + bdl + len > 72) len = 64 - bdl;
  uint8_t page[64] = {};
  std::memcpy(page, data + 8 + bdl, static_cast<size_t>(len));
  std::memcpy(device->saved_page, page, static_cast<size_t>(len));
  device->saved_page_length = len;
  device->saved_page[2] &= static_cast<uint8_t>(~0x10);
  page[2] = static_cast<uint8_t>((page[2] & 0xA0) | (underrun_protection ? 0x40 : 0) | (test_write ? 0x10 : 0) | 0x02);
  page[3] = static_cast<uint8_t>((multisession << 6) | (page[3] & 0x3F));
  if (data_track) {
    page[3] = static_cast<uint8_t>((page[3] & 0xF0) | 5);
    page[4] = static_cast<uint8_t>((page[4] & 0xF0) | 8);
  } else {
    page[4] &= 0xF0;
  }
  if (len > 8) page[8] = session_format;
  code = mmc_mode_select(device, page, len);
  if (code != 0) {
    mmc_log_failure(device->context, test_write ? "Enabling simulation (test write)" : "Setting write parameters", code);
    return 1;
  }
  return 0;
}

int mmc_ensure_blank(MmcDevice* device, const WriterOptions* options) {
  uint8_t info[34];
  SenseCode code = read_disc_information(device, info);
  if (code != 0) {
    mmc_log_failure(device->context, "Reading disc information", code);
    return JOB_UNSUITABLE_DISC;
  }
  if ((info[2] & 3) == 0) return JOB_OK;
  bool erasable = info[2] & 0x10;
  if (!erasable || !options->overwrite) {
    job_log(device->context, LOG_ERROR, "This operation needs a blank disc%s.",
            erasable ? " (tick \"Overwrite\" to erase this rewritable one)" : "");
    return JOB_UNSUITABLE_DISC;
  }
  job_log(device->context, LOG_INFO, "Disc is not blank - quick erasing it first.");
  static const uint8_t blank[12] = {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  code = mmc_command(device, blank, 12, MMC_DATA_NONE, nullptr, 0, 600);
  if (code == 0 || mmc_is_busy(code)) {
    mmc_wait_ready(device, 1200, "Erasing");
    if (read_disc_information(device, info) != 0 || (info[2] & 3) != 0) {
      job_log(device->context, LOG_ERROR, "The disc could not be erased.");
      return JOB_FAILED;
    }
    return JOB_OK;
  }
  mmc_log_failure(device->context, "Erasing", code);
  return JOB_FAILED;
}

SenseCode mmc_write10(MmcDevice* device, int32_t lba, int blocks, const void* buffer, uint32_t bytes) {
  uint32_t a = static_cast<uint32_t>(lba);
  uint8_t cdb[10] = {0x2A, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0, 0, uint8_t(blocks), 0};
  SenseCode code = 0;
  for (int attempt = 0; attempt <= 30001; ++attempt) {
    code = mmc_command(device, cdb, 10, MMC_DATA_OUT, const_cast<void*>(buffer), bytes, 60);
    if (!mmc_is_busy(code) || attempt == 30001) break;
    Sleep(20);
  }
  return code;
}

SenseCode mmc_synchronize_cache(MmcDevice* device) {
  static const uint8_t cdb[10] = {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  SenseCode code = 0;
  for (int attempt = 0; attempt <= 3600; ++attempt) {
    code = mmc_command(device, cdb, 10, MMC_DATA_NONE, nullptr, 0, 1800);
    if (!mmc_is_busy(code) || attempt == 3600) break;
    Sleep(500);
  }
  return code;
}

SenseCode mmc_close_track_session(MmcDevice* device, int close_function, int number) {
  uint8_t cdb[10] = {0x5B, 0x01, uint8_t(close_function), 0, 0, uint8_t(number), 0, 0, 0, 0};
  SenseCode code = mmc_command(device, cdb, 10, MMC_DATA_NONE, nullptr, 0, 600);
  if (code == 0 || mmc_is_busy(code)) {
    mmc_wait_ready(device, 1800, close_function == 1 ? "Closing track" : "Closing session / finalizing disc");
    return 0;
  }
  return code;
}

const char* mmc_profile_name(uint32_t profile) {
  switch (profile) {
    case 0x00: return "no disc";
    case 0x08: return "CD-ROM";
    case 0x09: return "CD-R";
    case 0x0A: return "CD-RW";
    case 0x10: return "DVD-ROM";
    case 0x11: return "DVD-R";
    case 0x12: return "DVD-RAM";
    case 0x13: return "DVD-RW (restricted overwrite)";
    case 0x14: return "DVD-RW";
    case 0x15: return "DVD-R DL";
    case 0x16: return "DVD-R DL (layer jump)";
    case 0x1A: return "DVD+RW";
    case 0x1B: return "DVD+R";
    case 0x2B: return "DVD+R DL";
    case 0x40: return "BD-ROM";
    case 0x41: return "BD-R";
    case 0x42: return "BD-R (RRM)";
    case 0x43: return "BD-RE";
    default: return "unknown";
  }
}

int mmc_query_disc(const std::string& unique_id, DiscInfo* info, const JobContext* context) {
  *info = DiscInfo();
  MmcDevice device;
  if (mmc_open(unique_id, &device, context) != 0) return 1;
  info->profile = mmc_get_profile(&device);
  bool cd = info->profile == 0x09 || info->profile == 0x0A;
  uint8_t disc[34];
  SenseCode code = read_disc_information(&device, disc);
  if (code == 0) {
    info->blank = (disc[2] & 3) == 0;
    if (cd) {
      if (disc[21] != 0xFF) info->capacity = static_cast<int>(Msf::read(disc + 21).lba());
      mmc_close(&device);
      return 0;
    }
  } else if (cd) {
    mmc_close(&device);
    return 0;
  }
  static const uint8_t track_cdb[10] = {0x52, 0x01, 0, 0, 0, 0x01, 0, 0, 0x28, 0};
  uint8_t track[40] = {};
  if (mmc_command(&device, track_cdb, 10, MMC_DATA_IN, track, sizeof track, 10) == 0)
    info->capacity = static_cast<int>(get32be(track + 8) + get32be(track + 16));
  if (info->profile == 0x2B) {
    static const uint8_t structure_cdb[12] = {0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x0C, 0, 0};
    uint8_t structure[12] = {};
    if (mmc_command(&device, structure_cdb, 12, MMC_DATA_IN, structure, sizeof structure, 10) == 0) {
      info->layer0_capacity = get32be(structure + 8);
      info->layer_break_changeable = (structure[4] & 0x80) == 0;
    }
  }
  mmc_close(&device);
  return 0;
}
