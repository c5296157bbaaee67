// The RPC message layout shared with the platform's services.
//
// Every request and reply, in both directions, is one frame: a 16-byte head
// (magic 0x08, version 0, two flag bytes, sequence number, length of the
// rest) followed by four length-prefixed blocks: service path, service
// method, metadata pairs and payload. All integers are big-endian.
//
// A frame is checked before anything is allocated for it: the head alone
// says whether the body may be read (`ParseHead`), and the body's inner
// lengths must add up to exactly the announced length (`DecodeBody`).
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace baloot::micros::common {

constexpr std::uint8_t kMagicNumber = 0x08;
constexpr std::size_t kHeadSize = 16;
// A frame announcing a longer body closes its connection.
constexpr std::uint32_t kMaxMessageLength = 16u << 20;
// Reserved metadata key of an error reply's text.
inline constexpr char kErrorKey[] = "__rpcx_error__";
// Value of the registry's base-path entry.
inline constexpr char kBasePathMarker[] = "rpcx_path";

enum class SerializeType : std::uint8_t { Raw = 0, JSON = 1, ProtoBuffer = 2, MsgPack = 3, Thrift = 4 };

struct Message {
  bool isReply = false;
  bool heartbeat = false;
  bool oneway = false;
  std::uint8_t compress = 0;  // 0 none, 1 gzip; we never compress
  bool isError = false;       // status 1
  SerializeType serialize = SerializeType::MsgPack;
  std::uint64_t seq = 0;
  std::string servicePath;
  std::string serviceMethod;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::string payload;
};

// The whole frame of `m`.
std::string EncodeMessage(const Message& m);

// Checks a frame's head; on success fills the flags and sequence number of
// `m` and `bodyLen`, else returns false with the error text in `err`
// ("wrong magic number: %v", or a length over kMaxMessageLength).
bool ParseHead(const std::uint8_t* head, Message& m, std::uint32_t& bodyLen, std::string& err);

// Fills the blocks of `m` from a body whose head was parsed; false with the
// error text when the inner lengths do not add up to the body's length.
bool DecodeBody(std::string_view body, Message& m, std::string& err);

// Bytes read from a connection, cut into frames. A frame's head is checked
// before room is made for its body, and the room grows only as the body's
// bytes arrive.
class FrameBuffer {
 public:
  // Room for at least one more read; Commit the bytes read into it.
  std::pair<std::uint8_t*, std::size_t> Prepare();
  void Commit(std::size_t n) { end_ += n; }
  // Bytes of a frame not yet complete (0 between frames).
  std::size_t Buffered() const { return end_ - begin_; }
  // 1: `m` holds the next whole frame; 0: more bytes are needed; -1: the
  // stream is broken (`err` says why) and must be closed.
  int Next(Message& m, std::string& err);

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // end of the bytes read
  std::size_t want_ = kHeadSize;  // bytes the current frame needs in all
};

// Head and body together; for tests and tools that hold a whole frame.
bool DecodeMessage(std::string_view frame, Message& m, std::string& err);

// The reply to `req`: type reply, same sequence number, path and method.
Message MakeReply(const Message& req);

// An error reply to `req` carrying `text` under the reserved key.
Message MakeErrorReply(const Message& req, const std::string& text);

// The error text of a reply with status error ("" when it carries none).
std::string ErrorText(const Message& m);

}  // namespace baloot::micros::common
