// Fixtures of the transaction tests: a scripted "dbengine" that records each
// batch and answers from a script, and the real stand-in on a temporary SQLite
// file. Both are reached through the dbengine client's pool seam, with real
// MessagePack both ways.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include "devplatform/dbengine/engine.h"
#include "devplatform/dbengine/localpool.h"
#include "log/log.h"
#include "servers/micros/dbengine/proto/dbengine.h"
#include "servers/transaction/dboperator.h"
#include "logcapture.h"
#include "support.h"

namespace baloot::transaction::test {

namespace proto = micros::dbengine::proto;

// One scripted answer: rows, JSON text, or a call error.
struct Answer {
  std::vector<proto::Row> rows;
  std::string json = "[]";
  std::string err;
};

// A "dbengine" that records every batch and answers from `answers` (the
// last one repeats). Fire-and-forget writes run inline.
class ScriptedDb {
 public:
  ScriptedDb() {
    auto method = [this](bool rs) {
      return [this, rs](const std::string& payload, std::string* reply, const std::string&) {
        proto::Request req;
        EXPECT_TRUE(micros::common::DecodeRecord(payload, req));
        std::lock_guard<std::mutex> lk(mu);
        batches.push_back(req.Name);
        Answer a = answers.empty() ? Answer{} : answers.front();
        if (answers.size() > 1) answers.pop_front();
        if (!a.err.empty()) return a.err;
        *reply = rs ? proto::EncodeResponseRs(proto::ResponseRs{a.rows})
                    : micros::common::EncodeRecord(proto::Response{a.json});
        return std::string();
      };
    };
    pool.Add("dbengine", {{"Execute", method(false)}, {"ExecuteRs", method(true)}});
    proto::SetClientPool(&pool);
    Run([](Task t) { t(); });
  }
  ~ScriptedDb() {
    proto::SetClientPool(nullptr);
    Run();
  }
  void Rows(std::vector<proto::Row> rows) { answers = {Answer{std::move(rows), "[]", ""}}; }
  void Json(std::string json) { answers = {Answer{{}, std::move(json), ""}}; }
  void Fail() { answers = {Answer{{}, "", "dbengine down"}}; }
  std::string Last() const { return batches.empty() ? "" : batches.back(); }

  std::mutex mu;
  std::deque<Answer> answers;
  std::vector<std::string> batches;
  devplatform::dbengine::LocalPool pool;
};

// The real stand-in on a fresh file. Fire-and-forget writes run inline.
class StandIn {
 public:
  StandIn() {
    std::string err;
    engine = devplatform::dbengine::Engine::Open(dir / "db.sqlite", &err);
    EXPECT_TRUE(engine) << err;
    if (engine) pool.Add("dbengine", engine->Methods());
    proto::SetClientPool(&pool);
    Run([](Task t) { t(); });
  }
  ~StandIn() {
    proto::SetClientPool(nullptr);
    Run();
  }
  std::string path() const { return dir / "db.sqlite"; }

  testsupport::TempDir dir;
  std::shared_ptr<devplatform::dbengine::Engine> engine;
  devplatform::dbengine::LocalPool pool;
};

}  // namespace baloot::transaction::test
