// A COM IStream over a file, as SHCreateStreamOnFileEx makes it: read-only with writers kept out,
// or created for exclusive writing.
#pragma once

#include "platform/com/com.h"

constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_CREATE = 0x1000;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Opens path (UTF-8) as a stream. mode: STGM_READ, or STGM_WRITE / STGM_READWRITE, with
// STGM_CREATE (and create set) to create or truncate. The errno of a failed open as an HRESULT;
// E_INVALIDARG for a mode it does not know.
[[nodiscard]] HRESULT SHCreateStreamOnFileEx(const char* path, DWORD mode, DWORD attributes, VARIANT_BOOL create,
                               IStream* templ, IStream** stream);
