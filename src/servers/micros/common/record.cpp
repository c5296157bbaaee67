/*
 * Holds the non-template part of record decoding: reading text from a MessagePack value, and
 * unpacking a payload under size limits.
 */
#include "servers/micros/common/record.h"

namespace baloot::micros::common::record_detail {

bool textOf(const msgpack::object& o, std::string& out) {
  if (o.type == msgpack::type::STR) {
    out.assign(o.via.str.ptr, o.via.str.size);
    return true;
  }
  if (o.type == msgpack::type::BIN) {
    out.assign(o.via.bin.ptr, o.via.bin.size);
    return true;
  }
  return false;
}

bool unpackObject(std::string_view bytes, msgpack::object_handle& out) {
  // No container can hold more elements than the payload has bytes.
  const std::size_t n = bytes.size();
  // The last limit caps nesting at 64 levels, which bounds the recursion of the decoders.
  msgpack::unpack_limit limit(n, n, n, n, n, 64);
  try {
    std::size_t off = 0;
    out = msgpack::unpack(bytes.data(), bytes.size(), off, nullptr, nullptr, limit);
    // Bytes left over after the first value make the payload invalid; truncated input throws and
    // ends in the catch below.
    return off == bytes.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace baloot::micros::common::record_detail
