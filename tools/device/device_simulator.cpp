// The simulated device's server: one Asio io_context on one thread, a
// listener, and one coroutine per connection that reads lines, feeds them to
// the exchange and sends the answer, misbehaving as it was told.
#include "device_simulator.h"

#include <algorithm>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "codes/codes.h"
#include "device_exchange.h"
#include "line_cutter.h"

namespace yot::device {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t kReadChunk = 4096;
constexpr char kOverflowByte = 'x';
// Stop waits this long for the connections to wind down before it abandons them.
constexpr std::chrono::seconds kStopGrace{5};
constexpr std::chrono::milliseconds kAcceptRetry{10};

}  // namespace

struct DeviceSimulator::Shared {
  explicit Shared(const DeviceOptions& options)
      : recordBytes(options.recordBytes), onEnded(options.onEnded) {}

  DeviceStore store;
  const bool recordBytes;
  const std::function<void(std::size_t, const ExchangeLog&)> onEnded;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a connection was accepted or ended
  std::deque<ExchangeLog> logs;
  std::size_t ended = 0;
  Misbehaviour standing;
  std::deque<Misbehaviour> queued;

  Misbehaviour NextMisbehaviour() {
    const std::lock_guard lock(mutex);
    if (queued.empty()) return standing;
    Misbehaviour next = std::move(queued.front());
    queued.pop_front();
    return next;
  }

  std::size_t OpenLog() {
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex);
      logs.emplace_back().accepted = std::chrono::system_clock::now();
      index = logs.size() - 1;
    }
    changed.notify_all();
    return index;
  }

  template <typename Change>
  void Update(std::size_t index, Change&& change) {
    const std::lock_guard lock(mutex);
    change(logs[index]);
  }

  // Records how a connection ended; the first reason stands.
  void End(std::size_t index, ExchangeEnd how) {
    {
      const std::lock_guard lock(mutex);
      ExchangeLog& log = logs[index];
      if (log.end != ExchangeEnd::kOpen) return;
      log.end = how;
      log.ended = std::chrono::system_clock::now();
      ++ended;
    }
    changed.notify_all();
  }

  // Hands a finished connection's log to onEnded, its bytes with it.
  void Report(std::size_t index) noexcept {
    if (!onEnded) return;
    try {
      ExchangeLog handed;
      {
        const std::lock_guard lock(mutex);
        ExchangeLog& log = logs[index];
        std::string received = std::exchange(log.received, {});
        std::string sent = std::exchange(log.sent, {});
        handed = log;
        handed.received = std::move(received);
        handed.sent = std::move(sent);
      }
      onEnded(index + 1, handed);
    } catch (...) {
      // A report that fails (out of memory) loses that report only.
    }
  }
};

namespace {

// One accepted connection and its exchange. Lives in its coroutines (each
// holds a shared_ptr) and runs only on the simulator's thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, DeviceSimulator::Shared& shared, std::chrono::milliseconds idle)
      : socket_(std::move(socket)),
        pauseTimer_(socket_.get_executor()),
        watchdog_(socket_.get_executor()),
        shared_(shared),
        exchange_(shared.store),
        idle_(idle),
        misbehaviour_(shared.NextMisbehaviour()),
        log_(shared.OpenLog()) {
    std::sort(misbehaviour_.splitAt.begin(), misbehaviour_.splitAt.end());
    std::error_code ignored;
    // Each piece of a split write must leave as its own segment.
    socket_.set_option(tcp::no_delay(true), ignored);
  }

  // The last coroutine of the connection is done: every byte is logged.
  ~Connection() {
    shared_.End(log_, ExchangeEnd::kStopped);
    shared_.Report(log_);
  }

  void Start() {
    Touch();
    auto self = shared_from_this();
    asio::co_spawn(socket_.get_executor(), self->Serve(), asio::detached);
    asio::co_spawn(socket_.get_executor(), self->Watch(), asio::detached);
  }

  // From Stop, on the simulator's thread.
  void Abandon() { Close(ExchangeEnd::kStopped); }

