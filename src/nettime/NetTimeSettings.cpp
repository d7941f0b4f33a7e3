/*
 * Reads the network time settings through ReadSettingsText, falling back to fixed defaults when a
 * value is unusable.
 */
#include "nettime/NetTimeSettings.h"

#include <QRegularExpression>

#include "common/SettingsStore.h"

namespace bvx::nettime {

QStringList DefaultTimeServers() {
  return {QStringLiteral("time.nist.gov"), QStringLiteral("time-nw.nist.gov"), QStringLiteral("time.windows.com"),
          QStringLiteral("time-a.nist.gov"), QStringLiteral("time-b.nist.gov")};
}

QString DefaultCheckAddress() { return QStringLiteral("www.baidu.com:80"); }

QStringList TimeServersSetting() {
  QString text;
  if (!ReadSettingsText(QStringLiteral("NetTimeServers"), &text)) return DefaultTimeServers();
  // Any run of whitespace separates names, so " a  b " gives [a, b]; a text of only whitespace
  // gives the defaults.
  const QStringList servers = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  return servers.isEmpty() ? DefaultTimeServers() : servers;
}

QString CheckAddressSetting() {
  QString text;
  // An empty stored address counts the same as an unset one.
  if (!ReadSettingsText(QStringLiteral("NetTimeCheckAddress"), &text) || text.isEmpty()) return DefaultCheckAddress();
  return text;
}

}  // namespace bvx::nettime
