// The envelope of every WebSocket message in both directions, and the reader
// of the JSON records that clients and the platform send.
//
// Thread-safety: plain records and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace baloot::insecureframe::message {

struct BaseMsg {
  std::string Msg;   // message name ("ping", "login", "Frame_Sit", ...)
  std::string Data;  // payload, as a rule the JSON text of the message's record
};

// {"Msg":...,"Data":...}, both keys always, in that order.
std::string Marshal(const BaseMsg& m);

// Reads one frame. Keys match the field names without regard to case,
// unknown keys are ignored, a missing key or null leaves the field empty; a
// frame that is not a JSON object, or either key of a kind other than a
// string, gives none. When both fields come out empty the whole frame
// becomes Data.
std::optional<BaseMsg> Unmarshal(std::string_view frame);

// The value under `key` of `obj`, matched like the Go decoder matches field
// names: the exact key first, else the first key equal without regard to
// case. Null when there is none.
const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key);

// Fills a record that lists its fields with `Fields(V&)` from a JSON object:
// integers from integral numbers (an `int` field only within its range),
// texts from strings, booleans from booleans, lists from arrays, records from
// objects; an `std::optional` field is set when its key holds a value.
// Missing keys and nulls leave a field as it is. False (the record partly
// filled) when the text is not a JSON object or a value has the wrong kind;
// `err` then says why and names the key ("Rooms[1].RoomID" for a nested one).
//
// Besides `v(key, field)`, a record may list `v(key, field, tag)` (a field
// that writers treat specially, read like any other) and `v.Embed(name,
// rec)` (an embedded record whose fields sit at this level).
class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& obj, std::string path = "") : obj_(obj), path_(std::move(path)) {}
  template <class T>
  void operator()(std::string_view key, T& field) {
    if (!err_.empty()) return;
    const nlohmann::json* v = FindKey(obj_, key);
    if (v == nullptr || v->is_null()) return;
    readAny(*v, field, path_ + std::string(key));
  }
  template <class T, class Tag>
  void operator()(std::string_view key, T& field, Tag) {
    (*this)(key, field);
  }
  template <class R>
  void Embed(std::string_view, R& rec) {
    rec.Fields(*this);
  }
  const std::string& err() const { return err_; }

 private:
  template <class T>
  struct isVector : std::false_type {};
  template <class T>
  struct isVector<std::vector<T>> : std::true_type {};
  template <class T>
  struct isOptional : std::false_type {};
  template <class T>
  struct isOptional<std::optional<T>> : std::true_type {};

  template <class T>
  void readAny(const nlohmann::json& v, T& field, const std::string& name) {
    if constexpr (isOptional<T>::value) {
      typename T::value_type inner{};
      readAny(v, inner, name);
      if (err_.empty()) field = std::move(inner);
    } else if constexpr (isVector<T>::value) {
      if (!v.is_array()) return fail(v, name);
      T out;
      out.reserve(v.size());
      for (std::size_t i = 0; i < v.size() && err_.empty(); ++i) {
        typename T::value_type e{};
        if (!v[i].is_null()) readAny(v[i], e, name + "[" + std::to_string(i) + "]");
        out.push_back(std::move(e));
      }
      if (err_.empty()) field = std::move(out);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> ||
                         std::is_same_v<T, bool> || std::is_same_v<T, int>) {
      if (!read(v, field)) fail(v, name);
    } else {
      if (!v.is_object()) return fail(v, name);
      FieldReader inner(v, name + ".");
      field.Fields(inner);
      err_ = inner.err_;
    }
  }
  void fail(const nlohmann::json& v, const std::string& name) {
    err_ = "json: cannot unmarshal " + std::string(v.type_name()) + " into field " + name;
  }
  static bool read(const nlohmann::json& v, std::string& out);
  static bool read(const nlohmann::json& v, std::int64_t& out);
  static bool read(const nlohmann::json& v, int& out);
  static bool read(const nlohmann::json& v, bool& out);
  const nlohmann::json& obj_;
  std::string path_;  // prefix of the keys named in errors
  std::string err_;
};

template <class R>
bool DecodeRecord(std::string_view text, R& record, std::string* err = nullptr) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (err) *err = "json: not an object";
    return false;
  }
  FieldReader r(j);
  record.Fields(r);
  if (err) *err = r.err();
  return r.err().empty();
}

}  // namespace baloot::insecureframe::message