 private:
  asio::awaitable<void> Serve() {
    auto self = shared_from_this();
    std::string pending;
    std::vector<char> chunk(kReadChunk);
    std::vector<std::string_view> lines;
    while (socket_.is_open()) {
      const auto [ec, got] = co_await socket_.async_read_some(asio::buffer(chunk), kNoThrow);
      const std::size_t n = got;  // a plain variable: lambdas below capture it
      if (ec) {
        Close(ec == asio::error::eof ? ExchangeEnd::kPeerClosed : ExchangeEnd::kPeerFailed);
        break;
      }
      Touch();
      const std::string_view bytes(chunk.data(), n);
      shared_.Update(log_, [&](ExchangeLog& log) {
        log.bytesReceived += n;
        if (shared_.recordBytes) log.received.append(bytes);
      });
      pending.append(bytes);
      lines.clear();
      const std::size_t used = CutLines(pending, lines);
      shared_.Update(log_, [&](ExchangeLog& log) { log.linesReceived += lines.size(); });
      if (!draining_) {
        for (const std::string_view line : lines) {
          co_await OnLine(line);
          if (draining_ || !socket_.is_open()) break;
        }
      }
      pending.erase(0, used);
    }
    Close(ExchangeEnd::kPeerClosed);
  }

  // Closes the connection when nothing has moved for the idle time.
  asio::awaitable<void> Watch() {
    auto self = shared_from_this();
    while (socket_.is_open()) {
      watchdog_.expires_at(deadline_);
      co_await watchdog_.async_wait(kNoThrow);
      if (socket_.is_open() && Clock::now() >= deadline_) Close(ExchangeEnd::kIdleTimeout);
    }
  }

  asio::awaitable<void> OnLine(std::string_view line) {
    switch (exchange_.OnLine(line)) {
      case LineEffect::kIgnored:
        break;
      case LineEffect::kCommand:
        shared_.Update(log_, [&](ExchangeLog& log) {
          log.command = exchange_.Command();
          log.category = exchange_.Category();
        });
        if (exchange_.IsUpload()) {
          co_await Answer();
        } else {
          co_await At(0);
        }
        break;
      case LineEffect::kData: {
        ++progress_;
        shared_.Update(log_, [&](ExchangeLog& log) { ++log.dataLinesReceived; });
        if (misbehaviour_.echoDataLine == progress_ && co_await Send(line)) CountSent(1);
        co_await At(progress_);
        break;
      }
      case LineEffect::kAnswer:
        co_await Answer();
        break;
    }
  }

  // The answer: an upload's records, then the end line or the clear's
  // confirmation, with whatever misbehaviour falls into it.
  asio::awaitable<void> Answer() {
    if (misbehaviour_.answerDelay.count() > 0 && !co_await Pause(misbehaviour_.answerDelay))
      co_return;
    if (exchange_.IsUpload()) {
      if (!co_await At(0)) co_return;
      for (const std::string& record : shared_.store.Records(exchange_.Category())) {
        if (!co_await Send(record)) co_return;
        std::vector<std::string_view> recordLines;
        CutLines(record, recordLines);
        CountSent(recordLines.size());
        progress_ += recordLines.size();
        if (!co_await At(progress_)) co_return;
      }
    }
    if (!co_await At(std::nullopt)) co_return;
    std::string answer = exchange_.AnswerLine();
    answer.append(misbehaviour_.afterEndLine);
    if (!co_await Send(answer)) co_return;
    CountSent(1);
    shared_.Update(log_, [&](ExchangeLog& log) { log.answered = !misbehaviour_.silent; });
    if (misbehaviour_.cutAfterAnswer != Cut::kNone) {
      misbehaviour_.cut = misbehaviour_.cutAfterAnswer;
      misbehaviour_.cutAfter = progress_;
      co_await At(progress_);
    }
  }

