#pragma once
// What the network time dialog is configured with, from the settings store
// (QSettings("Orvane", "Hawkora")): "NetTimeServers", the time servers in the order the dialog
// lists them, separated by spaces; "NetTimeCheckAddress", the "host:port" the Internet check
// connects to. A value that is missing, empty or unreadable gives the default. Any thread.

#include <QString>
#include <QStringList>

namespace bvx::nettime {

// The five public time servers: the US standards institute's main and north-west servers, the
// operating system vendor's, then the institute's servers a and b.
QStringList DefaultTimeServers();
QString DefaultCheckAddress();

QStringList TimeServersSetting();
QString CheckAddressSetting();

// The time-outs of one synchronisation.
inline constexpr int kSntpPort = 123;
inline constexpr int kSntpTimeoutMs = 5000;
inline constexpr int kCheckTimeoutMs = 3000;

}  // namespace bvx::nettime
