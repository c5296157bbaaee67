/*
 * Sends T-SQL batches to the "dbengine" service through a pooled RPC client and turns the replies
 * into text or rows. Execute uses the generic record codec, while ExecuteRsTracked uses the row
 * codec here, because cells are dynamically typed. Both first assert that the caller may block,
 * then take the client from the pool. An error ends in callFailed, which logs it and removes the
 * client from the pool. The pool override is the only state that calls share and that can change.
 */
#include "servers/micros/dbengine/proto/dbengine.h"

#include <atomic>
#include <cctype>
#include <limits>

#include "log/log.h"
#include "servers/micros/common/settings.h"
#include "utils/blocking.h"

namespace baloot::micros::dbengine::proto {

std::string consulAddr() { return common::RegistryAddress(); }

namespace {

const std::string kService = "dbengine";

// Not owned: a pool set here must outlive the calls that go through it.
std::atomic<common::clientpool*> gPool{nullptr};

// Loads the override once, so the null test and the returned pointer agree even if SetClientPool
// runs in between.
common::clientpool* pool() {
  common::clientpool* p = gPool.load();
  return p ? p : common::GetClientPool();
}

using Packer = common::record_detail::Packer;

// Writes exactly one MessagePack value per cell, chosen by the variant's alternative. Text goes
// out as str and Blob as bin, so unpackCell can tell them apart again.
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
        } else if constexpr (std::is_same_v<T, Unsupported>) {
          // An ext of length 0 is complete with its header, so no body follows.
          pk.pack_ext(0, 0);  // decodes back to Unsupported
        } else {
          pk.pack(v);
        }
      },
      c);
}

Cell unpackCell(const msgpack::object& o) {
  switch (o.type) {
    case msgpack::type::NIL: return std::monostate{};
    case msgpack::type::BOOLEAN: return o.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
      // MessagePack does not record whether a positive integer was signed. Up to
      // 9223372036854775807 it becomes int64; 9223372036854775808 and above stay uint64.
      if (o.via.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(o.via.u64);
      }
      return o.via.u64;
    case msgpack::type::NEGATIVE_INTEGER: return o.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return o.via.f64;
    // Text and bytes are copied out, because the object only points at memory that goes away with
    // the decoded handle or the payload.
    case msgpack::type::STR: return std::string(o.via.str.ptr, o.via.str.size);
    case msgpack::type::BIN: return Blob(o.via.bin.ptr, o.via.bin.ptr + o.via.bin.size);
    default: return Unsupported{};
  }
}

// Nil stands for no rows, and a nil row keeps its place as an empty one: [[1,"a"],nil] gives rows
// of 2 and 0 cells. On false, `rows` may be partly filled.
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
    for (std::uint32_t j = 0; j < r.via.array.size; ++j) rows[i][j] = unpackCell(r.via.array.ptr[j]);
  }
  return true;
}

bool wordChar(std::string_view s, std::size_t i) {
  // The cast is needed because isalnum is undefined for negative values, which a signed char gives
  // for non-ASCII bytes.
  return std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_';
}

// A quote opens a literal unless it is an apostrophe inside a word ("can't");
// the N of N'...' does not count as a word.
bool opensLiteral(std::string_view s, std::size_t i) {
  if (s[i] != '\'') return false;
  if (i == 0 || !wordChar(s, i - 1)) return true;
  // In "can't" the n before the quote follows the word character a, so no literal opens; in
  // "=N'x'" the N follows "=", so one does.
  return (s[i - 1] == 'N' || s[i - 1] == 'n') && (i == 1 || !wordChar(s, i - 2));
}

// The error text with the contents of its quoted literals ('...', N'...')
// replaced: a SQL error may quote the batch, and batches carry passwords and
// device ids. An unclosed literal runs to the end of the text.
std::string withoutLiterals(std::string_view err) {
  std::string out;
  out.reserve(err.size());
  std::size_t i = 0;
  while (i < err.size()) {
    if (!opensLiteral(err, i)) {
      out += err[i++];
      continue;
    }
    out += "'...'";
    // Starts past the opening quote and skips to the closing one: "near 'it''s' x" becomes "near
    // '...' x".
    for (++i; i < err.size(); ++i) {
      if (err[i] != '\'') continue;
      if (i + 1 < err.size() && err[i + 1] == '\'') {  // a doubled quote stays inside
        ++i;
        continue;
      }
      // Steps over the closing quote, or the outer loop could take it for an opening one.
      ++i;
      break;
    }
  }
  return out;
}

// Drops the client that failed and says so; the error text may come from the
// service, so its literals are hidden and the rest escaped.
void callFailed(const std::shared_ptr<common::XClient>& client, const std::string& err) {
  log::Debug("dbengine failed to call: %v", log::Escape(withoutLiterals(err)));
  pool()->RemoveClient(kService, client);
}

}  // namespace

std::string EncodeResponseRs(const ResponseRs& r) {
  msgpack::sbuffer buf;
  Packer pk(buf);
  pk.pack_map(1);
  pk.pack(std::string_view("Data"));
  // The count precedes the elements, so exactly that many values must follow; the same holds for
  // each row.
  pk.pack_array(static_cast<std::uint32_t>(r.Data.size()));
  for (const Row& row : r.Data) {
    pk.pack_array(static_cast<std::uint32_t>(row.size()));
    for (const Cell& c : row) packCell(pk, c);
  }
  return std::string(buf.data(), buf.size());
}

// A nil payload or a map without "Data" succeeds and leaves `r` as it was. If "Data" occurs twice
// the last one wins, since unpackRows clears first.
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
  utils::AssertMayBlock("dbengine Execute");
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

std::vector<Row> ExecuteRs(const std::string& sql) { return std::move(ExecuteRsTracked(sql).rows); }

RsOutcome ExecuteRsTracked(const std::string& sql) {
  utils::AssertMayBlock("dbengine ExecuteRs");
  RsOutcome out;
  std::shared_ptr<common::XClient> client = pool()->GetClient(kService, consulAddr());
  // Delivery keeps its NotSent default here: without a client nothing was sent.
  if (!client) {
    log::Debug("dbengine failed to call: %v", "no client");
    return out;
  }
  std::string reply;
  common::CallOutcome call = client->CallTracked("ExecuteRs", common::EncodeRecord(Request{sql}), &reply);
  // Copied before the error check, so a failed call reports it too.
  out.delivery = call.delivery;
  ResponseRs resp;
  // An undecodable reply counts as a failed call, but the delivery still says what the transport
  // reported.
  if (call.err.empty() && !DecodeResponseRs(reply, resp)) call.err = "msgpack: cannot decode reply of ExecuteRs";
  if (!call.err.empty()) {
    callFailed(client, call.err);
    return out;
  }
  out.ok = true;
  out.rows = std::move(resp.Data);
  return out;
}

// A failing call asks for the pool again to remove its client, so a swap during a call would
// direct that removal at the new pool.
void SetClientPool(common::clientpool* p) { gPool.store(p); }

}  // namespace baloot::micros::dbengine::proto