  // Carries out the misbehaviour due at a point (or, for nullopt, every one
  // still pending). False when the device sends nothing more.
  asio::awaitable<bool> At(std::optional<std::size_t> point) {
    auto due = [&](std::optional<std::size_t>& at) {
      if (!at || (point && *at != *point)) return false;
      at.reset();
      return true;
    };
    if (due(misbehaviour_.foreignLineAt)) {
      std::string line = misbehaviour_.foreignLine.empty() ? ForeignDataLine(exchange_.Category())
                                                           : misbehaviour_.foreignLine;
      if (!co_await Send(line)) co_return false;
      CountSent(1);
    }
    if (due(misbehaviour_.overflowAt)) {
      co_await Send(std::string(misbehaviour_.overflowBytes, kOverflowByte));
      muted_ = true;
    }
    if (misbehaviour_.cut != Cut::kNone) {
      std::optional<std::size_t> cutAt = misbehaviour_.cutAfter;
      if (due(cutAt)) {
        if (misbehaviour_.cut == Cut::kReset) {
          std::error_code ignored;
          socket_.set_option(asio::socket_base::linger(true, 0), ignored);
          Close(ExchangeEnd::kDeviceReset);
        } else {
          std::error_code ignored;
          socket_.shutdown(tcp::socket::shutdown_send, ignored);
          shared_.End(log_, ExchangeEnd::kDeviceClosed);
          draining_ = true;
        }
        misbehaviour_.cut = Cut::kNone;
        co_return false;
      }
    }
    co_return !muted_ && socket_.is_open();
  }

  // Sends bytes, cut at the split offsets. False when the connection failed
  // or was closed.
  asio::awaitable<bool> Send(std::string_view bytes) {
    if (misbehaviour_.silent || muted_) co_return socket_.is_open();
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const std::size_t at = sentTotal_;
      const bool pieceStart =
          at > 0 && (misbehaviour_.trickle || std::binary_search(misbehaviour_.splitAt.begin(),
                                                                 misbehaviour_.splitAt.end(), at));
      if (pieceStart && !co_await Pause(misbehaviour_.piecePause)) co_return false;
      std::size_t end = misbehaviour_.trickle ? pos + 1 : bytes.size();
      const auto next =
          std::upper_bound(misbehaviour_.splitAt.begin(), misbehaviour_.splitAt.end(), at);
      if (next != misbehaviour_.splitAt.end()) end = std::min(end, pos + (*next - at));
      const std::string_view piece = bytes.substr(pos, end - pos);
      const auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(piece), kNoThrow);
      const std::size_t n = written;  // a plain variable: lambdas below capture it
      if (ec) {
        Close(ExchangeEnd::kPeerFailed);
        co_return false;
      }
      Touch();
      sentTotal_ += n;
      shared_.Update(log_, [&](ExchangeLog& log) {
        log.bytesSent += n;
        if (shared_.recordBytes) log.sent.append(piece);
      });
      pos = end;
    }
    co_return true;
  }

  asio::awaitable<bool> Pause(std::chrono::milliseconds pause) {
    deadline_ = std::max(deadline_, Clock::now() + pause + idle_);
    pauseTimer_.expires_after(pause);
    co_await pauseTimer_.async_wait(kNoThrow);
    co_return socket_.is_open();
  }

  void CountSent(std::size_t lines) {
    if (misbehaviour_.silent || muted_) return;
    shared_.Update(log_, [&](ExchangeLog& log) { log.linesSent += lines; });
  }

  void Touch() { deadline_ = std::max(deadline_, Clock::now() + idle_); }

  void Close(ExchangeEnd how) {
    shared_.End(log_, how);
    std::error_code ignored;
    socket_.close(ignored);
    pauseTimer_.cancel();
    watchdog_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer pauseTimer_;
  asio::steady_timer watchdog_;
  DeviceSimulator::Shared& shared_;
  DeviceExchange exchange_;
  std::chrono::milliseconds idle_;
  Misbehaviour misbehaviour_;
  std::size_t log_;
  Clock::time_point deadline_{};
  std::size_t progress_ = 0;
  std::size_t sentTotal_ = 0;
  bool muted_ = false;     // after an overflow the device sends nothing more
  bool draining_ = false;  // after an orderly cut it only reads until the peer closes
};

}  // namespace

class DeviceSimulator::Server {
 public:
  Server(Shared& shared, const DeviceOptions& options)
      : shared_(shared), idle_(options.idleTimeout), acceptor_(io_) {
    const tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    acceptor_.open(endpoint.protocol());
#ifndef _WIN32
    // A fixed port stays usable while old connections linger in TIME_WAIT.
    // (On Windows the same option would let a second listener take the port.)
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
#endif
    acceptor_.bind(endpoint);
    acceptor_.listen();
    asio::co_spawn(io_, Accept(), asio::detached);
  }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

  void Run() { io_.run(); }

