// Image and track files as COM streams for IMAPI2: read-only with writers kept out, or created
// for exclusive writing.
#pragma once

#include "platform/com/com.h"

// SHCreateStreamOnFileEx: reading (STGM_READ | STGM_SHARE_DENY_WRITE) or, with create set,
// creating (STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE). Its HRESULT; *stream set on success.
[[nodiscard]] HRESULT open_file_stream(const char* path, bool create, IStream** stream);
