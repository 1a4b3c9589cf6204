// A message text that goes with the failure a call just returned on this thread, like the error
// information a COM object leaves: a device layer names the device and the remedy ("/dev/sr0 is
// mounted on /media/disc: unmount it first") while callers pass on only the HRESULT. The text is
// taken once, by the next description of that same HRESULT on this thread.
#pragma once

#include <string>

#include "platform/com/com.h"

// Stores text for hr on this thread (replacing any earlier one) and returns hr.
[[nodiscard]] HRESULT fail_with_text(HRESULT hr, std::string text);
// The stored text when it belongs to hr (and forgets it); "" otherwise.
std::string take_error_text(HRESULT hr);
// Forgets any stored text.
void clear_error_text();
