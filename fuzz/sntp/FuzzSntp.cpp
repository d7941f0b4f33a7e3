// libFuzzer target for the SNTP reply parser: any bytes as a server's answer. The parser must
// never read outside the packet; it accepts exactly the answers whose fields pass every check (told
// here from the bytes directly, not through the parser); and the time it yields from an accepted
// answer stays within the arithmetic's range.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "nettime/SntpPacket.h"

using namespace bvx::nettime;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first eight bytes are the transmit time stamp we "sent"; the rest is the answer. An input
  // that copies them into its originate field reaches the later checks.
  if (size < 8) return 0;
  const TNtpTimestamp sent{be32(data), be32(data + 4)};
  const QByteArray packet(reinterpret_cast<const char*>(data + 8), static_cast<qsizetype>(size - 8));

  TSntpReply reply;
  QString reason;
  const bool ok = ParseSntpReply(packet, sent, &reply, &reason);
  check(ok == reason.isEmpty());

  bool expected = packet.size() >= kSntpPacketBytes;
  if (expected) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(packet.constData());
    const int leap = p[0] >> 6;
    const int version = (p[0] >> 3) & 7;
    const int mode = p[0] & 7;
    const int stratum = p[1];
    const TNtpTimestamp originate{be32(p + 24), be32(p + 28)};
    const TNtpTimestamp transmit{be32(p + 40), be32(p + 44)};
    expected = mode == kSntpModeServer && version == kSntpVersion && leap != 3 && stratum >= 1 && stratum <= 15 &&
               originate == sent && !transmit.isZero();
    check(reply.mode == mode && reply.version == version && reply.stratum == stratum && reply.referenceId.size() == 4);
  }
  check(ok == expected);

  if (ok) {
    // Any server time, our clock anywhere from 1970 to 2100: the correction must not overflow,
    // and the round trip of a reply within the same second is small.
    for (const std::int64_t t1 : {std::int64_t{0}, std::int64_t{1718000000} * 1000000000, std::int64_t{4102444800} * 1000000000}) {
      const std::int64_t t4 = t1 + 250000000;
      const std::int64_t server = SntpServerTimeNs(reply, t1, t4);
      const std::int64_t t3 = UnixNsFromNtp(reply.transmit);
      const std::int64_t t2 = UnixNsFromNtp(reply.receive);
      // The result lies between the two server stamps moved by half the round trip.
      const std::int64_t low = std::min(t2, t3) - 250000000;
      const std::int64_t high = std::max(t2, t3) + 250000000;
      check(server >= low - 1 && server <= high + 1);
      (void)SntpRoundTripNs(reply, t1, t4);
    }
  }
  return 0;
}
