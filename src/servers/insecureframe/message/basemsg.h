// The envelope of every WebSocket message in both directions, and the reader
// of the JSON records that clients and the platform send.
//
// Thread-safety: plain records and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// integers from integral numbers, texts from strings, booleans from
// booleans; missing keys and nulls leave a field as it is. False (the record
// partly filled) when the text is not a JSON object or a value has the wrong
// kind; `err` then says why.
class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& obj) : obj_(obj) {}
  template <class T>
  void operator()(std::string_view key, T& field) {
    if (!err_.empty()) return;
    const nlohmann::json* v = FindKey(obj_, key);
    if (v == nullptr || v->is_null()) return;
    if (!read(*v, field)) err_ = "json: cannot unmarshal " + std::string(v->type_name()) + " into field " + std::string(key);
  }
  const std::string& err() const { return err_; }

 private:
  static bool read(const nlohmann::json& v, std::string& out);
  static bool read(const nlohmann::json& v, std::int64_t& out);
  static bool read(const nlohmann::json& v, bool& out);
  const nlohmann::json& obj_;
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
