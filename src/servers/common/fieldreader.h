// The one reader of JSON into records: client messages, the platform
// channel, settings files and the database's JSON rows all fill their
// records through it. It lives this low so that the database layer can use
// it too; the message package names it `message::FieldReader`.
//
// Thread-safety: a reader belongs to one call; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace baloot::common {

// How keys are matched and failures worded. The defaults are the Go
// decoder's key matching.
struct ReadRules {
  // Keys must equal the field names exactly (records whose keys are fixed
  // as written, the table's actions).
  bool exactKeys = false;
  // Failures name the field's type too ("... into field RetCode of type
  // int64"), as the database rows' failures are logged.
  bool typeInErrors = false;
};

// The value under `key` of `obj`, matched like the Go decoder matches field
// names: the exact key first, else the first key equal without regard to
// case (with `exactOnly`, the exact key only). Null when there is none.
const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key, bool exactOnly = false);

// Fills a record that lists its fields with `Fields(V&)` from a JSON object:
// integers from integral numbers (an `int` field only within its range),
// floating fields from any number, texts from strings, booleans from
// booleans, lists from arrays, records from objects; an `std::optional`
// field is set when its key holds a value. Missing keys and nulls leave a
// field as it is. False (the record partly filled) when the text is not a
// JSON object or a value has the wrong kind; `err` then says why and names
// the key ("Rooms[1].RoomID" for a nested one).
//
// Besides `v(key, field)`, a record may list `v(key, field, tag)` (a field
// that writers treat specially, read like any other) and `v.Embed(name,
// rec)` (an embedded record whose fields sit at this level).
class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& obj, std::string path = "", ReadRules rules = {})
      : obj_(obj), path_(std::move(path)), rules_(rules) {}
  template <class T>
  void operator()(std::string_view key, T& field) {
    if (!err_.empty()) return;
    const nlohmann::json* v = FindKey(obj_, key, rules_.exactKeys);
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
  // Empty, or why the record could not be read.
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
      if (!v.is_array()) return fail(v, name, "");
      T out;
      out.reserve(v.size());
      for (std::size_t i = 0; i < v.size() && err_.empty(); ++i) {
        typename T::value_type e{};
        if (!v[i].is_null()) readAny(v[i], e, name + "[" + std::to_string(i) + "]");
        out.push_back(std::move(e));
      }
      if (err_.empty()) field = std::move(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!read(v, field)) fail(v, name, "string");
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      if (!read(v, field)) fail(v, name, "int64");
    } else if constexpr (std::is_same_v<T, int>) {
      if (!read(v, field)) fail(v, name, "int");
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!read(v, field)) fail(v, name, "bool");
    } else if constexpr (std::is_same_v<T, double>) {
      if (!read(v, field)) fail(v, name, "float64");
    } else {
      if (!v.is_object()) return fail(v, name, "");
      FieldReader inner(v, name + ".", rules_);
      field.Fields(inner);
      err_ = inner.err_;
    }
  }
  // `type` is the Go name of the field's type; empty for lists and records.
  void fail(const nlohmann::json& v, const std::string& name, std::string_view type);
  static bool read(const nlohmann::json& v, std::string& out);
  static bool read(const nlohmann::json& v, std::int64_t& out);
  static bool read(const nlohmann::json& v, int& out);
  static bool read(const nlohmann::json& v, bool& out);
  static bool read(const nlohmann::json& v, double& out);
  const nlohmann::json& obj_;
  std::string path_;  // prefix of the keys named in errors
  ReadRules rules_;
  std::string err_;  // the first failure; reading stops there
};

// Reads `text` as one JSON object into `record`; false when it is no object
// or a field cannot be read, with `err` saying why.
template <class R>
bool DecodeRecord(std::string_view text, R& record, std::string* err = nullptr, ReadRules rules = {}) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (err) *err = "json: not an object";
    return false;
  }
  FieldReader r(j, "", rules);
  record.Fields(r);
  if (err) *err = r.err();
  return r.err().empty();
}

}  // namespace baloot::common
