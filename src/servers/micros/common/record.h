// MessagePack payloads of the platform's RPC services.
//
// A wire record is a plain struct that lists its fields, in declaration
// order, in a `Fields` member template:
//
//   struct Request_Foo {
//     std::int64_t UserID = 0;
//     std::string Name;
//     Base Common;  // an embedded record
//     template <class V> void Fields(V& v) {
//       v("UserID", UserID);
//       v("Name", Name);
//       v.Embed("Base", Common);
//     }
//   };
//
// EncodeRecord writes a map keyed by field name in that order, every field
// present. An embedded record's fields are written at the outer level, unless
// one of its names equals a name already written at that level: then it is
// written as one field named after the embedded type, holding a nested map.
// DecodeRecord reads leniently: nil for a list or record, any integer width,
// str or bin for texts, unknown keys skipped, an embedded record either
// flattened or nested. It never throws; a malformed payload gives false.
//
// Field types: integers, bool, float/double, std::string,
// std::vector<std::uint8_t> (bin), std::vector<T>, std::map<std::string, T>,
// std::optional<T> (nil when empty) and records.
//
// Thread-safe: pure functions.
#pragma once

#include <msgpack.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace baloot::micros::common {

namespace record_detail {

template <typename T, typename = void>
struct is_record : std::false_type {};

struct NullVisitor {
  template <typename F>
  void operator()(const char*, F&) {}
  template <typename R>
  void Embed(const char*, R&) {}
};

template <typename T>
struct is_record<T, std::void_t<decltype(std::declval<T&>().Fields(std::declval<NullVisitor&>()))>>
    : std::true_type {};

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct is_string_map : std::false_type {};
template <typename T, typename C, typename A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

using Packer = msgpack::packer<msgpack::sbuffer>;

// First pass over a record: the keys written at its level and, for each
// embedded record met in traversal order, whether it is flattened.
struct Layout {
  std::set<std::string> names;
  std::vector<bool> flatten;  // traversal order of every Embed, recursively
  std::size_t count = 0;      // entries of the outer map
};

struct LayoutVisitor {
  Layout& out;
  std::set<std::string>& level;  // names written at the current level so far
  template <typename F>
  void operator()(const char* name, F&) {
    level.insert(name);
    ++out.count;
  }
  template <typename R>
  void Embed(const char* typeName, R& rec) {
    // Collect the embedded record's own flattened names first.
    std::set<std::string> inner;
    Layout scratch;
    LayoutVisitor probe{scratch, inner};
    rec.Fields(probe);
    bool clash = false;
    for (const auto& n : inner) {
      if (level.count(n)) {
        clash = true;
        break;
      }
    }
    std::size_t slot = out.flatten.size();
    out.flatten.push_back(!clash);
    if (clash) {
      level.insert(typeName);
      ++out.count;
      // Nested embeds of a nested record are decided when it is written.
      (void)slot;
    } else {
      LayoutVisitor deeper{out, level};
      rec.Fields(deeper);
    }
  }
};

template <typename T>
void packValue(Packer& pk, const T& v);

template <typename R>
void packRecord(Packer& pk, const R& rec);

struct WriteVisitor {
  Packer& pk;
  const Layout& layout;
  std::size_t& nextEmbed;
  template <typename F>
  void operator()(const char* name, F& value) {
    pk.pack(std::string_view(name));
    packValue(pk, value);
  }
  template <typename R>
  void Embed(const char* typeName, R& rec) {
    bool flat = layout.flatten[nextEmbed++];
    if (flat) {
      rec.Fields(*this);
    } else {
      pk.pack(std::string_view(typeName));
      packRecord(pk, rec);
    }
  }
};

template <typename R>
void packRecord(Packer& pk, const R& rec) {
  R& r = const_cast<R&>(rec);  // the visitors only read
  Layout layout;
  std::set<std::string> level;
  LayoutVisitor lv{layout, level};
  r.Fields(lv);
  pk.pack_map(static_cast<std::uint32_t>(layout.count));
  std::size_t next = 0;
  WriteVisitor wv{pk, layout, next};
  r.Fields(wv);
}

template <typename T>
void packValue(Packer& pk, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v) pk.pack_true(); else pk.pack_false();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    pk.pack_int64(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    pk.pack_uint64(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_enum_v<T>) {
    pk.pack_int64(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    pk.pack_double(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    pk.pack_str(static_cast<std::uint32_t>(v.size()));
    pk.pack_str_body(v.data(), static_cast<std::uint32_t>(v.size()));
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    pk.pack_bin(static_cast<std::uint32_t>(v.size()));
    pk.pack_bin_body(reinterpret_cast<const char*>(v.data()), static_cast<std::uint32_t>(v.size()));
  } else if constexpr (is_vector<T>::value) {
    pk.pack_array(static_cast<std::uint32_t>(v.size()));
    for (const auto& e : v) packValue(pk, e);
  } else if constexpr (is_string_map<T>::value) {
    pk.pack_map(static_cast<std::uint32_t>(v.size()));
    for (const auto& [k, e] : v) {
      packValue(pk, k);
      packValue(pk, e);
    }
  } else if constexpr (is_optional<T>::value) {
    if (v) packValue(pk, *v); else pk.pack_nil();
  } else if constexpr (is_record<T>::value) {
    packRecord(pk, v);
  } else {
    static_assert(sizeof(T) == 0, "record: unsupported field type");
  }
}

bool textOf(const msgpack::object& o, std::string& out);

template <typename T>
bool unpackValue(const msgpack::object& o, T& v);

template <typename R>
bool unpackRecord(const msgpack::object& o, R& rec);

struct ReadVisitor {
  std::string_view key;
  const msgpack::object& value;
  bool found = false;
  bool ok = true;
  template <typename F>
  void operator()(const char* name, F& field) {
    if (found || key != name) return;
    found = true;
    ok = unpackValue(value, field);
  }
  template <typename R>
  void Embed(const char* typeName, R& rec) {
    if (found) return;
    if (key == typeName && (value.type == msgpack::type::MAP || value.type == msgpack::type::NIL)) {
      found = true;
      ok = unpackRecord(value, rec);
      return;
    }
    rec.Fields(*this);
  }
};

template <typename R>
bool unpackRecord(const msgpack::object& o, R& rec) {
  if (o.type == msgpack::type::NIL) return true;
  if (o.type != msgpack::type::MAP) return false;
  for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
    const auto& kv = o.via.map.ptr[i];
    std::string key;
    if (!textOf(kv.key, key)) continue;  // a key we cannot name cannot be ours
    ReadVisitor rv{key, kv.val};
    rec.Fields(rv);
    if (!rv.ok) return false;
  }
  return true;
}

template <typename T>
bool unpackValue(const msgpack::object& o, T& v) {
  using msgpack::type::object_type;
  if constexpr (std::is_same_v<T, bool>) {
    if (o.type == msgpack::type::NIL) { v = false; return true; }
    if (o.type != msgpack::type::BOOLEAN) return false;
    v = o.via.boolean;
    return true;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    if (o.type == msgpack::type::NIL) { v = T{}; return true; }
    if (o.type == msgpack::type::POSITIVE_INTEGER) { v = static_cast<T>(o.via.u64); return true; }
    if (o.type == msgpack::type::NEGATIVE_INTEGER) { v = static_cast<T>(o.via.i64); return true; }
    return false;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (o.type == msgpack::type::NIL) { v = 0; return true; }
    if (o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64) { v = static_cast<T>(o.via.f64); return true; }
    if (o.type == msgpack::type::POSITIVE_INTEGER) { v = static_cast<T>(o.via.u64); return true; }
    if (o.type == msgpack::type::NEGATIVE_INTEGER) { v = static_cast<T>(o.via.i64); return true; }
    return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (o.type == msgpack::type::NIL) { v.clear(); return true; }
    return textOf(o, v);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    std::string s;
    if (o.type == msgpack::type::NIL) { v.clear(); return true; }
    if (!textOf(o, s)) return false;
    v.assign(s.begin(), s.end());
    return true;
  } else if constexpr (is_vector<T>::value) {
    v.clear();
    if (o.type == msgpack::type::NIL) return true;
    if (o.type != msgpack::type::ARRAY) return false;
    v.resize(o.via.array.size);
    for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
      if (!unpackValue(o.via.array.ptr[i], v[i])) return false;
    }
    return true;
  } else if constexpr (is_string_map<T>::value) {
    v.clear();
    if (o.type == msgpack::type::NIL) return true;
    if (o.type != msgpack::type::MAP) return false;
    for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
      std::string k;
      if (!textOf(o.via.map.ptr[i].key, k)) return false;
      if (!unpackValue(o.via.map.ptr[i].val, v[k])) return false;
    }
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (o.type == msgpack::type::NIL) { v.reset(); return true; }
    v.emplace();
    return unpackValue(o, *v);
  } else if constexpr (is_record<T>::value) {
    return unpackRecord(o, v);
  } else {
    static_assert(sizeof(T) == 0, "record: unsupported field type");
  }
}

// Unpacks one MessagePack value with limits that keep a hostile payload from
// allocating more than its own size suggests.
bool unpackObject(std::string_view bytes, msgpack::object_handle& out);

}  // namespace record_detail

// MessagePack bytes of `rec`.
template <typename R>
std::string EncodeRecord(const R& rec) {
  msgpack::sbuffer buf;
  record_detail::Packer pk(buf);
  record_detail::packRecord(pk, rec);
  return std::string(buf.data(), buf.size());
}

// Fills `rec` from MessagePack bytes; false when they are not a record of
// fitting shape. Fields absent from the payload keep their values.
template <typename R>
bool DecodeRecord(std::string_view bytes, R& rec) {
  msgpack::object_handle oh;
  if (!record_detail::unpackObject(bytes, oh)) return false;
  return record_detail::unpackRecord(oh.get(), rec);
}

}  // namespace baloot::micros::common
