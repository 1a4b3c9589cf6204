// Per-thread failure texts.
#include "platform/os/error_text.h"

#include <utility>

namespace {

struct ErrorText {
  HRESULT hr = S_OK;
  std::string text;
};
thread_local ErrorText current;

}  // namespace

HRESULT fail_with_text(HRESULT hr, std::string text) {
  current.hr = hr;
  current.text = std::move(text);
  return hr;
}

std::string take_error_text(HRESULT hr) {
  // A text stored for another HRESULT stays in place for its own failure to collect.
  if (current.text.empty() || current.hr != hr) return {};
  current.hr = S_OK;
  // Moves the text out and leaves an empty one, so a second call finds nothing.
  return std::exchange(current.text, {});
}

void clear_error_text() {
  current.hr = S_OK;
  current.text.clear();
}
