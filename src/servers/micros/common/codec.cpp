/*
 * Turns a Message into one framed byte string and back. EncodeMessage writes the head and the four
 * blocks; on the way in, FrameBuffer collects a stream's bytes, and its Next runs ParseHead, then
 * DecodeBody once the whole frame is there. A reader calls Prepare, reads into the room returned,
 * passes the count to Commit, then calls Next until it stops returning 1.
 */
#include "servers/micros/common/codec.h"

#include <algorithm>

#include "log/gofmt.h"

namespace baloot::micros::common {

namespace {

void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Length first, then the bytes: "ab" becomes 00 00 00 02 61 62.
void putBlock(std::string& out, std::string_view b) {
  putU32(out, static_cast<std::uint32_t>(b.size()));
  out.append(b);
}

std::uint32_t getU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads one length-prefixed block from `rest`, advancing it.
bool takeBlock(std::string_view& rest, std::string_view& block) {
  if (rest.size() < 4) return false;
  std::uint32_t n = getU32(reinterpret_cast<const std::uint8_t*>(rest.data()));
  // Subtracting on the right is sound because size is at least 4 here. Testing 4 + n instead could
  // wrap in 32 bits: n = 0xFFFFFFFE would give 2 and pass.
  if (n > rest.size() - 4) return false;
  block = rest.substr(4, n);
  rest.remove_prefix(4 + n);
  return true;
}

}  // namespace

std::string EncodeMessage(const Message& m) {
  // Built first because the pairs travel as one block, whose length must be known before it is
  // written.
  std::string meta;
  for (const auto& [k, v] : m.metadata) {
    putBlock(meta, k);
    putBlock(meta, v);
  }
  std::string out;
  out.reserve(kHeadSize + 16 + m.servicePath.size() + m.serviceMethod.size() + meta.size() + m.payload.size());
  out.push_back(static_cast<char>(kMagicNumber));
  out.push_back(0);
  // The low two bits hold the status and bits 2 to 4 the compression, so an error reply without
  // other flags is 0x81.
  std::uint8_t flags = (m.isReply ? 0x80 : 0) | (m.heartbeat ? 0x40 : 0) | (m.oneway ? 0x20 : 0) |
                       ((m.compress & 0x07) << 2) | (m.isError ? 1 : 0);
  out.push_back(static_cast<char>(flags));
  out.push_back(static_cast<char>(static_cast<std::uint8_t>(m.serialize) << 4));
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((m.seq >> shift) & 0xff));
  // The 16 here is the four 4-byte block lengths, not the head, which the announced length leaves
  // out. An empty message announces 16 and takes 32 bytes in all.
  std::uint32_t total = static_cast<std::uint32_t>(16 + m.servicePath.size() + m.serviceMethod.size() + meta.size() +
                                                   m.payload.size());
  putU32(out, total);
  putBlock(out, m.servicePath);
  putBlock(out, m.serviceMethod);
  putBlock(out, meta);
  putBlock(out, m.payload);
  return out;
}

// The flags and sequence number are written to m before the length is checked, so m may be changed
// even when this returns false. A body of exactly kMaxMessageLength passes.
bool ParseHead(const std::uint8_t* h, Message& m, std::uint32_t& bodyLen, std::string& err) {
  if (h[0] != kMagicNumber) {
    err = gofmt::Sprintf("wrong magic number: %v", static_cast<unsigned>(h[0]));
    return false;
  }
  m.isReply = (h[2] & 0x80) != 0;
  m.heartbeat = (h[2] & 0x40) != 0;
  m.oneway = (h[2] & 0x20) != 0;
  m.compress = (h[2] >> 2) & 0x07;
  m.isError = (h[2] & 0x03) == 1;
  m.serialize = static_cast<SerializeType>(h[3] >> 4);
  m.seq = 0;
  for (int i = 4; i < 12; ++i) m.seq = (m.seq << 8) | h[i];
  bodyLen = getU32(h + 12);
  if (bodyLen > kMaxMessageLength) {
    err = gofmt::Sprintf("rpc: message too long: %d bytes", bodyLen);
    return false;
  }
  return true;
}

