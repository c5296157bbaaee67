// Reading and writing the configuration records (the `Fields(V&)` records of
// rooms.h and config.h) as JSON. Internal to the configuration package.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "servers/games/baloot/config/rooms.h"
#include "servers/insecureframe/message/basemsg.h"

namespace baloot::config::jsonio {

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else {
    return v.empty();
  }
}

// Writes a record's fields into one JSON object in field order; embedded
// records are flattened into it, an empty optional is null.
struct Writer {
  nlohmann::ordered_json& out;
  template <class T>
  void operator()(const char* key, const T& field) {
    put(key, field);
  }
  template <class T>
  void operator()(const char* key, const T& field, OmitEmpty) {
    if (!isEmpty(field)) put(key, field);
  }
  template <class R>
  void Embed(const char*, R& rec) {
    rec.Fields(*this);
  }

 private:
  template <class T>
  void put(const char* key, const T& field) {
    out[key] = field;
  }
  template <class T>
  void put(const char* key, const std::optional<T>& field) {
    if (field) {
      out[key] = *field;
    } else {
      out[key] = nullptr;
    }
  }
};

template <class R>
nlohmann::ordered_json ToJson(const R& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  Writer w{j};
  const_cast<R&>(record).Fields(w);  // the writer only reads
  return j;
}

// Decodes `text` into a fresh record and moves it into `record` only when
// the whole text decoded. `err` says why not: the parser's message with its
// position, or the key whose value has the wrong kind.
template <class R>
bool Decode(std::string_view text, R& record, std::string* err) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    if (err) *err = e.what();
    return false;
  }
  if (!j.is_object()) {
    if (err) *err = std::string("json: cannot unmarshal ") + j.type_name() + " into an object";
    return false;
  }
  R fresh;
  insecureframe::message::FieldReader reader(j);
  fresh.Fields(reader);
  if (!reader.err().empty()) {
    if (err) *err = reader.err();
    return false;
  }
  record = std::move(fresh);
  return true;
}

}  // namespace baloot::config::jsonio
