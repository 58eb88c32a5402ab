// A loopback TCP server for the engine tests, on 127.0.0.1 and an ephemeral
// port, run by its own thread: it echoes, sinks, closes or resets every
// connection it accepts, and counts what it received.
#pragma once

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace yot::test {

// Polls cond every few milliseconds until it holds or ms ran out.
template <typename Condition>
bool WaitUntil(Condition cond, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    // The condition is tested before the clock, so it runs at least once even with ms at 0.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One thread runs io_ and with it every completion handler, so the session list needs no lock.
// Calls from test threads that touch sockets are posted to that thread, and the counters are
// atomic because tests read them while it runs.
class LoopbackServer {
 public:
  enum class Mode { Echo, Sink, Close, Reset };

  explicit LoopbackServer(Mode mode = Mode::Echo)
      : mode_(mode),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        work_(asio::make_work_guard(io_)) {
    // The acceptor already listens by now, and the first accept is queued before the thread
    // starts, so a test can connect as soon as the constructor returns.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~LoopbackServer() {
    // Closing the sockets on the server thread cancels the pending operations. Their handlers then
    // end without starting new ones, and run() returns once the work guard is gone too; without
    // the closes, the waiting accept would keep join() blocked.
    asio::post(io_, [this] {
      asio::error_code ignored;
      acceptor_.close(ignored);
      for (auto& session : sessions_) session->socket.close(ignored);
    });
    work_.reset();
    thread_.join();
  }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::size_t Accepted() const { return accepted_; }
  std::size_t BytesReceived() const { return received_; }
  std::size_t PeerCloses() const { return peerCloses_; }

  // Closes every accepted connection from the server's side.
  void CloseAll() {
    // Returns before the sockets are closed. The acceptor stays open, so new connections are still
    // taken.
    asio::post(io_, [this] {
      asio::error_code ignored;
      for (auto& session : sessions_) session->socket.close(ignored);
    });
  }

 private:
  struct Session {
    explicit Session(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(16384);
  };

  void Accept() {
    auto session = std::make_shared<Session>(io_);
    // The handler holds a shared_ptr so that the session outlives the pending accept; it joins
    // sessions_ only once a peer has connected.
    acceptor_.async_accept(session->socket, [this, session](const asio::error_code& ec) {
      if (ec) return;
      ++accepted_;
      sessions_.push_back(session);
      asio::error_code ignored;
      if (mode_ == Mode::Close) {
        session->socket.close(ignored);
      } else if (mode_ == Mode::Reset) {
        // Lingering for zero seconds makes close drop the connection with a reset instead of the
        // orderly end that Mode::Close gives.
        session->socket.set_option(asio::socket_base::linger(true, 0), ignored);
        session->socket.close(ignored);
      } else {
        Read(session);
      }
      // Only one accept is pending at a time, so each success has to start the next.
      Accept();
    });
  }

  // A session whose peer has gone: its socket and buffer go too.
  void Forget(const std::shared_ptr<Session>& session) {
    asio::error_code ignored;
    session->socket.close(ignored);
    auto it = std::find(sessions_.begin(), sessions_.end(), session);
    // This drops the list's reference only; the read handler that called here still holds its own,
    // so the session lives until that handler is done.
    if (it != sessions_.end()) sessions_.erase(it);
  }

  void Read(const std::shared_ptr<Session>& session) {
    session->socket.async_read_some(
        asio::buffer(session->buffer), [this, session](const asio::error_code& ec, std::size_t n) {
          if (ec) {
            // A read cancelled by the server's own close ends with operation_aborted and is not
            // counted as a peer's close.
            if (ec == asio::error::eof || ec == asio::error::connection_reset) ++peerCloses_;
            Forget(session);
            return;
          }
          received_ += n;
          if (mode_ != Mode::Echo) return Read(session);
          // The next read waits for the whole write, because both use the session's one buffer and
          // an earlier read could overwrite bytes not yet sent.
          asio::async_write(session->socket, asio::buffer(session->buffer.data(), n),
                            [this, session](const asio::error_code& e, std::size_t) {
                              if (!e) Read(session);
                            });
        });
  }

  Mode mode_;
  // Declared before the acceptor and the sessions, which are built on it and have to be destroyed
  // first.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::shared_ptr<Session>> sessions_;  // server thread only
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> received_{0};
  std::atomic<std::size_t> peerCloses_{0};
  std::thread thread_;
};

}  // namespace yot::test
