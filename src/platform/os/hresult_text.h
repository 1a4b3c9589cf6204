// Message texts for HRESULTs, looked up the way FormatMessage would: the IMAPI2 stand-in's table,
// its file-system table, then the system's: COM codes first, then the errno texts of the other
// 0x8007xxxx codes (errno_of_hresult). Each returns "" when the table does not know the code.
#pragma once

#include <string>

#include "platform/com/com.h"

std::string imapi2_message_text(HRESULT hr);
std::string imapi2fs_message_text(HRESULT hr);
std::string system_message_text(HRESULT hr);
// The first text any table has for hr: IMAPI2, IMAPI2FS, then the system's; "" when none has one.
std::string hresult_message_text(HRESULT hr);
