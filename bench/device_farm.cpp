// The device farm's server: one io_context per thread with the devices
// spread over them (so that the threads do not contend for one context),
// one acceptor and one record store per device, and one coroutine per
// accepted connection that cuts lines, feeds them to the device's exchange
// and sends the answer in one write (an upload's records followed by the
// end line).
#include "device_farm.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <thread>

#include "device/device_exchange.h"
#include "device/device_store.h"
#include "device/line_cutter.h"

namespace yot::bench {

namespace {

using asio::ip::tcp;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 16384;
constexpr std::chrono::milliseconds kAcceptRetry{10};

}  // namespace

struct DeviceFarm::Devices {
  struct Device {
    explicit Device(asio::io_context& io) : acceptor(io) {}
    tcp::acceptor acceptor;
    device::DeviceStore store;
  };

  // A deque: the contexts stay in place as it grows.
  std::deque<asio::io_context> contexts;
  std::deque<Device> devices;  // a deque: the devices stay in place as it grows
  std::vector<std::thread> threads;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> failed{0};

  asio::awaitable<void> Accept(Device& device) {
    while (device.acceptor.is_open()) {
      auto [ec, socket] = co_await device.acceptor.async_accept(kNoThrow);
      if (ec) {
        if (ec == asio::error::operation_aborted || !device.acceptor.is_open()) break;
        // Out of descriptors, say: counted, and tried again after a breath.
        ++failed;
        asio::steady_timer breath(device.acceptor.get_executor(), kAcceptRetry);
        co_await breath.async_wait(kNoThrow);
        continue;
      }
      ++accepted;
      const auto executor = socket.get_executor();
      asio::co_spawn(executor, Serve(std::move(socket), device.store), asio::detached);
    }
  }

  // One exchange: reads until the peer closes, answers once when it is due.
  asio::awaitable<void> Serve(tcp::socket socket, device::DeviceStore& store) {
    device::DeviceExchange exchange(store);
    std::string pending;
    std::vector<char> chunk(kReadChunk);
    std::vector<std::string_view> lines;
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
      if (ec) {
        if (ec != asio::error::eof) ++failed;
        break;
      }
      pending.append(chunk.data(), n);
      lines.clear();
      const std::size_t used = device::CutLines(pending, lines);
      std::string answer;
      for (const std::string_view line : lines) {
        const device::LineEffect effect = exchange.OnLine(line);
        const bool due = effect == device::LineEffect::kAnswer ||
                         (effect == device::LineEffect::kCommand && exchange.IsUpload());
        if (!due) continue;
        if (exchange.IsUpload()) {
          for (const std::string& record : store.Records(exchange.Category())) answer += record;
        }
        answer += exchange.AnswerLine();
      }
      pending.erase(0, used);
      if (answer.empty()) continue;
      auto [writeError, written] =
          co_await asio::async_write(socket, asio::buffer(answer), kNoThrow);
      (void)written;
      if (writeError) {
        ++failed;
        break;
      }
      ++answered;
    }
    std::error_code ignored;
    socket.close(ignored);
  }
};

DeviceFarm::DeviceFarm(std::size_t count, unsigned threads)
    : devices_(std::make_unique<Devices>()) {
  const unsigned contexts = threads == 0 ? 1 : threads;
  for (unsigned t = 0; t < contexts; ++t) devices_->contexts.emplace_back(1);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  ports_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    asio::io_context& io = devices_->contexts[i % contexts];
    Devices::Device& device = devices_->devices.emplace_back(io);
    device.acceptor.open(endpoint.protocol());
    device.acceptor.bind(endpoint);
    device.acceptor.listen();
    ports_.push_back(device.acceptor.local_endpoint().port());
    asio::co_spawn(io, devices_->Accept(device), asio::detached);
  }
  for (asio::io_context& io : devices_->contexts)
    devices_->threads.emplace_back([&io] { io.run(); });
}

DeviceFarm::~DeviceFarm() { Stop(); }

FarmCounts DeviceFarm::Counts() const {
  return {devices_->accepted.load(), devices_->answered.load(), devices_->failed.load()};
}

void DeviceFarm::Stop() {
  if (devices_->threads.empty()) return;
  // Whatever is still open goes with the io_context and the acceptors.
  for (asio::io_context& io : devices_->contexts) io.stop();
  for (std::thread& thread : devices_->threads) thread.join();
  devices_->threads.clear();
}

}  // namespace yot::bench
