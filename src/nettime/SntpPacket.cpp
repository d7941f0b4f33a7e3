/*
 * Encodes and decodes SNTP packets and does the four-timestamp arithmetic. Timestamps convert
 * between Unix nanoseconds and NTP's 32.32 fixed-point form. MakeSntpRequest writes a client
 * request carrying our transmit timestamp. ParseSntpReply accepts a reply only if it is a
 * plausible server answer echoing that timestamp. The last two functions turn an accepted reply,
 * plus our send and arrival times, into server time and round trip.
 */
#include "nettime/SntpPacket.h"

namespace bvx::nettime {

namespace {

// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01.
constexpr std::int64_t kNtpToUnixSeconds = 2208988800LL;
constexpr std::int64_t kNsPerSecond = 1000000000LL;

// Each byte goes through uint8_t first, so a char above 0x7F is not sign-extended into the upper
// bits.
std::uint32_t be32(const QByteArray& bytes, int at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3]));
}

void putBe32(QByteArray& bytes, int at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

TNtpTimestamp timestampAt(const QByteArray& bytes, int at) { return {be32(bytes, at), be32(bytes, at + 4)}; }

}  // namespace

TNtpTimestamp NtpFromUnixNs(std::int64_t unixNs) {
  // Floors rather than truncates: -1 ns becomes seconds -1 with 999999999 ns, so the fraction
  // stays non-negative.
  std::int64_t seconds = unixNs / kNsPerSecond;
  std::int64_t nanos = unixNs % kNsPerSecond;
  if (nanos < 0) {
    nanos += kNsPerSecond;
    --seconds;
  }
  const auto ntpSeconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds + kNtpToUnixSeconds));
  // The fraction is nanos * 2^32 / 10^9; 500000000 ns gives 0x80000000.
  const auto fraction = static_cast<std::uint32_t>((static_cast<std::uint64_t>(nanos) << 32) / kNsPerSecond);
  return {ntpSeconds, fraction};
}

std::int64_t UnixNsFromNtp(TNtpTimestamp timestamp) {
  std::int64_t seconds = static_cast<std::int64_t>(timestamp.seconds) - kNtpToUnixSeconds;
  // A seconds value with its top bit clear is read as the next 2^32-second era. kNtpToUnixSeconds
  // itself has the top bit set, so it maps to Unix 0.
  if ((timestamp.seconds & 0x80000000u) == 0) seconds += std::int64_t{1} << 32;  // era 1, from 2036
  const auto nanos = static_cast<std::int64_t>((static_cast<std::uint64_t>(timestamp.fraction) * kNsPerSecond) >> 32);
  return seconds * kNsPerSecond + nanos;
}

QByteArray MakeSntpRequest(TNtpTimestamp transmit) {
  QByteArray packet(kSntpPacketBytes, '\0');
  // In the first byte the leap indicator 0 takes the top two bits, the version the next three and
  // the mode the low three. The transmit timestamp goes at byte 40; every other byte stays zero.
  packet[0] = static_cast<char>((0 << 6) | (kSntpVersion << 3) | kSntpModeClient);
  putBe32(packet, 40, transmit.seconds);
  putBe32(packet, 44, transmit.fraction);
  return packet;
}

bool ParseSntpReply(const QByteArray& packet, TNtpTimestamp sentTransmit, TSntpReply* reply, QString* reason) {
  TSntpReply fields;
  const auto fail = [&](const QString& why) {
    // Even a rejected reply hands back the fields parsed so far.
    if (reply != nullptr) *reply = fields;
    if (reason != nullptr) *reason = why;
    return false;
  };
  if (packet.size() < kSntpPacketBytes) {
    return fail(QStringLiteral("应答过短（%1 字节，至少应有 %2 字节）").arg(packet.size()).arg(kSntpPacketBytes));
  }
  const auto first = static_cast<std::uint8_t>(packet[0]);
  fields.leap = first >> 6;
  fields.version = (first >> 3) & 0x07;
  fields.mode = first & 0x07;
  fields.stratum = static_cast<std::uint8_t>(packet[1]);
  fields.referenceId = packet.mid(12, 4);
  fields.originate = timestampAt(packet, 24);
  fields.receive = timestampAt(packet, 32);
  fields.transmit = timestampAt(packet, 40);

  if (fields.mode != kSntpModeServer) {
    return fail(QStringLiteral("不是服务器的应答（模式 %1）").arg(fields.mode));
  }
  if (fields.version != kSntpVersion) {
    return fail(QStringLiteral("应答的版本 %1 不是请求的版本 %2").arg(fields.version).arg(kSntpVersion));
  }
  if (fields.stratum == 0) {
    // A refusal: the reference field then carries four ASCII letters saying why.
    QString kiss;
    // Only printable ASCII is kept, so a reference id with no such bytes yields the text without a
    // code.
    for (const char c : fields.referenceId) {
      if (c >= 0x21 && c <= 0x7E) kiss.append(QLatin1Char(c));
    }
    return fail(kiss.isEmpty() ? QStringLiteral("服务器拒绝应答（层级 0）")
                               : QStringLiteral("服务器拒绝应答（层级 0，代码 %1）").arg(kiss));
  }
  if (fields.stratum > 15) {
    return fail(QStringLiteral("服务器层级 %1 无效").arg(fields.stratum));
  }
  if (fields.leap == 3) {
    return fail(QStringLiteral("服务器的时钟尚未同步"));
  }
  // The originate field must echo our transmit timestamp exactly, random low bits included, or the
  // packet is not an answer to this request.
  if (!(fields.originate == sentTransmit)) {
    return fail(QStringLiteral("应答的起始时间戳与请求不符"));
  }
  if (fields.transmit.isZero()) {
    return fail(QStringLiteral("应答的发送时间戳为零"));
  }
  if (reply != nullptr) *reply = fields;
  if (reason != nullptr) reason->clear();
  return true;
}

std::int64_t SntpServerTimeNs(const TSntpReply& reply, std::int64_t t1UnixNs, std::int64_t t4UnixNs) {
  const std::int64_t t2 = UnixNsFromNtp(reply.receive);
  const std::int64_t t3 = UnixNsFromNtp(reply.transmit);
  // Halved term by term: each difference is small next to the absolute times, so nothing overflows.
  const std::int64_t offset = (t2 - t1UnixNs) / 2 + (t3 - t4UnixNs) / 2;
  // The offset is ((t2 - t1) + (t3 - t4)) / 2. With t1 = 0, t2 = 110, t3 = 120 and t4 = 30 it is
  // 100, so the server time is 130.
  return t4UnixNs + offset;
}

std::int64_t SntpRoundTripNs(const TSntpReply& reply, std::int64_t t1UnixNs, std::int64_t t4UnixNs) {
  // Total elapsed time minus the server's hold time: (30 - 0) - (120 - 110) = 20 in the example
  // above.
  return (t4UnixNs - t1UnixNs) - (UnixNsFromNtp(reply.transmit) - UnixNsFromNtp(reply.receive));
}

}  // namespace bvx::nettime
