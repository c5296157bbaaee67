// A stream layer between a WebSocket stream and its socket that lets several
// queued messages leave in one socket write.
//
// The WebSocket stream above frames every message and writes it through
// this layer as it always would. While the owner has said that more
// messages follow (`Cork(true)`), a write is copied into the layer's buffer
// and reported done at once; the next write made uncorked, or one that
// takes the buffer past kFlushBytes, sends everything held plus its own
// bytes in one write. Every byte the WebSocket stream writes (frames, pongs,
// the close frame, the upgrade answer) passes here in order, so nothing can
// overtake or split what is held; the close handshake's teardown sends what
// is held before it shuts the socket.
//
// Threads: like the stream below it, one strand at a time. The owner sets
// the cork only on that strand, and only while it has a later message to
// write uncorked, so that held bytes always leave.
#pragma once

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/async_base.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace baloot::network {

template <class Stream>
class BufferedWrite {
 public:
  using executor_type = typename Stream::executor_type;
  using next_layer_type = Stream;

  // Past this many held bytes a corked write goes out too: the buffer stays
  // small, and a peer that does not read still stops the writer.
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  // Room taken when holding starts: a few messages fit without regrowing.
  static constexpr std::size_t kFirstHold = 8 * 1024;

  template <class... Args>
  explicit BufferedWrite(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Stream& next_layer() noexcept { return next_; }
  const Stream& next_layer() const noexcept { return next_; }

  // Strand only: whether the writes that follow may be held.
  void Cork(bool on) { corked_ = on; }
  // Strand only: bytes written to this layer that the socket has not been
  // given yet.
  std::size_t Held() const { return held_.size(); }
  // Writes handed to the stream below (a write of held bytes counts once
  // however many system calls it takes). Any thread.
  std::uint64_t Writes() const { return writes_.load(std::memory_order_relaxed); }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    return next_.async_read_some(b, std::forward<Handler>(h));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (!corked_ && held_.empty()) {
            counted();
            next_.async_write_some(buffers, std::move(handler));
            return;
          }
          WriteOp<std::decay_t<decltype(handler)>>(std::move(handler), *this, buffers);
        },
        h, b);
  }

  // The close handshake's end: what is held goes first.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, BufferedWrite& s, Handler&& h) {
    using boost::beast::websocket::async_teardown;
    if (s.held_.empty()) {
      async_teardown(role, s.next_, std::forward<Handler>(h));
      return;
    }
    TeardownOp<std::decay_t<Handler>>(std::forward<Handler>(h), s, role);
  }

  friend void teardown(boost::beast::role_type role, BufferedWrite& s, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    if (!s.held_.empty()) {
      s.counted();
      boost::asio::write(s.next_, boost::asio::buffer(s.held_), ec);
      s.held_ = std::string();
    }
    teardown(role, s.next_, ec);
  }

 private:
  // One write made while bytes are held or the cork is on: held when it
  // fits, else sent with all that is held.
  template <class Handler>
  class WriteOp : public boost::beast::async_base<Handler, executor_type> {
   public:
    template <class H, class Buffers>
    WriteOp(H&& h, BufferedWrite& s, const Buffers& b)
        : boost::beast::async_base<Handler, executor_type>(std::forward<H>(h), s.get_executor()),
          s_(s),
          n_(boost::asio::buffer_size(b)) {
      // Frames are at most a few KiB: a copy costs far less than a write.
      if (s_.held_.empty()) s_.held_.reserve(kFirstHold);
      const std::size_t at = s_.held_.size();
      s_.held_.resize(at + n_);
      boost::asio::buffer_copy(boost::asio::buffer(s_.held_.data() + at, n_), b);
      if (s_.corked_ && s_.held_.size() <= kFlushBytes) {
        this->complete(false, boost::beast::error_code(), n_);  // posted, never inline
        return;
      }
      s_.counted();
      boost::asio::async_write(s_.next_, boost::asio::buffer(s_.held_), std::move(*this));
    }

    void operator()(boost::beast::error_code ec, std::size_t) {
      s_.held_ = std::string();  // an idle connection keeps no buffer
      this->complete_now(ec, ec ? 0 : n_);
    }

   private:
    BufferedWrite& s_;
    std::size_t n_;  // the caller's bytes
  };

  template <class Handler>
  class TeardownOp : public boost::beast::async_base<Handler, executor_type> {
   public:
    template <class H>
    TeardownOp(H&& h, BufferedWrite& s, boost::beast::role_type role)
        : boost::beast::async_base<Handler, executor_type>(std::forward<H>(h), s.get_executor()), s_(s), role_(role) {
      s_.counted();
      boost::asio::async_write(s_.next_, boost::asio::buffer(s_.held_), std::move(*this));
    }

    void operator()(boost::beast::error_code ec, std::size_t = 0) {
      if (!sent_) {
        sent_ = true;
        s_.held_ = std::string();
        // The socket closes either way; a failed send ends nothing sooner.
        using boost::beast::websocket::async_teardown;
        async_teardown(role_, s_.next_, std::move(*this));
        return;
      }
      this->complete_now(ec);
    }

   private:
    BufferedWrite& s_;
    boost::beast::role_type role_;
    bool sent_ = false;
  };

  void counted() { writes_.store(writes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  Stream next_;
  std::string held_;       // bytes taken but not yet given to next_
  bool corked_ = false;
  std::atomic<std::uint64_t> writes_{0};  // written on the strand only
};

}  // namespace baloot::network
