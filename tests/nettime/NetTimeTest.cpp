#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "SntpTestServer.h"
#include "TestSupport.h"
#include "common/FileNames.h"
#include "nettime/NetTimeSettings.h"
#include "nettime/SntpClient.h"
#include "nettime/SntpPacket.h"

using namespace bvx::nettime;
using bvx::test::SntpTestServer;

namespace {

// Nanoseconds per second, for building Unix times in nanoseconds such as 1718000000 * kNs.
constexpr std::int64_t kNs = 1000000000LL;

// Wall-clock time in Unix nanoseconds, the scale of serverTimeUnixNs, so the two compare directly.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes an NTP timestamp big-endian: four bytes of seconds at `at`, then four of fraction, so
// seconds 0x12345678 lands as 12 34 56 78. The packet must already be at least at + 8 bytes long.
void putTimestamp(QByteArray& packet, int at, TNtpTimestamp t) {
  for (int i = 0; i < 4; ++i) packet[at + i] = static_cast<char>(t.seconds >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) packet[at + 4 + i] = static_cast<char>(t.fraction >> (24 - 8 * i));
}

// A proper reply to `sent`, for the parser's cases to spoil one field at a time.
QByteArray goodReply(TNtpTimestamp sent) {
  // 48 bytes is the fixed SNTP header; the timestamps below sit at 24 (originate), 32 (receive)
  // and 40 (transmit).
  QByteArray packet(48, '\0');
  // Leap indicator in the top 2 bits, version in the next 3, mode in the low 3: leap 0, version 4,
  // mode 4 (server), which is 0x24.
  packet[0] = static_cast<char>(0 << 6 | 4 << 3 | 4);
  // Stratum 1; the cases below show the parser refusing 0 and 16.
  packet[1] = 1;
  // The explicit length 4 keeps the trailing zero byte, so the reference field stays four bytes
  // wide.
  packet.replace(12, 4, "GPS\0", 4);
  // The originate field echoes `sent` exactly, which the parser checks against the request.
  putTimestamp(packet, 24, sent);
  putTimestamp(packet, 32, {sent.seconds + 1, 0});
  // Fraction 5 makes the transmit timestamp distinct, so an accepted reply can be checked to carry
  // exactly this value.
  putTimestamp(packet, 40, {sent.seconds + 1, 5});
  return packet;
}

// A TCP port on 127.0.0.1 that listens (or, closed, one that just refused).
class TListener {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, then reads the chosen port back with
  // getsockname.
  TListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(FFd, 64);  // never accepted: every check stays queued
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
    // ntohs turns the network-order port into host order for port().
    FPort = ntohs(address.sin_port);
  }
  ~TListener() { close(); }
  // Closing early leaves port() naming a port nothing listens on, so a connect there is refused;
  // FFd becomes -1 so the destructor does not close it twice.
  void close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int port() const { return FPort; }

 private:
  // -1 marks no open socket.
  int FFd = -1;
  int FPort = 0;
};

}  // namespace

