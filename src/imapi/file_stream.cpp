/*
 * Opens a path as a COM stream, with access, sharing and creation flags chosen by one boolean.
 */
#include "imapi/file_stream.h"

#include "platform/os/file_stream.h"

HRESULT open_file_stream(const char* path, bool create, IStream** stream) {
  DWORD mode = create ? STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE : STGM_READ | STGM_SHARE_DENY_WRITE;
  return SHCreateStreamOnFileEx(path, mode, FILE_ATTRIBUTE_NORMAL, create ? VARIANT_TRUE : VARIANT_FALSE, nullptr, stream);
}
