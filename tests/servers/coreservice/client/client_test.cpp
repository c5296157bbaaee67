#include "servers/coreservice/client/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "devplatform/services/standins.h"
#include "logcapture.h"

namespace baloot::coreservice::client {
namespace {

namespace dp = devplatform::services;

class CoreClient : public ::testing::Test {
 protected:
  CoreClient() : scoped_(transport_) { transport_.Serve("Server", core_.methods()); }
  // scoped_ is built from transport_, so this order of declaration has to stay. core_ is also
  // ready by the time the constructor body registers its methods.
  dp::InProcessTransport transport_;
  dp::ScopedTransport scoped_;
  dp::CoreService core_;
};

TEST_F(CoreClient, CommandsSendTheirRecordAsJsonInsideTheEnvelope) {
  struct Case {
    const char* command;
    std::function<void()> call;
    const char* data;
  };
  // Data is compared as text, so field order and empty defaults count. Two signs differ:
  // VideoSettleInfo turns 500 into a SettleAmount of -500, while AddUserWinScore passes -40 as it
  // is.
  const Case cases[] = {
      {"AgentBind", [] { AgentBind(5, 7, "1.2.3.4"); }, R"({"UserId":5,"IpAddress":"1.2.3.4","HigherUserId":7})"},
      {"SendGameWinBroadcast", [] { SendGameWinBroadcast(5, "Ali", 900, 37, "baloot"); },
       R"({"UserID":5,"GameID":37,"Msg":"","Priority":0,"Ext":"","Score":900,"GameName":"baloot","NickName":"Ali"})"},
      {"TriggerCouponTask", [] { TriggerCouponTask(5, 37, 100, 1, 4); },
       R"({"UserId":5,"IpAddress":"","GameId":37,"BaseScore":100,"IsDouble":1,"Players":4})"},
      {"FriendSetUserStatus", [] { FriendSetUserStatus(5, 1, "baloot_1"); },
       R"({"UserId":5,"IpAddress":"","IsOnline":1,"ServerName":"baloot_1"})"},
      {"FriendAddPotential", [] { FriendAddPotential(5, 6, "m"); },
       R"({"UserId":5,"IpAddress":"","ToUserId":6,"Memo":"m"})"},
      {"ParseKeyword", [] { ParseKeyword("bad\"word"); }, R"({"In":"bad\"word","Out":""})"},
      {"CheckRedPoint", [] { CheckRedPoint(5); }, R"({"UserId":5,"IpAddress":""})"},
      {"GiftReturnAward", [] { GiftReturnAward(5); }, R"({"UserId":5,"IpAddress":""})"},
      {"AddUserWinScore", [] { AddUserWinScore(5, -40); }, R"({"UserId":5,"IpAddress":"","Score":-40})"},
      {"VideoSettleInfo", [] { VideoSettleInfo(5, 500, 37); },
       R"({"UserId":5,"IpAddress":"","GameID":37,"SettleAmount":-500})"},
      {"VideoSettle", [] { VideoSettle(5, 1700000000); }, R"({"UserId":5,"IpAddress":"","TimeStamp":1700000000})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    transport_.ClearCalls();
    c.call();
    auto calls = transport_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, "Server");
    EXPECT_EQ(calls[0].method, c.command);
    nlohmann::ordered_json envelope;
    envelope["Msg"] = c.command;
    // Data is a string that holds JSON, not a nested object, so the receiver decodes twice.
    envelope["Data"] = c.data;
    EXPECT_EQ(dp::PayloadJson(calls[0].payload), envelope);
    EXPECT_EQ(dp::PayloadJson(calls[0].payload).begin().key(), "Msg");
  }
}

TEST_F(CoreClient, TheResponseComesBackFromTheNestedResp) {
  Response answer;
  answer.RetCode = 1;
  answer.Action = {"a"};
  // The inner text has a RetCode of its own beside the outer one; DecodeAgentBind reads the inner
  // text.
  answer.Data = R"({"RetCode":1,"Items":[{"ItemId":3,"Count":2,"Day":7}]})";
  core_.SetAnswer("AgentBind", answer);
  Response got = AgentBind(5, 7, "1.2.3.4");
  EXPECT_EQ(got.RetCode, 1);
  EXPECT_EQ(got.Action, std::vector<std::string>{"a"});
  auto bound = DecodeAgentBind(got.Data);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->RetCode, 1);
  ASSERT_EQ(bound->Items.size(), 1u);
  EXPECT_EQ(bound->Items[0].ItemId, 3);
  EXPECT_EQ(bound->Items[0].Day, 7);
  // A field of the wrong kind and an empty text both give no value, not a record of defaults.
  EXPECT_FALSE(DecodeAgentBind(R"({"Items":"x"})").has_value());
  EXPECT_FALSE(DecodeAgentBind("").has_value());