// Works on views and copies into m at the end, so a malformed body leaves m's blocks untouched.
// Leftover bytes after the fourth block are an error, as is a metadata key without a value.
// Repeated keys are kept in order.
bool DecodeBody(std::string_view body, Message& m, std::string& err) {
  std::string_view rest = body, path, method, meta, payload;
  if (!takeBlock(rest, path) || !takeBlock(rest, method) || !takeBlock(rest, meta) || !takeBlock(rest, payload) ||
      !rest.empty()) {
    err = "rpc: malformed message body";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!meta.empty()) {
    std::string_view k, v;
    if (!takeBlock(meta, k) || !takeBlock(meta, v)) {
      err = "rpc: malformed message metadata";
      return false;
    }
    pairs.emplace_back(std::string(k), std::string(v));
  }
  m.servicePath.assign(path);
  m.serviceMethod.assign(method);
  m.metadata = std::move(pairs);
  m.payload.assign(payload);
  return true;
}

bool DecodeMessage(std::string_view frame, Message& m, std::string& err) {
  if (frame.size() < kHeadSize) {
    err = "rpc: short message";
    return false;
  }
  std::uint32_t len = 0;
  if (!ParseHead(reinterpret_cast<const std::uint8_t*>(frame.data()), m, len, err)) return false;
  if (frame.size() - kHeadSize != len) {
    err = "rpc: malformed message body";
    return false;
  }
  return DecodeBody(frame.substr(kHeadSize), m, err);
}

// The returned pointer is good until the next Prepare, which may move or resize the buffer.
std::pair<std::uint8_t*, std::size_t> FrameBuffer::Prepare() {
  constexpr std::size_t kReadSize = 64 * 1024;
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // A huge frame's room is not kept for the small ones that follow.
    if (buf_.size() > 16 * kReadSize) std::vector<std::uint8_t>().swap(buf_);
  }
  std::size_t have = end_ - begin_;
  // Room grows with the bytes that came, never to the length a head
  // announced: a peer that announces 16 MiB and sends nothing holds little.
  std::size_t need = have + kReadSize / 4;
  // Reuse the space of consumed frames before growing. Copying towards the front is fine even when
  // the ranges overlap.
  if (begin_ > 0 && buf_.size() - begin_ < need) {
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
              buf_.begin());
    begin_ = 0;
    end_ = have;
  }
  if (buf_.size() < begin_ + need) buf_.resize(std::max(begin_ + need, kReadSize));
  return {buf_.data() + end_, buf_.size() - end_};
}

// Until the body is complete, the head is parsed again on each call and begin_ stays put. It moves
// past the frame after DecodeBody has copied the blocks into m.
int FrameBuffer::Next(Message& m, std::string& err) {
  std::size_t have = end_ - begin_;
  if (have < kHeadSize) return 0;
  std::uint32_t len = 0;
  if (!ParseHead(buf_.data() + begin_, m, len, err)) return -1;
  want_ = kHeadSize + len;
  if (have < want_) return 0;
  std::string_view body(reinterpret_cast<const char*>(buf_.data() + begin_ + kHeadSize), len);
  if (!DecodeBody(body, m, err)) return -1;
  begin_ += want_;
  want_ = kHeadSize;
  return 1;
}

// Metadata, payload and compression are not copied from the request; they keep their defaults for
// the caller to fill.
Message MakeReply(const Message& req) {
  Message r;
  r.isReply = true;
  r.heartbeat = req.heartbeat;
  r.oneway = req.oneway;
  r.serialize = req.serialize;
  r.seq = req.seq;
  r.servicePath = req.servicePath;
  r.serviceMethod = req.serviceMethod;
  return r;
}

Message MakeErrorReply(const Message& req, const std::string& text) {
  Message r = MakeReply(req);
  r.isError = true;
  r.metadata.emplace_back(kErrorKey, text);
  return r;
}

// Returns the first match and does not look at isError; the caller checks that.
std::string ErrorText(const Message& m) {
  for (const auto& [k, v] : m.metadata) {
    if (k == kErrorKey) return v;
  }
  return "";
}

}  // namespace baloot::micros::common
