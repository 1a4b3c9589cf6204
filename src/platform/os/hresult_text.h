// Message texts for HRESULTs, looked up the way FormatMessage would: the IMAPI2 stand-in's table,
// its file-system table, then the system's (COM codes and errno texts). Each returns "" when the
// table does not know the code.
#pragma once

#include <string>

#include "platform/com/com.h"

std::string imapi2_message_text(HRESULT hr);
std::string imapi2fs_message_text(HRESULT hr);
std::string system_message_text(HRESULT hr);