  EXPECT_EQ(DecodeRedPoint(CheckRedPoint(5).Data), false);
  EXPECT_EQ(DecodeRedPoint(R"({"MailVipTip":true})"), true);
  EXPECT_FALSE(DecodeRedPoint(R"({"MailVipTip":1})").has_value());

  Response gold;
  gold.RetCode = 250;
  core_.SetAnswer("VideoSettle", gold);
  EXPECT_EQ(VideoSettle(5, 1), 250);
}

TEST_F(CoreClient, ParseKeywordReturnsTheAnsweredOutOrEmpty) {
  Response answer;
  answer.Data = R"({"In":"x","Out":"y"})";
  core_.SetAnswer("ParseKeyword", answer);
  EXPECT_EQ(ParseKeyword("x"), "y");

  testsupport::LogCapture log(log::errorLevel);
  // A default Response carries no JSON in Data, so decoding fails and is logged.
  core_.SetAnswer("ParseKeyword", Response{});
  EXPECT_EQ(ParseKeyword("x"), "");
  EXPECT_NE(log.Text().find("coreParseKeyword unmarshal failed"), std::string::npos);
}

TEST_F(CoreClient, VideoSettleInfoIsReadAsFarAsItDecodes) {
  Response answer;
  // ReturnAmount has the wrong kind and stays 0, yet the fields after it are still read. The error
  // is logged all the same.
  answer.Data = R"({"Success":true,"TimeStamp":99,"ReturnAmount":"many","MaxTimes":3,"SettleAmount":-500})";
  core_.SetAnswer("VideoSettleInfo", answer);
  testsupport::LogCapture log(log::errorLevel);
  VideoSettleInfo_resp got = VideoSettleInfo(5, 500, 37);
  EXPECT_TRUE(got.Success);
  EXPECT_EQ(got.TimeStamp, 99);
  EXPECT_EQ(got.ReturnAmount, 0);
  EXPECT_EQ(got.MaxTimes, 3);
  EXPECT_EQ(got.SettleAmount, -500);
  EXPECT_NE(log.Text().find("command_video.videoSettleInfo unmarshal fail"), std::string::npos);
}

TEST_F(CoreClient, AFailedCallLogsCommandAndDataAndKeepsTheClient) {
  testsupport::LogCapture log(log::releaseLevel);
  // Calls to "Server" fail from here until Heal, and each function falls back to its zero result.
  transport_.Fail("Server", "rpc: down");
  Response got = AgentBind(5, 7, "1.2.3.4");
  EXPECT_EQ(got.RetCode, 0);
  EXPECT_EQ(got.Data, "");
  EXPECT_FALSE(VideoSettleInfo(5, 500, 37).Success);
  EXPECT_EQ(ParseKeyword("x"), "");
  EXPECT_NE(log.Text().find(R"(msg=AgentBind data={"UserId":5,"IpAddress":"1.2.3.4","HigherUserId":7} call failed: rpc: down)"),
            std::string::npos)
      << log.Text();
  // A failed call keeps its client: the call after Heal uses the same one, so one was made in all.
  // The core received one AgentBind, as the failed one did not reach it.
  EXPECT_EQ(transport_.ClientsDropped("Server"), 0);
  transport_.Heal("Server");
  AgentBind(5, 7, "1.2.3.4");
  EXPECT_EQ(transport_.ClientsMade("Server"), 1);
  EXPECT_EQ(core_.Received("AgentBind").size(), 1u);
}

}  // namespace
}  // namespace baloot::coreservice::client
