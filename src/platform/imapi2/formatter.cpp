// Formatting a rewritable disc: the format descriptor chosen from the drive's offer, FORMAT UNIT
// (or BLANK to bring a DVD-RW back to sequential recording), the wait with progress, the check.
#include "platform/imapi2/formatter.h"

#include "platform/imapi2/imapi2.h"

namespace {

bool dvd_rw(MmcProfile p) { return p == MmcProfile::dvd_rw_sequential || p == MmcProfile::dvd_rw_restricted; }

// Whether the layout is one the disc can take.
bool layout_fits(MmcProfile profile, uint32_t layout) {
  switch (layout) {
    case FORMAT_LAYOUT_DEFAULT: return true;
    case FORMAT_LAYOUT_SPARE_AREAS: case FORMAT_LAYOUT_NO_SPARE_AREAS: return profile == MmcProfile::bd_re;
    case FORMAT_LAYOUT_RESTRICTED_OVERWRITE: case FORMAT_LAYOUT_SEQUENTIAL: return dvd_rw(profile);
    default: return false;
  }
}

// The format type for the disc and the options.
uint8_t format_type(MmcProfile profile, const FormatOptions& options) {
  switch (profile) {
    case MmcProfile::dvd_plus_rw: return MMC_FORMAT_DVD_PLUS_RW;
    case MmcProfile::bd_re:
      return options.layout == FORMAT_LAYOUT_NO_SPARE_AREAS ? MMC_FORMAT_BD_NO_SPARE : MMC_FORMAT_BD_SPARE;
    case MmcProfile::dvd_rw_sequential: case MmcProfile::dvd_rw_restricted:
      return options.full ? MMC_FORMAT_FULL : MMC_FORMAT_DVD_RW_QUICK;
    default: return MMC_FORMAT_FULL;  // DVD-RAM
  }
}

// The drive's descriptor for the format type, with the subtype a BD-RE format takes.
HRESULT choose_descriptor(IDiscRecorder2Ex* ex, MmcProfile profile, const FormatOptions& options,
                          MmcFormatDescriptor& chosen) {
  MmcFormatCapacities offer;
  if (DriveResult r = drive_format_capacities(ex, offer); !r.ok()) return drive_failure(r);
  const uint8_t type = format_type(profile, options);
  const MmcFormatDescriptor* found = nullptr;
  for (const auto& f : offer.formats)
    if (f.type == type && !found) found = &f;
  // A BD-RE drive that lists no 30h formats with its default spare areas (00h).
  if (!found && type == MMC_FORMAT_BD_SPARE && options.layout == FORMAT_LAYOUT_DEFAULT)
    for (const auto& f : offer.formats)
      if (f.type == MMC_FORMAT_FULL && !found) found = &f;
  if (!found) return E_INVALIDARG;
  chosen = *found;
  if (profile == MmcProfile::bd_re && chosen.type != MMC_FORMAT_FULL)
    chosen.subtype = options.full ? MMC_BD_FULL_CERTIFICATION
                     : offer.current_kind == 2 ? MMC_BD_QUICK_REFORMAT : MMC_BD_NO_CERTIFICATION;
  return S_OK;
}

HRESULT run_format(IDiscRecorder2Ex* ex, MmcProfile profile, const FormatOptions& options,
                   const std::function<void()>& on_started, const DriveProgress& on_progress) {
  if (dvd_rw(profile) && options.layout == FORMAT_LAYOUT_SEQUENTIAL) {
    on_started();
    if (DriveResult r = drive_blank(ex, options.full ? 0 : 1, on_progress); !r.ok()) return drive_failure(r);
  } else {
    MmcFormatDescriptor descriptor;
    if (HRESULT hr = choose_descriptor(ex, profile, options, descriptor); FAILED(hr)) return hr;
    uint8_t list[MMC_FORMAT_LIST_BYTES];
    mmc_encode_format_list(descriptor, options.full, list);
    on_started();
    if (DriveResult r = drive_format_unit(ex, list, sizeof list, on_progress); !r.ok()) return drive_failure(r);
  }
  // What the drive reports afterwards must be what was asked for.
  MmcDiscInformation disc;
  if (DriveResult r = drive_disc_info(ex, disc); !r.ok()) return drive_failure(r);
  const MmcProfile now = drive_loaded_profile(ex);
  const bool sequential = dvd_rw(profile) && options.layout == FORMAT_LAYOUT_SEQUENTIAL;
  if (sequential) return disc.status == MmcDiscStatus::blank && now == MmcProfile::dvd_rw_sequential
                             ? S_OK : E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  if (disc.status == MmcDiscStatus::blank) return E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  if (dvd_rw(profile) && now != MmcProfile::dvd_rw_restricted) return E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  return S_OK;
}

}  // namespace

bool formattable_profile(MmcProfile p) {
  return p == MmcProfile::dvd_plus_rw || p == MmcProfile::dvd_ram || p == MmcProfile::bd_re || dvd_rw(p);
}

HRESULT format_media(IDiscRecorder2* recorder, const FormatOptions& options, MmcProfile& profile,
                     const std::function<void()>& on_started, const DriveProgress& on_progress) {
  profile = MmcProfile::none;
  RecorderBinding binding;
  if (HRESULT hr = binding.bind(recorder, E_IMAPI_ERASE_RECORDER_NOT_SUPPORTED); FAILED(hr)) return hr;
  profile = drive_loaded_profile(binding.ex.get());
  if (profile == MmcProfile::none) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  if (!formattable_profile(profile)) return E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED;
  if (!layout_fits(profile, options.layout)) return E_INVALIDARG;
  bool write_protected = false;
  (void)drive_write_protected(binding.ex.get(), write_protected);  // a drive without the mode page protects nothing
  if (write_protected) return E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED;
  if (HRESULT hr = binding.acquire_exclusive(); FAILED(hr)) return hr;
  HRESULT hr = run_format(binding.ex.get(), profile, options, on_started, on_progress);
  binding.release_exclusive();
  return hr;
}
