// brondavox-cli sntp HOST [--port N] [--timeout MS]: one SNTP exchange; never sets the clock.

#include "cli/CliSupport.h"
#include "nettime/NetTimeSettings.h"
#include "nettime/SntpClient.h"

namespace {

// Options may come in any order around the one host argument. Port and timeout start from
// kSntpPort and kSntpTimeoutMs and are replaced only by a valid value.
int runSntp(const QStringList& args) {
  const QString usage = QStringLiteral("usage: sntp HOST [--port N] [--timeout MS]");
  bvx::nettime::TSntpQuery query;
  query.port = bvx::nettime::kSntpPort;
  query.timeoutMs = bvx::nettime::kSntpTimeoutMs;
  QStringList hosts;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    const bool isPort = arg == QLatin1String("--port");
    if (isPort || arg == QLatin1String("--timeout")) {
      bool ok = false;
      // An option given last has no value: ok stays false, and it is refused like a bad number.
      const int value = i + 1 < args.size() ? args.at(i + 1).toInt(&ok) : 0;
      const int low = 1;
      // Port 1..65535; timeout 1..600000 ms, so at most ten minutes.
      const int high = isPort ? 65535 : 600000;
      if (!ok || value < low || value > high) {
        bvx::cli::printError(QStringLiteral("sntp: %1 needs a whole number from %2 to %3").arg(arg).arg(low).arg(high));
        return 2;
      }
      (isPort ? query.port : query.timeoutMs) = value;
      ++i;
      continue;
    }
    // Any other dash argument, a lone "-" included, is refused rather than taken as a host.
    if (arg.startsWith(QLatin1Char('-'))) {
      bvx::cli::printError(QStringLiteral("sntp: unknown option \"%1\"; ").arg(arg) + usage);
      return 2;
    }
    hosts.append(arg);
  }
  // No host or two hosts both give the usage text and status 2.
  if (hosts.size() != 1) {
    bvx::cli::printError(usage);
    return 2;
  }
  query.host = hosts.first();
  const bvx::nettime::TSntpResult result = bvx::nettime::QuerySntpServer(query);
  if (!result.ok) {
    bvx::cli::printError(QStringLiteral("sntp: %1: %2").arg(bvx::cli::escapeField(query.host), result.reason));
    return 1;
  }
  // On success only the server's time is printed, as text from SntpTimeText.
  bvx::cli::printLine(bvx::nettime::SntpTimeText(result.serverTime()));
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(sntp, "sntp HOST [--port N] [--timeout MS]",
                      "asks a time server for its time (SNTP) and prints it as local time, corrected for the "
                      "round trip; never sets the clock",
                      runSntp)
