// A stream layer between a WebSocket stream and its socket that lets several
// queued messages leave in one socket write.
//
// The WebSocket stream above frames every message and writes it through
// this layer as it always would. While the owner writes a message it says
// what may wait (`SetHold`): with more messages behind it, every write; else
// the frames of a fragmented message until its last. A write that may wait
// is copied into the layer's buffer and reported done at once; the next one
// that may not, or one that takes the buffer past kFlushBytes, sends
// everything held plus its own bytes in one write. Every byte the WebSocket
// stream writes (frames, pongs, the close frame, the upgrade answer) passes
// here in order, so nothing can overtake or split what is held; the close
// handshake's teardown sends what is held before it shuts the socket. The
// owner may also append whole frames of its own (`Append`) while no write
// is under way below, and has them sent by its next write.
//
// Threads: like the stream below it, one strand at a time. The owner sets
// the hold only on that strand, and only while it writes a message whose
// last frame, or a later message, is sure to follow, so held bytes always
// leave.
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
#include <string_view>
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

  // What the writes that follow may hold back.
  enum class Hold {
    none,     // nothing: each write goes out at once
    message,  // all but a message's last frame (and what came before it)
    all,      // everything: more messages follow
  };
  // Strand only.
  void SetHold(Hold h) { hold_ = h; }
  // Strand only: bytes written to this layer that the socket has not been
  // given yet.
  std::size_t Held() const { return held_.size(); }
  // Writes handed to the stream below (a write of held bytes counts once
  // however many system calls it takes). Any thread.
  std::uint64_t Writes() const { return writes_.load(std::memory_order_relaxed); }

  // Strand only: whether bytes may be appended now. Nothing is being
  // written below, so what is appended goes after every byte written to
  // this layer before it, and before every later one.
  bool CanAppend() const { return !busy_; }
  // Strand only, when CanAppend: holds `head` then `body` as if written
  // under a hold (the caller appends whole frames only, and makes sure a
  // write follows that sends them).
  void Append(std::string_view head, std::string_view body) {
    if (held_.empty()) held_.reserve(kFirstHold);
    held_.append(head).append(body);
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    return next_.async_read_some(b, std::forward<Handler>(h));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          // Every write below goes through WriteOp, which marks it under
          // way, and writes its bytes whole: appended bytes never land
          // inside another's frame.
          const bool wait = hold_ == Hold::all || (hold_ == Hold::message && !lastFrame(buffers));
          WriteOp<std::decay_t<decltype(handler)>>(std::move(handler), *this, buffers, wait);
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
  // One write made while a hold is set or bytes are held: held when it may
  // wait and fits, else sent with all that is held.
  template <class Handler>
  class WriteOp : public boost::beast::async_base<Handler, executor_type> {
   public:
    template <class H, class Buffers>
    WriteOp(H&& h, BufferedWrite& s, const Buffers& b, bool wait)
        : boost::beast::async_base<Handler, executor_type>(std::forward<H>(h), s.get_executor()),
          s_(s),
          n_(boost::asio::buffer_size(b)) {
      // Taken whole even so: the next write starts with a frame's header.
      if (!wait && s_.held_.empty()) {
        s_.counted();
        s_.busy_ = true;
        boost::asio::async_write(s_.next_, b, std::move(*this));
        return;
      }
      // Frames are at most a few KiB: a copy costs far less than a write.
      if (s_.held_.empty()) s_.held_.reserve(kFirstHold);
      const std::size_t at = s_.held_.size();
      s_.held_.resize(at + n_);
      boost::asio::buffer_copy(boost::asio::buffer(s_.held_.data() + at, n_), b);
      if (wait && s_.held_.size() <= kFlushBytes) {
        this->complete(false, boost::beast::error_code(), n_);  // posted, never inline
        return;
      }
      s_.counted();
      s_.busy_ = true;
      boost::asio::async_write(s_.next_, boost::asio::buffer(s_.held_), std::move(*this));
    }

    void operator()(boost::beast::error_code ec, std::size_t) {
      s_.busy_ = false;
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
      s_.busy_ = true;  // the socket closes after: nothing more is appended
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

  // Whether `b` opens with the header of a data message's final frame (FIN
  // set, not a control opcode). While a hold is set every write is taken
  // whole, so each one Beast makes starts with a frame's header (only the
  // rest of a write begun before may not; a wrong guess then only sends it
  // sooner, or later with the message's last frame, never out of order).
  template <class Buffers>
  static bool lastFrame(const Buffers& b) {
    for (auto it = boost::asio::buffer_sequence_begin(b); it != boost::asio::buffer_sequence_end(b); ++it) {
      const boost::asio::const_buffer part(*it);
      if (part.size() == 0) continue;
      const auto first = *static_cast<const unsigned char*>(part.data());
      return (first & 0x80) != 0 && (first & 0x0f) < 0x8;
    }
    return true;
  }

  void counted() { writes_.store(writes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  Stream next_;
  std::string held_;       // bytes taken but not yet given to next_
  Hold hold_ = Hold::none;
  bool busy_ = false;  // a write below is under way
  std::atomic<std::uint64_t> writes_{0};  // written on the strand only
};

}  // namespace baloot::network
