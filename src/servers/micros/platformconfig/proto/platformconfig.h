// Client of the platform-configuration service "platformconfig": named
// configuration texts (the room lists are published and read here).
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <string>
#include <vector>

namespace baloot::micros::platformconfig::proto {

struct Request {
  std::string Name;
  std::string Value;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("Value", Value);
  }
};

struct Response {
  std::string Data;
  std::vector<std::string> List;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
    v("List", List);
  }
};

// The text stored under `name`; empty when none or when the call failed.
std::string GetConfig(const std::string& name);
// Stores `value` under `name`.
void SetConfig(const std::string& name, const std::string& value);

}  // namespace baloot::micros::platformconfig::proto
