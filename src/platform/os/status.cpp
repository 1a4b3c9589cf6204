// Failures with their texts.
#include "platform/os/status.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/os/hresult_text.h"

namespace {

std::string errno_text(int error) {
  char buffer[256];
  // GNU strerror_r returns the text (unknown numbers as "Unknown error N").
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

Status status_fail(HRESULT code, std::string message) { return Status{code, std::move(message)}; }

Status status_from_hresult(HRESULT code, const std::string& context) {
  // The system's text reads an errno out of 0x8007xxxx with its aliases undone (EIO is 0x8007045D).
  std::string reason = system_message_text(code);
  return Status{code, reason.empty() ? context : context + ": " + reason};
}

Status status_from_errno(int error, const std::string& context) {
  return Status{HRESULT_FROM_WIN32(error), context + ": " + errno_text(error)};
}

std::string status_text(const Status& status) {
  std::string text = status.message;
  if (text.empty()) text = hresult_message_text(status.code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Unknown error";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status.code));
  return text + " (" + code + ")";
}
