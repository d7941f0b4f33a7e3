#pragma once
// The SNTP packet (RFC 4330) without any network: the 48-byte client request, and the checks and
// arithmetic on a server's reply. Plain functions, any thread; the fuzz target drives the reply
// parser with any bytes.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace bvx::nettime {

inline constexpr int kSntpPacketBytes = 48;
inline constexpr int kSntpVersion = 4;
inline constexpr int kSntpModeClient = 3;
inline constexpr int kSntpModeServer = 4;

// A 64-bit NTP timestamp as it travels: seconds since 1900 (modulo 2^32) and a binary fraction.
struct TNtpTimestamp {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
  bool isZero() const { return seconds == 0 && fraction == 0; }
  bool operator==(const TNtpTimestamp&) const = default;
};

// Unix time in nanoseconds to and from the NTP form. The NTP seconds wrap in 2036: a value whose
// top bit is clear is read as after 2036-02-07 (era 1), one whose top bit is set as 1968..2036,
// as the RFC says, so the client keeps working past the wrap.
TNtpTimestamp NtpFromUnixNs(std::int64_t unixNs);
std::int64_t UnixNsFromNtp(TNtpTimestamp timestamp);

// The client request: leap 0, version 4, mode 3 (client), everything zero but the transmit
// timestamp, which the server copies into its reply's originate field.
QByteArray MakeSntpRequest(TNtpTimestamp transmit);

// The fields of a reply the client looks at.
struct TSntpReply {
  int leap = 0;
  int version = 0;
  int mode = 0;
  int stratum = 0;
  QByteArray referenceId;  // four bytes; with stratum 0 the "kiss code" (for example "RATE")
  TNtpTimestamp originate;
  TNtpTimestamp receive;
  TNtpTimestamp transmit;
};

// Reads and checks a reply to the request that carried `sentTransmit`. Acceptable only when it is
// at least 48 bytes, mode 4 (server), the version we sent, leap indicator not 3 (the server's
// clock is not synchronised), stratum 1..15 (0 is a refusal, the "kiss-o'-death"), its originate
// timestamp is our transmit timestamp, and its transmit timestamp is not zero. False with the
// reason in `reason` otherwise; `reply` gets the fields read so far.
bool ParseSntpReply(const QByteArray& packet, TNtpTimestamp sentTransmit, TSntpReply* reply, QString* reason);

// The server's time at the moment the reply arrived, corrected for the round trip: with
// T1 = our transmit (Unix ns), T2/T3 the server's receive/transmit, T4 = our arrival time,
// T4 + ((T2 - T1) + (T3 - T4)) / 2. Unix nanoseconds.
std::int64_t SntpServerTimeNs(const TSntpReply& reply, std::int64_t t1UnixNs, std::int64_t t4UnixNs);
// The round-trip delay (T4 - T1) - (T3 - T2) in nanoseconds.
std::int64_t SntpRoundTripNs(const TSntpReply& reply, std::int64_t t1UnixNs, std::int64_t t4UnixNs);

}  // namespace bvx::nettime
