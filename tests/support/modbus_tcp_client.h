#pragma once
// A blocking Modbus TCP client on loopback, for the end-to-end tests' waits and the benchmarks:
// one connection, one read at a time, every wait bounded by the socket's receive time-out. It
// reads only what the tests need (FC 01 to 04); the real clients of the tests are mbpoll and
// pymodbus.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace veltor::test {

struct ModbusReading {
  bool Answered = false;             // a whole answer came
  int Exception = 0;                 // its exception code, 0 for values
  std::vector<std::uint16_t> Values;  // registers, or 0/1 per bit
};

class ModbusTcpClient {
 public:
  ModbusTcpClient() = default;
  ~ModbusTcpClient() { Close(); }
  ModbusTcpClient(const ModbusTcpClient&) = delete;
  ModbusTcpClient& operator=(const ModbusTcpClient&) = delete;

  bool Connect(std::uint16_t port, int timeoutMs = 3000) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // FC 01 to 04: `count` values of `unit` from `address`.
  ModbusReading Read(int unit, int function, int address, int count) {
    ModbusReading reading;
    if (fd_ < 0) return reading;
    ++id_;
    const std::uint8_t request[12] = {static_cast<std::uint8_t>(id_ >> 8), static_cast<std::uint8_t>(id_), 0, 0, 0, 6,
                                      static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(function),
                                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                                      static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    if (::send(fd_, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return reading;
    std::uint8_t header[7];
    if (!ReadExactly(header, sizeof header)) return reading;
    const std::size_t length = static_cast<std::size_t>(header[4] << 8 | header[5]);
    if (length < 2 || length > 254) return reading;
    std::vector<std::uint8_t> pdu(length - 1);
    if (!ReadExactly(pdu.data(), pdu.size())) return reading;
    if ((header[0] << 8 | header[1]) != id_) return reading;
    reading.Answered = true;
    if (pdu[0] & 0x80) {
      reading.Exception = pdu.size() > 1 ? pdu[1] : -1;
      return reading;
    }
    if (pdu.size() < 2) return reading;
    const std::size_t bytes = pdu[1];
    if (pdu.size() < 2 + bytes) return reading;
    if (function == 3 || function == 4) {
      for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        reading.Values.push_back(static_cast<std::uint16_t>(pdu[2 + i] << 8 | pdu[3 + i]));
      }
    } else {
      for (int bit = 0; bit < count && static_cast<std::size_t>(bit / 8) < bytes; ++bit) {
        reading.Values.push_back((pdu[2 + static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1);
      }
    }
    return reading;
  }

 private:
  bool ReadExactly(std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::recv(fd_, buffer + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::uint16_t id_ = 0;
};

}  // namespace veltor::test
