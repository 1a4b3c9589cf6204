// SHCreateStreamOnFileEx: an IStream over a file, opened for reading (shared with readers) or
// created for writing. Stat names the file's path unless STATFLAG_NONAME is asked.
#pragma once

#include "platform/com/com.h"

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Opens path (create false: must exist, read only) or creates/truncates it (create true with
// STGM_CREATE and STGM_WRITE). S_OK with a new stream, or the errno as an HRESULT.
HRESULT SHCreateStreamOnFileEx(const char* path, DWORD mode, DWORD attributes, bool create, IStream* template_stream,
                               IStream** stream);
