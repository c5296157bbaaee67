#include "servers/micros/dbengine/proto/dbengine.h"

#include <atomic>
#include <limits>

#include "log/log.h"
#include "servers/micros/common/settings.h"

namespace baloot::micros::dbengine::proto {

std::string consulAddr() { return common::RegistryAddress(); }

namespace {

const std::string kService = "dbengine";

std::atomic<common::clientpool*> gPool{nullptr};

common::clientpool* pool() {
  common::clientpool* p = gPool.load();
  return p ? p : common::GetClientPool();
}

using Packer = common::record_detail::Packer;

void packCell(Packer& pk, const Cell& c) {
  std::visit(
      [&pk](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          pk.pack_nil();
        } else if constexpr (std::is_same_v<T, std::string>) {
          pk.pack_str(static_cast<std::uint32_t>(v.size()));
          pk.pack_str_body(v.data(), static_cast<std::uint32_t>(v.size()));
        } else if constexpr (std::is_same_v<T, Blob>) {
          pk.pack_bin(static_cast<std::uint32_t>(v.size()));
          pk.pack_bin_body(reinterpret_cast<const char*>(v.data()), static_cast<std::uint32_t>(v.size()));
        } else {
          pk.pack(v);
        }
      },
      c);
}

bool unpackCell(const msgpack::object& o, Cell& c) {
  switch (o.type) {
    case msgpack::type::NIL: c = std::monostate{}; return true;
    case msgpack::type::BOOLEAN: c = o.via.boolean; return true;
    case msgpack::type::POSITIVE_INTEGER:
      if (o.via.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        c = static_cast<std::int64_t>(o.via.u64);
      } else {
        c = o.via.u64;
      }
      return true;
    case msgpack::type::NEGATIVE_INTEGER: c = o.via.i64; return true;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: c = o.via.f64; return true;
    case msgpack::type::STR: c = std::string(o.via.str.ptr, o.via.str.size); return true;
    case msgpack::type::BIN: c = Blob(o.via.bin.ptr, o.via.bin.ptr + o.via.bin.size); return true;
    default: return false;
  }
}

bool unpackRows(const msgpack::object& o, std::vector<Row>& rows) {
  rows.clear();
  if (o.type == msgpack::type::NIL) return true;
  if (o.type != msgpack::type::ARRAY) return false;
  rows.resize(o.via.array.size);
  for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
    const msgpack::object& r = o.via.array.ptr[i];
    if (r.type == msgpack::type::NIL) continue;
    if (r.type != msgpack::type::ARRAY) return false;
    rows[i].resize(r.via.array.size);
    for (std::uint32_t j = 0; j < r.via.array.size; ++j) {
      if (!unpackCell(r.via.array.ptr[j], rows[i][j])) return false;
    }
  }
  return true;
}

// Drops the client that failed and says so; the error text may come from the
// service, so it is escaped.
void callFailed(const std::shared_ptr<common::XClient>& client, const std::string& err) {
  log::Debug("dbengine failed to call: %v", log::Escape(err));
  pool()->RemoveClient(kService, client);
}

}  // namespace

std::string EncodeResponseRs(const ResponseRs& r) {
  msgpack::sbuffer buf;
  Packer pk(buf);
  pk.pack_map(1);
  pk.pack(std::string_view("Data"));
  pk.pack_array(static_cast<std::uint32_t>(r.Data.size()));
  for (const Row& row : r.Data) {
    pk.pack_array(static_cast<std::uint32_t>(row.size()));
    for (const Cell& c : row) packCell(pk, c);
  }
  return std::string(buf.data(), buf.size());
}

bool DecodeResponseRs(std::string_view bytes, ResponseRs& r) {
  msgpack::object_handle oh;
  if (!common::record_detail::unpackObject(bytes, oh)) return false;
  const msgpack::object& o = oh.get();
  if (o.type == msgpack::type::NIL) return true;
  if (o.type != msgpack::type::MAP) return false;
  for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
    std::string key;
    if (!common::record_detail::textOf(o.via.map.ptr[i].key, key) || key != "Data") continue;
    if (!unpackRows(o.via.map.ptr[i].val, r.Data)) return false;
  }
  return true;
}

std::string Execute(const std::string& sql) {
  std::shared_ptr<common::XClient> client = pool()->GetClient(kService, consulAddr());
  if (!client) {
    log::Debug("dbengine failed to call: %v", "no client");
    return "";
  }
  Response resp;
  std::string err = common::CallRecord(*client, "Execute", Request{sql}, &resp);
  if (!err.empty()) {
    callFailed(client, err);
    return "";
  }
  return resp.Data;
}

std::vector<Row> ExecuteRs(const std::string& sql) {
  std::shared_ptr<common::XClient> client = pool()->GetClient(kService, consulAddr());
  if (!client) {
    log::Debug("dbengine failed to call: %v", "no client");
    return {};
  }
  std::string reply;
  std::string err = client->Call("ExecuteRs", common::EncodeRecord(Request{sql}), &reply);
  ResponseRs resp;
  if (err.empty() && !DecodeResponseRs(reply, resp)) err = "msgpack: cannot decode reply of ExecuteRs";
  if (!err.empty()) {
    callFailed(client, err);
    return {};
  }
  return std::move(resp.Data);
}

void SetClientPool(common::clientpool* p) { gPool.store(p); }

}  // namespace baloot::micros::dbengine::proto
