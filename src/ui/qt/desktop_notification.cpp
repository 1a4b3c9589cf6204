#include "ui/qt/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {
NotificationHook notification_hook;
}  // namespace

NotificationHook set_notification_hook(NotificationHook hook) {
  std::swap(hook, notification_hook);
  return hook;
}

bool notify_desktop(const std::string& summary, const std::string& body) {
  if (notification_hook) {
    notification_hook(summary, body);
    return true;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // application name, replaces id, icon, summary, body, actions, hints, timeout (server default)
  call << QString("Kestrila") << 0u << QString("kestrila") << QString::fromStdString(summary)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  return bus.send(call);  // not waited for: a missing notification service costs nothing
}