// Conversion across the 2036 rollover, where the 32-bit seconds field wraps and era 1 begins, plus
// the layout of a client request.
TEST(SntpPacket, TimestampsAcrossTheEras) {
  struct Case {
    const char* name;
    std::int64_t unixNs;
    std::uint32_t ntpSeconds;
  };
  // NTP seconds count from 1900, so Unix 0 is 2208988800; 2085978495 + 2208988800 = 4294967295,
  // the last second of era 0, and the next one wraps to 0. Unix 2208988800 is era 1 second
  // 2208988800 − 2085978496 = 123010304.
  const Case cases[] = {
      {"1970", 0, 2208988800u},
      {"2024 with a fraction", 1718000000LL * kNs + 123456789, 3926988800u},
      {"last second of era 0", 2085978495LL * kNs, 0xFFFFFFFFu},
      {"first second of era 1 (2036-02-07 06:28:16)", 2085978496LL * kNs, 0u},
      {"2040 in era 1", 2208988800LL * kNs, 123010304u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TNtpTimestamp t = NtpFromUnixNs(c.unixNs);
    EXPECT_EQ(t.seconds, c.ntpSeconds);
    // The 32-bit fraction has steps of about 0.23 ns, so converting there and back may land up to
    // a nanosecond off.
    EXPECT_NEAR(static_cast<double>(UnixNsFromNtp(t)), static_cast<double>(c.unixNs), 1.0);
  }
  // The request carries the client's transmit timestamp at offset 40, which a reply must echo as
  // its originate timestamp.
  const QByteArray request = MakeSntpRequest({0x12345678u, 0x9ABCDEF0u});
  ASSERT_EQ(request.size(), 48);
  EXPECT_EQ(static_cast<std::uint8_t>(request[0]), 0x23);  // leap 0, version 4, mode 3
  EXPECT_EQ(request.mid(40), QByteArray::fromHex("123456789abcdef0"));
  // Bytes 1 to 39 must all be zero: only the header byte and the transmit timestamp are set.
  EXPECT_EQ(request.mid(1, 39), QByteArray(39, '\0'));
}

TEST(SntpPacket, WhatAReplyMustBe) {
  const TNtpTimestamp sent{3926988800u, 0xABCD1234u};
  struct Case {
    const char* name;
    std::function<void(QByteArray&)> spoil;
    const char* reason;  // empty: acceptable
  };
  // A leap second announced (leap 1) and extension fields past 48 bytes are accepted; leap 3 means
  // unsynchronised. A stratum-0 reason quotes the kiss code when one is present. Flipping bit 0 of
  // byte 31, the last originate fraction byte, is enough for a mismatch.
  const Case cases[] = {
      {"proper", [](QByteArray&) {}, ""},
      {"leap second announced", [](QByteArray& p) { p[0] = static_cast<char>(1 << 6 | 4 << 3 | 4); }, ""},
      {"longer than 48 bytes (extension fields)", [](QByteArray& p) { p.append(QByteArray(20, 'x')); }, ""},
      {"47 bytes", [](QByteArray& p) { p.chop(1); }, "应答过短（47 字节"},
      {"empty", [](QByteArray& p) { p.clear(); }, "应答过短（0 字节"},
      {"client mode", [](QByteArray& p) { p[0] = static_cast<char>(4 << 3 | 3); }, "不是服务器的应答（模式 3）"},
      {"broadcast mode", [](QByteArray& p) { p[0] = static_cast<char>(4 << 3 | 5); }, "不是服务器的应答（模式 5）"},
      {"version 3", [](QByteArray& p) { p[0] = static_cast<char>(3 << 3 | 4); }, "版本 3"},
      {"stratum 0 with a kiss code", [](QByteArray& p) { p[1] = 0; p.replace(12, 4, "RATE"); }, "层级 0，代码 RATE"},
      {"stratum 0 without one", [](QByteArray& p) { p[1] = 0; p.replace(12, 4, QByteArray(4, '\0')); }, "层级 0）"},
      {"stratum 16", [](QByteArray& p) { p[1] = 16; }, "层级 16"},
      {"clock not synchronised", [](QByteArray& p) { p[0] = static_cast<char>(3 << 6 | 4 << 3 | 4); }, "尚未同步"},
      {"originate not ours", [](QByteArray& p) { p[31] = static_cast<char>(p[31] ^ 1); }, "起始时间戳与请求不符"},
      {"originate zero", [](QByteArray& p) { putTimestamp(p, 24, {}); }, "起始时间戳与请求不符"},
      {"transmit zero", [](QByteArray& p) { putTimestamp(p, 40, {}); }, "发送时间戳为零"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray packet = goodReply(sent);
    c.spoil(packet);
    TSntpReply reply;
    QString reason;
    const bool ok = ParseSntpReply(packet, sent, &reply, &reason);
    EXPECT_EQ(ok, std::string(c.reason).empty());
    // contains with an empty fragment is always true, so for accepted replies the empty reason is
    // checked separately below.
    EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
    if (ok) {
      EXPECT_TRUE(reason.isEmpty());
      // One second after `sent`, fraction 5, as goodReply wrote it.
      EXPECT_EQ(reply.transmit, (TNtpTimestamp{sent.seconds + 1, 5}));
    }
  }
}

// The client sends at t1 and receives at t4 = t1 + 65 ms by its own clock; the server stamps T2 =
// t1 + 30 ms + 10 s and T3 = t1 + 35 ms + 10 s. The NTP formulas give offset ((T2 − t1) + (T3 −
// t4)) / 2 = (10.030 + 9.970) / 2 = 10 s and delay (t4 − t1) − (T3 − T2) = 65 − 5 = 60 ms.
TEST(SntpPacket, ServerTimeIsCorrectedForTheRoundTrip) {
  // Our clock is 10 s behind the server; the request takes 30 ms out, the server holds it 5 ms,
  // the answer takes 30 ms back.
  const std::int64_t t1 = 1718000000LL * kNs;
  const std::int64_t offset = 10 * kNs;
  const std::int64_t ms = 1000000;
  TSntpReply reply;
  reply.receive = NtpFromUnixNs(t1 + 30 * ms + offset);
  reply.transmit = NtpFromUnixNs(t1 + 35 * ms + offset);
  const std::int64_t t4 = t1 + 65 * ms;
  // Server time at t4 is t4 plus the 10 s offset; 2 ns allows for the fraction's rounding.
  EXPECT_NEAR(static_cast<double>(SntpServerTimeNs(reply, t1, t4)), static_cast<double>(t4 + offset), 2.0);
  EXPECT_NEAR(static_cast<double>(SntpRoundTripNs(reply, t1, t4)), static_cast<double>(60 * ms), 2.0);
}

// A server ahead, behind and slow, or one that first sends a forged reply; each must give one
// accepted answer from a single request.
TEST(SntpClient, AGoodServerAndOneThatTakesItsTime) {
  struct Case {
    const char* name;
    SntpTestServer::Behaviour behaviour;
    std::int64_t offsetMs;
    int delayMs;
  };
  const Case cases[] = {
      {"an hour ahead", SntpTestServer::Good, 3600 * 1000, 0},
      {"a minute behind, 300 ms to answer", SntpTestServer::Good, -60 * 1000, 300},
      {"a forged answer before the real one", SntpTestServer::ForgedThenGood, 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SntpTestServer server(c.behaviour, c.offsetMs, c.delayMs);
    const TSntpResult result = QuerySntpServer({QStringLiteral("127.0.0.1"), server.port(), 2000});
    ASSERT_TRUE(result.ok) << result.reason.toStdString();
    EXPECT_TRUE(result.reason.isEmpty());
    // Half the server's own holding time is the most the symmetric correction can be off.
    const double slackNs = (c.delayMs / 4.0 + 50) * 1e6;
    // With delayMs 300 the slack is 300 / 4 + 50 = 125 ms; with no delay it is 50 ms.
    EXPECT_NEAR(static_cast<double>(result.offsetNs), c.offsetMs * 1e6, slackNs);
    EXPECT_NEAR(static_cast<double>(result.serverTimeUnixNs), static_cast<double>(nowNs() + c.offsetMs * 1000000), slackNs);
    // Round trip near half the holding time, e.g. 150 ms for the slow server, within 50 ms either
    // way.
    EXPECT_NEAR(static_cast<double>(result.roundTripNs), c.delayMs / 2.0 * 1e6, 50e6);
    // serverTime() is in local time, the form the command-line tool prints.
    EXPECT_EQ(result.serverTime().timeSpec(), Qt::LocalTime);
    // Exactly one request: the forged answer is dropped while waiting, not answered by asking
    // again.
    EXPECT_EQ(server.requests(), 1);
  }
}

// Each flawed server must give a failure whose reason names the flaw, and only after the full 300
// ms timeout.
TEST(SntpClient, NoAcceptableAnswer) {
  struct Case {
    const char* name;
    SntpTestServer::Behaviour behaviour;
    const char* reason;
  };
  // The first case shows the whole message: a prefix for no acceptable answer, then the parser's
  // reason for the dropped reply.
  const Case cases[] = {
      {"wrong mode", SntpTestServer::WrongMode, "没有可接受的应答：不是服务器的应答（模式 3）"},
      {"wrong version", SntpTestServer::WrongVersion, "版本 3"},
      {"originate mismatch", SntpTestServer::OriginateMismatch, "起始时间戳与请求不符"},
      {"stratum 0", SntpTestServer::Stratum0, "代码 RATE"},
      {"unsynchronised", SntpTestServer::Unsynchronised, "尚未同步"},
      {"zero transmit", SntpTestServer::ZeroTransmit, "发送时间戳为零"},
      {"short packet", SntpTestServer::ShortPacket, "应答过短（40 字节"},
      {"silence", SntpTestServer::Silent, "服务器在 300 毫秒内没有应答"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SntpTestServer server(c.behaviour);
    QElapsedTimer waited;
    waited.start();
    const TSntpResult result = QuerySntpServer({QStringLiteral("127.0.0.1"), server.port(), 300});
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.reason.contains(QString::fromUtf8(c.reason))) << result.reason.toStdString();
    EXPECT_GE(waited.elapsed(), 290);  // a bad answer is dropped; the genuine one may still come
    // The upper bound keeps a 300 ms timeout from turning into retries or a long hang.
    EXPECT_LT(waited.elapsed(), 2000);
  }

  // Nobody at the port, a name that does not resolve, nothing to ask.
  TSntpResult result = QuerySntpServer({QStringLiteral("127.0.0.1"), TListener().port(), 300});
  EXPECT_FALSE(result.ok);
  // A TCP listener has no UDP socket on that port, so the datagram may draw a refusal (a receive
  // error) or nothing (a timeout); either reason passes.
  EXPECT_TRUE(result.reason.contains(QStringLiteral("接收应答失败")) || result.reason.contains(QStringLiteral("没有应答")))
      << result.reason.toStdString();
  // Names under .invalid never resolve, so this fails at lookup and the message quotes the host.
  result = QuerySntpServer({QStringLiteral("no-such-host.invalid"), 123, 300});
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.reason.contains(QStringLiteral("无法解析主机名：no-such-host.invalid"))) << result.reason.toStdString();
  // An empty host must fail with some reason.
  result = QuerySntpServer({QString(), 123, 300});
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.reason.isEmpty());
}

// Runs the command-line sntp tool against a server an hour ahead: success prints one line of local
// time with milliseconds; failures print nothing to stdout, exit 1 for query errors or 2 for
// argument errors, and put the reason on stderr.
TEST(SntpCli, PrintsTheServersLocalTimeOrTheReason) {
  const QString cli = QStringLiteral(BRONDAVOX_CLI_PATH);
  SntpTestServer server(SntpTestServer::Good, 3600 * 1000);
  QByteArray out;
  QByteArray err;
  ASSERT_EQ(bvx::test::runProgram(cli, {QStringLiteral("sntp"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                        QString::number(server.port()), QStringLiteral("--timeout"), QStringLiteral("1000")},
                                  &out, &err),
            0)
      << err.toStdString();
  const QString printed = QString::fromUtf8(out);
  // The output must be exactly one timestamp and a newline, nothing else.
  ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\n$")).match(printed).hasMatch())
      << printed.toStdString();
  const QDateTime shown = QDateTime::fromString(printed.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  EXPECT_NEAR(static_cast<double>(shown.toMSecsSinceEpoch()),
              static_cast<double>(QDateTime::currentMSecsSinceEpoch() + 3600 * 1000), 2000.0);

  struct Case {
    const char* name;
    QStringList args;
    SntpTestServer::Behaviour behaviour;
    int exitCode;
    const char* error;
  };
  // One server serves every case; setBehaviour switches its flaw between runs.
  const QString port = QString::number(server.port());
  // Query failures exit 1 with the host in the message; argument errors exit 2 with a usage or
  // option message, and for them the server behaviour is left Good.
  const Case cases[] = {
      {"stratum 0", {QStringLiteral("127.0.0.1"), QStringLiteral("--port"), port, QStringLiteral("--timeout"), QStringLiteral("300")},
       SntpTestServer::Stratum0, 1, "sntp: 127.0.0.1: 没有可接受的应答：服务器拒绝应答"},
      {"silence", {QStringLiteral("127.0.0.1"), QStringLiteral("--port"), port, QStringLiteral("--timeout"), QStringLiteral("300")},
       SntpTestServer::Silent, 1, "服务器在 300 毫秒内没有应答"},
      {"unknown host", {QStringLiteral("no-such-host.invalid"), QStringLiteral("--timeout"), QStringLiteral("300")},
       SntpTestServer::Good, 1, "无法解析主机名"},
      {"no host", {}, SntpTestServer::Good, 2, "usage: sntp HOST"},
      {"two hosts", {QStringLiteral("a"), QStringLiteral("b")}, SntpTestServer::Good, 2, "usage: sntp HOST"},
      {"port out of range", {QStringLiteral("a"), QStringLiteral("--port"), QStringLiteral("70000")}, SntpTestServer::Good, 2,
       "--port needs a whole number from 1 to 65535"},
      {"timeout not a number", {QStringLiteral("a"), QStringLiteral("--timeout")}, SntpTestServer::Good, 2,
       "--timeout needs a whole number"},
      {"unknown option", {QStringLiteral("a"), QStringLiteral("--set")}, SntpTestServer::Good, 2, "unknown option \"--set\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setBehaviour(c.behaviour);
    EXPECT_EQ(bvx::test::runProgram(cli, QStringList{QStringLiteral("sntp")} + c.args, &out, &err), c.exitCode);
    // stdout must stay empty on every failure: the tool prints only a successful time there.
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.contains(c.error)) << err.toStdString();
  }
}

// Reachability by TCP connect: a listening loopback port passes by address and by localhost, a
// closed one is refused, and malformed host:port text is reported as an invalid address.
TEST(InternetCheck, ConnectsOrSaysWhyNot) {
  TListener listening;
  QString reason;
  EXPECT_TRUE(CheckInternetConnection(QStringLiteral("127.0.0.1:%1").arg(listening.port()), 1000, &reason))
      << reason.toStdString();
  EXPECT_TRUE(CheckInternetConnection(QStringLiteral("localhost:%1").arg(listening.port()), 1000, &reason))
      << reason.toStdString();
  // Closing right after binding leaves a port that nothing listens on, so a connect to it is
  // refused.
  TListener closed;
  closed.close();
  struct Case {
    const char* name;
    QString address;
    const char* reason;
  };
  // A bracketed IPv6 address needs its closing bracket; text without ':port' or with a non-numeric
  // port is invalid.
  const Case cases[] = {
      {"refused", QStringLiteral("127.0.0.1:%1").arg(closed.port()), "无法建立连接"},
      {"unknown host", QStringLiteral("no-such-host.invalid:80"), "无法解析主机名"},
      {"no port", QStringLiteral("127.0.0.1"), "检测地址无效"},
      {"port not a number", QStringLiteral("127.0.0.1:http"), "检测地址无效"},
      {"unclosed bracket", QStringLiteral("[::1:80"), "检测地址无效"},
      {"empty", QString(), "检测地址无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so text left from an earlier case cannot satisfy the check.
    reason.clear();
    EXPECT_FALSE(CheckInternetConnection(c.address, 1000, &reason));
    EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
  }
}

// A fresh store gives the defaults; a stored server list is split on whitespace, and a blank list
// or an unreadable store also gives the defaults.
TEST(NetTimeSettings, DefaultsAndStoredValues) {
  // Clearing the store first keeps the defaults checks independent of earlier runs.
  QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).clear();
  EXPECT_EQ(TimeServersSetting(), DefaultTimeServers());
  EXPECT_EQ(DefaultTimeServers().size(), 5);
  EXPECT_EQ(DefaultTimeServers().first(), QStringLiteral("time.nist.gov"));
  EXPECT_EQ(CheckAddressSetting(), DefaultCheckAddress());
  {
    // Scoped so this QSettings object is destroyed, writing the values out, before the getters
    // read them.
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
    settings.setValue(QStringLiteral("NetTimeServers"), QStringLiteral("  ntp.example.org   127.0.0.1 "));
    settings.setValue(QStringLiteral("NetTimeCheckAddress"), QStringLiteral("[::1]:8080"));
  }
  // Runs of spaces and leading or trailing blanks give no empty entries.
  EXPECT_EQ(TimeServersSetting(), QStringList({QStringLiteral("ntp.example.org"), QStringLiteral("127.0.0.1")}));
  EXPECT_EQ(CheckAddressSetting(), QStringLiteral("[::1]:8080"));
  // A value of only whitespace yields no servers, which counts as unset.
  QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).setValue(QStringLiteral("NetTimeServers"), QStringLiteral(" "));
  EXPECT_EQ(TimeServersSetting(), DefaultTimeServers());
  // A store that cannot be read gives the defaults, and is never opened.
  const QString store = QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).fileName();
  QFile::remove(store);
  // A FIFO in the store's place cannot be read as a file; opening a FIFO for reading blocks until
  // a writer comes, so the test would hang if the getters opened it.
  ASSERT_EQ(::mkfifo(EncodeFileName(store).constData(), 0600), 0);
  EXPECT_EQ(TimeServersSetting(), DefaultTimeServers());
  EXPECT_EQ(CheckAddressSetting(), DefaultCheckAddress());
  // Removing the FIFO leaves no special file behind for later tests.
  QFile::remove(store);
}
