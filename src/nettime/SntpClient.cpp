/*
 * Does the network side of time synchronisation with plain POSIX sockets: name resolution, one
 * SNTP request with the wait for its answer, and a TCP reachability check. Packet layout, reply
 * checks and the time arithmetic come from SntpPacket. This file supplies the timestamps, keeps
 * the deadlines on the monotonic clock and turns each failure into a readable reason. TSocket owns
 * each socket, so every return path closes it.
 */
#include "nettime/SntpClient.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "nettime/SntpPacket.h"

namespace bvx::nettime {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;

std::int64_t clockNs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Owns one file descriptor and closes it on destruction. A negative value means there is nothing
// to close, so a failed socket() result can be wrapped as it is.
class TSocket {
 public:
  explicit TSocket(int fd) : FFd(fd) {}
  ~TSocket() {
    if (FFd >= 0) ::close(FFd);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int fd() const { return FFd; }

 private:
  int FFd;
};

struct TFreeAddresses {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using TAddresses = std::unique_ptr<addrinfo, TFreeAddresses>;

// Resolves to an owned address list of either family. The port is passed as digits, hence
// AI_NUMERICSERV. Blank hosts and ports outside 1..65535 are rejected before any lookup, and
// `reason` is set on every failure.
bool resolve(const QString& host, int port, int socketType, TAddresses* addresses, QString* reason) {
  if (host.trimmed().isEmpty()) {
    *reason = QStringLiteral("没有指定时间服务器");
    return false;
  }
  if (port <= 0 || port > 65535) {
    *reason = QStringLiteral("端口 %1 无效").arg(port);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &list);
  if (result != 0) {
    *reason = result == EAI_NONAME || result == EAI_NODATA
                  ? QStringLiteral("无法解析主机名：%1").arg(host)
                  : QStringLiteral("无法解析主机名：%1（%2）").arg(host, QString::fromLocal8Bit(::gai_strerror(result)));
    return false;
  }
  addresses->reset(list);
  return true;
}

QString systemError(const char* what, int errorNumber) {
  return QStringLiteral("%1：%2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(errorNumber)));
}

// Milliseconds left until `deadlineNs` on the monotonic clock; 0 when it has passed.
int msLeft(std::int64_t deadlineNs) {
  const std::int64_t left = deadlineNs - clockNs(CLOCK_MONOTONIC);
  // Rounds up, so 1 ns left still gives 1 ms and poll is never told 0 while time remains; 2.5 ms
  // left gives 3.
  return left <= 0 ? 0 : static_cast<int>((left + kNsPerMs - 1) / kNsPerMs);
}

}  // namespace

QDateTime TSntpResult::serverTime() const {
  // Integer division drops the sub-millisecond part.
  return QDateTime::fromMSecsSinceEpoch(serverTimeUnixNs / kNsPerMs).toLocalTime();
}

QString SntpTimeText(const QDateTime& localTime) {
  return localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

TSntpResult QuerySntpServer(const TSntpQuery& query) {
  TSntpResult result;
  TAddresses addresses;
  if (!resolve(query.host, query.port, SOCK_DGRAM, &addresses, &result.reason)) return result;

  // The first address we can open a socket to and connect; the others are alternatives for the
  // same server (IPv6 and IPv4).
  int fd = -1;
  int lastError = 0;
  // Stops at the first address that connects. On a datagram socket connect only fixes the peer, so
  // recv then sees only that address's packets. lastError keeps the last failure for the reason.
  for (addrinfo* a = addresses.get(); a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      lastError = errno;
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    result.reason = systemError("无法连接时间服务器", lastError);
    return result;
  }
  const TSocket socket(fd);

  // Measured on the monotonic clock from a wall-clock start, so a clock step meanwhile does not
  // bend the round trip.
  const std::int64_t monoStart = clockNs(CLOCK_MONOTONIC);
  const std::int64_t t1 = clockNs(CLOCK_REALTIME);
  TNtpTimestamp transmit = NtpFromUnixNs(t1);
  // The low 16 bits of the fraction (15 microseconds) are chance, not time.
  transmit.fraction = (transmit.fraction & 0xFFFF0000u) | (QRandomGenerator::system()->generate() & 0xFFFFu);
  // The randomised timestamp, not t1 itself, is both sent and later required back as the reply's
  // originate field.
  const QByteArray request = MakeSntpRequest(transmit);
  if (::send(fd, request.constData(), static_cast<size_t>(request.size()), 0) != request.size()) {
    result.reason = systemError("无法发送请求", errno);
    return result;
  }

  // The deadline counts from just before sending. A negative timeoutMs is clamped to 0, so no poll
  // happens and the time-out reason comes at once.
  const std::int64_t deadline = monoStart + static_cast<std::int64_t>(qMax(0, query.timeoutMs)) * kNsPerMs;
  QString dropped;
  for (;;) {
    const int waitMs = msLeft(deadline);
    pollfd waitFor{fd, POLLIN, 0};
    const int ready = waitMs > 0 ? ::poll(&waitFor, 1, waitMs) : 0;
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed; a poll error other than EINTR also ends the wait.
    if (ready <= 0) break;
    QByteArray packet(512, '\0');
    const ssize_t received = ::recv(fd, packet.data(), static_cast<size_t>(packet.size()), 0);
    // The arrival instant is taken right after recv and before parsing, so the checks do not count
    // toward the round trip.
    const std::int64_t monoArrival = clockNs(CLOCK_MONOTONIC);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A port the server does not listen on comes back as "connection refused".
      result.reason = systemError("接收应答失败", errno);
      return result;
    }
    packet.truncate(static_cast<qsizetype>(received));
    TSntpReply reply;
    // A rejected packet leaves its reason in `dropped`, and the wait goes on until the deadline.
    if (!ParseSntpReply(packet, transmit, &reply, &dropped)) continue;
    // t1 = 1000 ms on the wall clock plus 40 ms of monotonic time gives t4 = 1040 ms, even if the
    // wall clock was stepped meanwhile.
    const std::int64_t t4 = t1 + (monoArrival - monoStart);
    result.ok = true;
    result.serverTimeUnixNs = SntpServerTimeNs(reply, t1, t4);
    result.offsetNs = result.serverTimeUnixNs - t4;
    result.roundTripNs = SntpRoundTripNs(reply, t1, t4);
    return result;
  }
  result.reason = dropped.isEmpty()
                      ? QStringLiteral("服务器在 %1 毫秒内没有应答").arg(query.timeoutMs)
                      : QStringLiteral("没有可接受的应答：") + dropped;
  return result;
}

bool CheckInternetConnection(const QString& address, int timeoutMs, QString* reason) {
  QString why;
  const auto fail = [&](const QString& text) {
    if (reason != nullptr) *reason = text;
    return false;
  };
  // "host:port", or "[v6 address]:port".
  QString host;
  QString portText;
  if (address.startsWith(QLatin1Char('['))) {
    const qsizetype close = address.indexOf(QLatin1Char(']'));
    // Bracketed form: "[::1]:123" yields host "::1" and port text "123"; a missing ']' or no ':'
    // right after it is rejected.
    if (close < 0 || address.mid(close + 1, 1) != QLatin1String(":")) return fail(QStringLiteral("检测地址无效：%1").arg(address));
    host = address.mid(1, close - 1);
    portText = address.mid(close + 2);
  } else {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    // Otherwise the last colon splits host from port, so "host:80" gives "host" and "80". No
    // colon, or only a leading one, is rejected.
    if (colon <= 0) return fail(QStringLiteral("检测地址无效：%1").arg(address));
    host = address.left(colon);
    portText = address.mid(colon + 1);
  }
  bool portOk = false;
  const int port = portText.toInt(&portOk);
  if (!portOk) return fail(QStringLiteral("检测地址无效：%1").arg(address));
  TAddresses addresses;
  if (!resolve(host, port, SOCK_STREAM, &addresses, &why)) return fail(why);

  // One deadline covers all addresses together.
  const std::int64_t deadline = clockNs(CLOCK_MONOTONIC) + static_cast<std::int64_t>(qMax(0, timeoutMs)) * kNsPerMs;
  for (addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    const TSocket socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (socket.fd() < 0) {
      why = systemError("无法建立连接", errno);
      continue;
    }
    if (::connect(socket.fd(), a->ai_addr, a->ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) {
      why = systemError("无法建立连接", errno);
      continue;
    }
    pollfd waitFor{socket.fd(), POLLOUT, 0};
    int ready = -1;
    do {
      ready = ::poll(&waitFor, 1, msLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    // A time-out on one address fails the whole check; the remaining addresses are not tried.
    if (ready <= 0) return fail(QStringLiteral("连接 %1 超时").arg(address));
    // Once the socket turns writable, SO_ERROR holds the outcome of the non-blocking connect. The
    // socket is closed as TSocket leaves scope, on success too.
    int socketError = 0;
    socklen_t length = sizeof socketError;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &socketError, &length);
    if (socketError == 0) return true;
    why = systemError("无法建立连接", socketError);
  }
  return fail(why.isEmpty() ? QStringLiteral("无法建立连接：%1").arg(address) : why);
}

}  // namespace bvx::nettime
