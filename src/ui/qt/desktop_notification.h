// Desktop notifications: the freedesktop notification service on the session bus, through Qt D-Bus.
#pragma once

#include <functional>
#include <string>

// Tests install a hook that receives the notifications instead; returns the previous hook.
using NotificationHook = std::function<void(const std::string& summary, const std::string& body)>;
NotificationHook set_notification_hook(NotificationHook hook);
// Shows summary and body as a desktop notification. Without a session bus nothing is shown and it
// returns false; true when the notification was handed on (to the bus or the hook).
bool notify_desktop(const std::string& summary, const std::string& body);
