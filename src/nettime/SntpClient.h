#pragma once
// One SNTP exchange with a time server (RFC 4330, client mode over UDP) and the check that the
// computer reaches the Internet at all. Both block the calling thread up to their time-outs (and
// name resolution, which the system bounds), so the window runs them on a worker thread; any
// thread.

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace bvx::nettime {

struct TSntpQuery {
  QString host;          // a name or an address, used as typed
  int port = 123;
  int timeoutMs = 5000;  // for the answer, after the request went out
};

struct TSntpResult {
  bool ok = false;
  QString reason;                  // why there is no acceptable answer; empty when ok
  std::int64_t serverTimeUnixNs = 0;  // the server's time when the answer arrived, round trip corrected
  std::int64_t offsetNs = 0;       // server time minus our clock at that moment
  std::int64_t roundTripNs = 0;
  QDateTime serverTime() const;    // serverTimeUnixNs as local time
};

// Sends one request and waits for an acceptable answer. The socket is connected to the server's
// address, so only its packets reach us; a packet that fails the checks is dropped and the wait
// goes on, and when the time is up the reason of the last one dropped is given (else the
// time-out). Our transmit timestamp carries random low bits, so an answer cannot be forged
// without seeing the request.
TSntpResult QuerySntpServer(const TSntpQuery& query);

// Opens a TCP connection to `address` ("host:port", "[v6]:port") and closes it again: true when
// it opened within `timeoutMs`. False with the reason otherwise.
bool CheckInternetConnection(const QString& address, int timeoutMs, QString* reason = nullptr);

// "yyyy-MM-dd HH:mm:ss.zzz" of a local time, as the command-line tool prints the server's time.
QString SntpTimeText(const QDateTime& localTime);

}  // namespace bvx::nettime
