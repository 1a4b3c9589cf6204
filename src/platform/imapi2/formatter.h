// Formatting a rewritable disc with the format types the drive offers (READ FORMAT CAPACITIES):
// DVD+RW, DVD-RAM and BD-RE quickly or fully, a BD-RE with or without spare areas, a DVD-RW to
// restricted overwrite or back to sequential recording.
#pragma once

#include <functional>

#include "core/job_options.h"
#include "platform/imapi2/drive_commands.h"

// True for the discs format_media can format: DVD+RW, DVD-RAM, BD-RE and DVD-RW.
bool formattable_profile(MmcProfile profile);

// Formats the disc in recorder as options ask: on_started is called once the disc and the drive's
// offer were checked, as the format is sent, then the drive's progress (0..65536) is reported
// while it works. profile receives the loaded disc's profile. Fails with E_IMAPI_RECORDER_MEDIA_NO_MEDIA,
// E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED (a disc that cannot be formatted), E_INVALIDARG (a layout
// the disc or the drive does not have), E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED, or the drive's failure;
// E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE when the drive said done but the disc is not as asked.
[[nodiscard]] HRESULT format_media(IDiscRecorder2* recorder, const FormatOptions& options, MmcProfile& profile,
                                   const std::function<void()>& on_started, const DriveProgress& on_progress);
