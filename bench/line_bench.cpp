// Bytes per second through the telnet far end, both ways, and the time one
// key takes from a caller to the BBS and back, over the loopback interface.
// The BBS side is the line procedures on the built-in driver (the UART and its
// interrupt), the caller a plain TCP client in a thread of its own.
//
//   line_bench [megabytes, default 8] [echo samples, default 2000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tarn/line/driver/serial_driver.h"
#include "tarn/line/serial_port.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/telnet_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool ReadExactly(int fd, size_t count) {
  std::vector<char> buffer(65536);
  while (count > 0) {
    const ssize_t n = ::recv(fd, buffer.data(), std::min(count, buffer.size()), 0);
    if (n <= 0) return false;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The line, answered: the caller's fd.
int OpenLineWithACaller(pc::SerialPeer& peer) {
  pc::ResetPc();
  ResetSerialDriver();
  if (!pc::ListenTelnetPeer(peer, "127.0.0.1:0")) {
    std::fprintf(stderr, "line_bench: %s\n", peer.Error.c_str());
    std::exit(1);
  }
  pc::AttachUart(0x3F8, 4, &peer);
  Shared.Line = LineData{};
  Shared.Line.Channel = 1;
  Shared.Line.UartBase = 0x3F8;
  InstallSerialDriver(1, 0x3F8, 4, 0);
  // As OpenLine does: the far end hands the UART a byte only while the buffer has room.
  pc::SetUartReceiveRoom(0x3F8, ReceiveBufferHasRoom);
  SendText("ATE0S0=1\r");
  const int fd = Connect(peer.Telnet.Port);
  // Answered at the first ring; the caller reads the offers.
  for (int i = 0; i < 5000 && !peer.Carrier; ++i) pc::PcSleepMilliseconds(1);
  if (fd < 0 || !peer.Carrier || !ReadExactly(fd, 18)) {
    std::fprintf(stderr, "line_bench: the call did not come up\n");
    std::exit(1);
  }
  while (CharWaiting() != 0) ReceiveChar();  // the modem's results
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
  const size_t total = megabytes << 20;
  pc::SerialPeer peer;
  const int fd = OpenLineWithACaller(peer);

  // The BBS sends: SendText in 4 KiB pieces, the caller reads all.
  {
    std::atomic<bool> read_all{false};
    std::thread caller([&] { read_all = ReadExactly(fd, total); });
    const std::string piece(4096, 'x');
    const auto start = Clock::now();
    for (size_t sent = 0; sent < total; sent += piece.size()) SendText(piece);
    while (!peer.Outgoing.empty()) pc::PcSleepMilliseconds(0);
    caller.join();
    const double s = Seconds(Clock::now() - start);
    std::printf("to the caller:   %6.2f MB/s (%zu MiB in %.2f s, %llu dropped)\n", total / s / 1e6,
                megabytes, s, static_cast<unsigned long long>(peer.DroppedOutgoing));
    if (!read_all) std::printf("  the caller did not get it all\n");
  }

  // The caller sends as fast as the host takes it: the BBS reads through the
  // UART's interrupt; the far end waits while the receive buffer is full and
  // TCP holds the caller, so every byte is read (the buffer's own rule would
  // drop and count what came while 1151 bytes wait).
  {
    const std::string piece(65536, 'y');
    std::thread caller([&] {
      for (size_t sent = 0; sent < total;) {
        const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), total - sent), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    });
    const auto start = Clock::now();
    size_t got = 0;
    while (got + SerialDriver().DroppedBytes < total) {
      if (CharWaiting() != 0) {
        ReceiveChar();
        ++got;
      }
    }
    const double s = Seconds(Clock::now() - start);
    caller.join();
    std::printf(
        "from the caller: %6.2f MB/s read by the BBS (%zu bytes of %zu MiB sent, in %.2f s; %u "
        "dropped "
        "by the full receive buffer)\n",
        got / s / 1e6, got, megabytes, s, SerialDriver().DroppedBytes);
  }

  // One key and its echo, with the BBS polling without a pause, and as the
  // example does, sleeping a millisecond when nothing waits.
  for (const int pause : {0, 1}) {
    std::atomic<bool> done{false};
    std::vector<double> microseconds;
    std::thread caller([&] {
      char c = 'k';
      for (int i = 0; i < samples; ++i) {
        const auto start = Clock::now();
        if (::send(fd, &c, 1, 0) != 1 || !ReadExactly(fd, 1)) break;
        microseconds.push_back(Seconds(Clock::now() - start) * 1e6);
        ::usleep(200);
      }
      done = true;
    });
    while (!done) {
      if (CharWaiting() != 0) {
        SendText(std::string(1, static_cast<char>(ReceiveChar())));
      } else {
        pc::PcSleepMilliseconds(pause);
      }
    }
    caller.join();
    std::sort(microseconds.begin(), microseconds.end());
    if (microseconds.empty()) continue;
    std::printf("echo of one key, %s: median %.0f us, 99th percentile %.0f us (%zu keys)\n",
                pause == 0 ? "polling without a pause" : "polling with 1 ms sleeps",
                microseconds[microseconds.size() / 2], microseconds[microseconds.size() * 99 / 100],
                microseconds.size());
  }
  ::close(fd);
  CloseLine();
  pc::ClosePeer(peer);
  return 0;
}
