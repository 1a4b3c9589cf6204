// The result of an operation below the jobs: the HRESULT and the text that goes with a failure,
// returned together. The text says what failed and names the path or device it concerns, so the
// caller logs it as it stands (with the code) instead of rebuilding it.
#pragma once

#include <string>

#include "platform/com/com.h"

struct [[nodiscard]] Status {
  HRESULT code = S_OK;
  std::string message;  // "" on success

  bool ok() const { return SUCCEEDED(code); }
};

// A failure with its text.
Status status_fail(HRESULT code, std::string message);
// "<context>: <reason>": the errno text for 0x80070000 | errno (how files and devices fail), else
// the system's text for code (just context when it has none).
Status status_from_hresult(HRESULT code, const std::string& context);
// The same for an errno value (code 0x80070000 | error).
Status status_from_errno(int error, const std::string& context);
// "<message> (0x%08X)" for a log line; without a message, the code's text from the IMAPI2, IMAPI2FS
// or system table, else "Unknown error".
std::string status_text(const Status& status);
