/*
 * Answers SNTP requests over UDP on loopback for client tests. The constructor binds a port the
 * kernel picks and starts a thread that polls the socket. Each request of at least 48 bytes is
 * counted and answered under the current behaviour, which a test may change at any time. A reply
 * copies the client's transmit time stamp into the originate field and stamps the receive and
 * transmit times from the system clock plus the configured offset, with the configured delay split
 * around the receive stamp. The destructor stops the loop, joins the thread and only then closes
 * the socket.
 */
#pragma once
// A small SNTP server of the tests' own on 127.0.0.1, answering each request the way a test asks:
// properly, or with one of the faults a client must refuse. Header only; its thread answers until
// the object goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace bvx::test {

class SntpTestServer {
 public:
  // Every value except Good, Silent and ForgedThenGood spoils one aspect of an otherwise proper
  // reply; Silent still counts the request but sends nothing back.
  enum Behaviour {
    Good,
    WrongMode,
    WrongVersion,
    OriginateMismatch,
    Stratum0,
    Unsynchronised,
    ZeroTransmit,
    ShortPacket,
    Silent,
    ForgedThenGood,  // an answer with a wrong originate time stamp first, the proper one after it
  };

  // `offsetMs`: how far the server's clock is ahead of ours; `delayMs`: how long it takes to answer
  // (half before its receive time stamp, half after).
  explicit SntpTestServer(Behaviour behaviour = Good, std::int64_t offsetMs = 0, int delayMs = 0)
      : FBehaviour(behaviour), FOffsetMs(offsetMs), FDelayMs(delayMs) {
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into the same
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // On any failure no thread starts and port() stays 0, which a test can check before using
      // the server.
      return;
    }
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { serve(); });
  }
  ~SntpTestServer() {
    // serve() sees the flag within one 20 ms poll; the socket is closed only after the join, so
    // the thread never polls a closed descriptor.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FFd >= 0) ::close(FFd);
  }
  SntpTestServer(const SntpTestServer&) = delete;
  SntpTestServer& operator=(const SntpTestServer&) = delete;

  int port() const { return FPort; }
  int requests() const { return FRequests; }
  void setBehaviour(Behaviour behaviour) { FBehaviour = behaviour; }

 private:
  static std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  static void putTimestamp(unsigned char* at, std::int64_t unixNs) {
    // Big-endian NTP layout: whole seconds in the first four bytes, the rest of the second as a
    // fraction of 2^32 in the last four. E.g. half a second gives (500000000 << 32) / 1000000000 =
    // 0x80000000.
    const std::uint64_t seconds = static_cast<std::uint64_t>(unixNs / 1000000000 + 2208988800LL);
    const std::uint64_t fraction = (static_cast<std::uint64_t>(unixNs % 1000000000) << 32) / 1000000000;
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(seconds >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) at[4 + i] = static_cast<unsigned char>(fraction >> (24 - 8 * i));
  }

  void serve() {
    while (!FStop) {
      pollfd waitFor{FFd, POLLIN, 0};
      if (::poll(&waitFor, 1, 20) <= 0) continue;
      unsigned char request[512];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(FFd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // Shorter datagrams are neither counted nor answered, because the reply copies the request's
      // bytes 40 to 47.
      if (got < 48) continue;
      ++FRequests;
      const Behaviour behaviour = FBehaviour;
      if (behaviour == Silent) continue;
      // One request gets two datagrams, so a client that takes the first reply it reads takes the
      // forged one.
      if (behaviour == ForgedThenGood) {
        answer(request, from, fromLength, OriginateMismatch);
        answer(request, from, fromLength, Good);
        continue;
      }
      answer(request, from, fromLength, behaviour);
    }
  }

  void answer(const unsigned char* request, const sockaddr_in& from, socklen_t fromLength, Behaviour behaviour) {
    {
      // E.g. delayMs 101 sleeps 50 ms, stamps the receive time, then sleeps 51 ms before the
      // transmit stamp.
      std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs / 2));
      const std::int64_t received = nowNs() + FOffsetMs * 1000000;
      std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs - FDelayMs / 2));
      unsigned char reply[48] = {};
      // The version echoes bits 3 to 5 of the request's first byte: a request byte 0x23 gives
      // version 4, and a Good reply byte 0x24 (leap 0, version 4, mode 4).
      const int version = behaviour == WrongVersion ? 3 : (request[0] >> 3) & 7;
      const int mode = behaviour == WrongMode ? 3 : 4;
      const int leap = behaviour == Unsynchronised ? 3 : 0;
      reply[0] = static_cast<unsigned char>(leap << 6 | version << 3 | mode);
      reply[1] = behaviour == Stratum0 ? 0 : 2;
      std::memcpy(reply + 12, behaviour == Stratum0 ? "RATE" : "GPS\0", 4);
      std::memcpy(reply + 24, request + 40, 8);  // originate := the client's transmit
      // Byte 27 is the last byte of the originate seconds, so flipping its low bit puts the echo
      // one second away from the client's stamp.
      if (behaviour == OriginateMismatch) reply[27] ^= 1;
      putTimestamp(reply + 32, received);
      if (behaviour != ZeroTransmit) putTimestamp(reply + 40, nowNs() + FOffsetMs * 1000000);
      const size_t length = behaviour == ShortPacket ? 40 : sizeof reply;
      ::sendto(FFd, reply, length, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
  }

  // Atomic because setBehaviour runs on the test's thread while serve() reads the value once per
  // request.
  std::atomic<Behaviour> FBehaviour;
  std::int64_t FOffsetMs;
  int FDelayMs;
  int FFd = -1;
  int FPort = 0;
  std::atomic<int> FRequests{0};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace bvx::test