  // Closes the listener and every connection from the simulator's own thread;
  // the io_context then runs out of work.
  void CloseAll() {
    asio::post(io_, [this] {
      std::error_code ignored;
      acceptor_.close(ignored);
      retry_.cancel();
      for (const auto& weak : connections_)
        if (auto connection = weak.lock()) connection->Abandon();
      connections_.clear();
    });
  }

  void ForceStop() { io_.stop(); }

 private:
  asio::awaitable<void> Accept() {
    while (acceptor_.is_open()) {
      auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
      if (ec) {
        if (!acceptor_.is_open()) break;
        // A failed accept (out of descriptors, say) is retried after a breath.
        retry_.expires_after(kAcceptRetry);
        co_await retry_.async_wait(kNoThrow);
        continue;
      }
      std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
      auto connection = std::make_shared<Connection>(std::move(socket), shared_, idle_);
      connections_.push_back(connection);
      connection->Start();
    }
  }

  Shared& shared_;
  std::chrono::milliseconds idle_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer retry_{io_};
  std::vector<std::weak_ptr<Connection>> connections_;
};

DeviceSimulator::DeviceSimulator(const DeviceOptions& options)
    : shared_(std::make_shared<Shared>(options)),
      server_(std::make_unique<Server>(*shared_, options)),
      port_(server_->Port()) {
  // Before the thread serves the first connection.
  for (const auto& [category, lines] : options.records) Seed(category, lines);
  std::promise<void> ran;
  ranOut_ = ran.get_future();
  thread_ = std::thread([server = server_.get(), ran = std::move(ran)]() mutable {
    server->Run();
    ran.set_value();
  });
}

DeviceSimulator::~DeviceSimulator() { Stop(); }

void DeviceSimulator::Stop() {
  if (!thread_.joinable()) return;
  server_->CloseAll();
  // Closed connections finish on their own; one that does not within the
  // grace is abandoned with the io_context rather than hanging the caller.
  if (ranOut_.wait_for(kStopGrace) != std::future_status::ready) server_->ForceStop();
  thread_.join();
  // Every connection is gone with the io_context.
  server_.reset();
  const std::lock_guard lock(shared_->mutex);
  for (ExchangeLog& log : shared_->logs) {
    if (log.end == ExchangeEnd::kOpen) {
      log.end = ExchangeEnd::kStopped;
      log.ended = std::chrono::system_clock::now();
      ++shared_->ended;
    }
  }
}

void DeviceSimulator::SetMisbehaviour(Misbehaviour misbehaviour) {
  const std::lock_guard lock(shared_->mutex);
  shared_->standing = std::move(misbehaviour);
}

void DeviceSimulator::QueueMisbehaviour(Misbehaviour misbehaviour) {
  const std::lock_guard lock(shared_->mutex);
  shared_->queued.push_back(std::move(misbehaviour));
}

std::size_t DeviceSimulator::Seed(int category, std::string_view lines) {
  const std::string_view tag = CategoryTag(category);
  if (tag.empty()) return 0;
  DeviceExchange exchange(shared_->store);
  exchange.OnLine("DWL\t" + std::string(tag) + "\t\r\n");
  std::vector<std::string_view> cut;
  CutLines(lines, cut);
  std::size_t taken = 0;
  for (const std::string_view line : cut)
    if (exchange.OnLine(line) == LineEffect::kData) ++taken;
  exchange.OnLine("END\t" + std::string(tag) + "\t\r\n");
  return taken;
}

std::vector<std::string> DeviceSimulator::Records(int category) const {
  return shared_->store.Records(category);
}

void DeviceSimulator::ClearRecords(int category) { shared_->store.Clear(category); }

std::vector<ExchangeLog> DeviceSimulator::Exchanges() const {
  const std::lock_guard lock(shared_->mutex);
  return {shared_->logs.begin(), shared_->logs.end()};
}

bool DeviceSimulator::WaitForEnded(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->ended >= count; });
}

bool DeviceSimulator::WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->logs.size() >= count; });
}

std::vector<std::string> ListenAddresses(const std::string& host) {
  const auto normal = [](const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
  };
  std::error_code ec;
  const asio::ip::address numeric = asio::ip::make_address(host, ec);
  if (!ec) return {normal(numeric)};
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  const auto results = resolver.resolve(host, "", ec);
  std::vector<std::string> addresses;
  if (ec) return addresses;
  for (const auto& result : results) {
    std::string address = normal(result.endpoint().address());
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

}  // namespace yot::device
