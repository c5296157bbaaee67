#include "devplatform/dbengine/engine.h"

#include <gtest/gtest.h>

#include "servers/micros/dbengine/proto/dbengine.h"
#include "support.h"

namespace baloot::devplatform::dbengine {
namespace {

namespace proto = micros::dbengine::proto;

std::string call(Engine& e, const std::string& method, const std::string& batch, std::string* reply) {
  auto methods = e.Methods();
  return methods.at(method)(micros::common::EncodeRecord(proto::Request{batch}), reply, "127.0.0.1:1");
}

TEST(Engine, RefusesWhatItCannotRun) {
  testsupport::TempDir dir;
  std::string err;
  auto e = Engine::Open(dir / "db.sqlite", &err);
  ASSERT_TRUE(e) << err;
  // Each pair is a batch and a fragment its error must contain. The last one passes an input
  // parameter as OUTPUT; the error has to name that parameter without repeating its value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"select * from accounts", "batch not understood"},
      {"exec Unknown_Proc", "unknown procedure Unknown_Proc"},
      {"exec WS_AllUser_GetMyInfo", "expects 1 parameters, got 0"},
      {"declare @UserID VARCHAR(8); set @UserID='1'; exec WS_AllUser_GetMyInfo @UserID", "must be @UserID"},
      {"declare @Other INT; set @Other=1; exec WS_AllUser_GetMyInfo @Other", "must be @UserID"},
      {"declare @UserID INT; set @UserID=1; declare @EPassword VARCHAR(64); set @EPassword='secret'; exec "
       "WS_AllUser_CheckLogin @UserID,@EPassword OUTPUT ;select @EPassword",
       "must be @EPassword"},
  };
  for (const auto& [batch, want] : cases) {
    std::string reply;
    std::string got = call(*e, "ExecuteRs", batch, &reply);
    EXPECT_NE(got.find(want), std::string::npos) << batch << " -> " << got;
    EXPECT_EQ(got.find("secret"), std::string::npos);
  }
  std::string reply;
  // These bytes are no encoded request, so the handler must report an error before there is a
  // batch to parse.
  EXPECT_FALSE(e->Methods().at("Execute")("\xc1", &reply, "").empty());
}

TEST(Engine, AnswersRowsInBothShapesAndKeepsDataAcrossOpens) {
  testsupport::TempDir dir;
  std::string err;
  {
    // The inner scope destroys the first engine before the file is opened again, so the 4321 read
    // later must come from disk.
    auto e = Engine::Open(dir / "db.sqlite", &err);
    ASSERT_TRUE(e) << err;
    std::string reply;
    ASSERT_EQ(call(*e, "Execute", "update Money set Amount=4321 where  UserId=1001", &reply), "");
  }
  auto e = Engine::Open(dir / "db.sqlite", &err);
  ASSERT_TRUE(e) << err;
  const std::string batch = "declare @UserID INT; set @UserID=1001; exec WS_AllUser_GetMyInfo @UserID";
  std::string reply;
  ASSERT_EQ(call(*e, "Execute", batch, &reply), "");
  proto::Response json;
  ASSERT_TRUE(micros::common::DecodeRecord(reply, json));
  EXPECT_NE(json.Data.find("\"Amount\":4321"), std::string::npos) << json.Data;
  // The test never creates user 1001, so the opened database has to supply it.
  EXPECT_NE(json.Data.find("\"NickName\":\"demo1\""), std::string::npos) << json.Data;

  ASSERT_EQ(call(*e, "ExecuteRs", batch, &reply), "");
  proto::ResponseRs rows;
  ASSERT_TRUE(proto::DecodeResponseRs(reply, rows));
  ASSERT_EQ(rows.Data.size(), 1u);
  // ExecuteRs gives cells by position instead of by column name: 0 is the user id and 6 the amount
  // that Execute labelled "Amount".
  EXPECT_EQ(rows.Data[0][0], proto::Cell(std::int64_t{1001}));
  EXPECT_EQ(rows.Data[0][6], proto::Cell(std::int64_t{4321}));

  // A procedure without rows of its own answers the final select.
  ASSERT_EQ(call(*e, "ExecuteRs",
                 "declare @UserID INT; set @UserID=1001; declare @NickName NVARCHAR(32); set @NickName=N'Zed'; "
                 "declare @RetCode INT; set @RetCode=0; exec WS_AllUser_ChangeNickName @UserID,@NickName,@RetCode "
                 "OUTPUT ;select @RetCode",
                 &reply),
            "");
  ASSERT_TRUE(proto::DecodeResponseRs(reply, rows));
  // The batch sets @RetCode to 0, so the 1 comes from the procedure. rows still held the earlier
  // answer, so decoding must also replace old content.
  EXPECT_EQ(rows.Data, (std::vector<proto::Row>{{std::int64_t{1}}}));
}

}  // namespace
}  // namespace baloot::devplatform::dbengine
