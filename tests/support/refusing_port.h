// A port of 127.0.0.1 that refuses connections while the object lives, for
// the tests that need a device that cannot be reached.
#pragma once

#include <asio.hpp>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace yot::test {

// Bound and never listening, without address reuse, so that no other program
// is handed the port meanwhile: a port closed after use may go to the next
// program that asks for one, and a test running beside this one would then
// answer in the unreachable device's place.
class RefusingPort {
 public:
  RefusingPort() : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    // Not handed to the programs a test starts: a child that inherited it
    // would keep the port taken after the test lets it go.
#if defined(_WIN32)
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket_.native_handle())),
                         HANDLE_FLAG_INHERIT, 0);
#else
    fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
    socket_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t Port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

}  // namespace yot::test
