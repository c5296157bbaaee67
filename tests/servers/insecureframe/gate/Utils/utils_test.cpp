/*
 * Runs the gate's wallet calls against a local test wallet and checks both sides of each exchange:
 * the request the wallet received and the result the caller got. The fixture starts a new wallet
 * for each test and hands its address and key to SetWalletSettings; PostData and GetUserInfoData
 * take them from there, not from arguments. PostData moves gold with a signed request and
 * GetUserInfoData looks up one user unsigned. Both report the failures tried here as code 666, so
 * several tests also look at balances, recorded requests or logs to tell where a call stopped.
 */
#include "servers/insecureframe/gate/Utils/utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <string>

#include "devplatform/wallet/wallet.h"
#include "utils/threads.h"
#include "mayblock.h"

namespace baloot::insecureframe::gate::Utils {
namespace {

using devplatform::wallet::ReceivedRequest;
using devplatform::wallet::WalletStandIn;

// Both keys have the same length and differ only in the last character, so a refusal for the wrong
// key comes from the signature and not from a length check.
const std::string kKey = "k3Y-0123456789abcdefghijKLMN";  // 28 characters
const std::string kOtherKey = "k3Y-0123456789abcdefghijKLMX";

// Uses the system clock because the result is compared with a time in the request; a steady clock
// has no fixed epoch to compare with.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds the body of a single deduction. The leading 1 is written as gameType and the deduct kind
// as type 2.
std::string deduct(std::int64_t gold, std::int64_t uid) {
  return Marshal(WalletReq{1, {{gold, WalletType_Deduct, uid}}});
}
std::string add(std::int64_t gold, std::int64_t uid) { return Marshal(WalletReq{1, {{gold, WalletType_Add, uid}}}); }

std::string header(const ReceivedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "<none>" : it->second;
}

class WalletCall : public ::testing::Test {
 protected:
  // Start comes first, so that the address given to the settings belongs to a running wallet. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(wallet.Start());
    ASSERT_TRUE(SetWalletSettings({wallet.BaseAddress(), kKey}));
  }

  // Made with the same key that SetUp gives the client, so signatures agree until a test swaps the
  // key. Balances start at 100000 for user 5001 and 50000 for user 5002.
  WalletStandIn wallet{kKey};
};

TEST(WalletSign, IsTheMd5OfBodyKeyAndTimeJoined) {
  const std::string body = R"({"gameType":1})";
  const std::string key(28, 'K');
  const std::string t = "1700000000000";
  // Digests computed outside this code base.
  EXPECT_EQ(Sign(body, key, t), "f5e6b035296cad1528c7bdbda595e34b");
  // The MD5 of the empty message: with three empty parts nothing is hashed, not even a separator.
  EXPECT_EQ(Sign("", "", ""), "d41d8cd98f00b204e9800998ecf8427e");
  // The well-known MD5 of "abc", which pins the order body, key, time.
  EXPECT_EQ(Sign("a", "b", "c"), "900150983cd24fb0d6963f7d28e17f72");

  struct Change {
    const char* what;
    std::string body, key, t;
  };
  // Each entry changes one input and keeps the other two, so a part left out of the digest would
  // show up as an equal signature.
  const Change changes[] = {
      {"body", R"({"gameType":2})", key, t},
      {"key", body, std::string(27, 'K') + "L", t},
      {"t", body, key, "1700000000001"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(Sign(c.body, c.key, c.t), Sign(body, key, t));
  }
}

TEST_F(WalletCall, OperationSendsTheBodyWithItsSignatureAndMovesGold) {
  const std::string body = deduct(500, 5001);
  // Read before the call, as a lower bound for the time header.
  const std::int64_t before = nowMillis();
  EXPECT_EQ(PostData(body), 200);

  auto got = wallet.Requests();
  ASSERT_EQ(got.size(), 1u);
  const ReceivedRequest& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/inner/operatingWallet");
  EXPECT_EQ(r.body, R"({"gameType":1,"userWallets":[{"goldCoins":500,"type":2,"userId":5001}]})");
  EXPECT_EQ(header(r, "content-type"), "application/json; charset=UTF-8");
  const std::string t = header(r, "t");
  ASSERT_FALSE(t.empty());
  ASSERT_TRUE(std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) << t;
  EXPECT_GE(std::stoll(t), before);  // milliseconds, not seconds
  // Recomputed from the body and time as received, so the signature must cover the exact bytes
  // sent and the same time that went in the header.
  EXPECT_EQ(header(r, "sn"), Sign(r.body, kKey, t));
  // 100000 less 500 is 99500; the 950 added below makes it 100450.
  EXPECT_EQ(wallet.Balance(5001), 99500);

  EXPECT_EQ(PostData(add(950, 5001)), 200);
  EXPECT_EQ(wallet.Balance(5001), 100450);
}

TEST_F(WalletCall, RefusedOperationsGive666AndMoveNothing) {
  struct Case {
    const char* what;
    std::string key;
    std::string body;
  };
  // User 5001 holds 100000, so 100001 is the smallest deduction that goes beyond the balance.
  const Case cases[] = {
      {"wrong key", kOtherKey, deduct(500, 5001)},
      {"beyond the balance", kKey, deduct(100001, 5001)},
      {"unknown partner user", kKey, add(10, 777)},
      {"not a wallet request", kKey, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetWalletSettings({wallet.BaseAddress(), c.key}));
    EXPECT_EQ(PostData(c.body), 666);
    EXPECT_EQ(wallet.Balance(5001), 100000);
    EXPECT_EQ(wallet.Balance(5002), 50000);
  }
  // One recorded request per case: each refusal was the wallet's answer, not a check made before
  // sending.
  EXPECT_EQ(wallet.Requests().size(), std::size(cases));
}

TEST_F(WalletCall, LookupAsksForOneUnsignedIdAndGivesHisRecord) {
  UserInfoRsp rsp = GetUserInfoData(5002);
  EXPECT_EQ(rsp.code, 200);
  ASSERT_EQ(rsp.data.size(), 1u);
  EXPECT_EQ(rsp.data[0].userId, 5002);
  EXPECT_EQ(rsp.data[0].nickName, "partner5002");
  EXPECT_EQ(rsp.data[0].goldCoins, 50000);

  auto got = wallet.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/inner/listUserBasic");
  EXPECT_EQ(got[0].body, R"({"uidSet":[5002]})");
  EXPECT_EQ(header(got[0], "content-type"), "application/json; charset=UTF-8");
  // Unlike PostData, the lookup carries neither a signature nor a time.
  EXPECT_EQ(header(got[0], "sn"), "<none>");
  EXPECT_EQ(header(got[0], "t"), "<none>");
}

TEST_F(WalletCall, LookupWithoutAUserRecordGives666) {
  // The filler is 2 << 20 bytes, 2 MiB, inside otherwise valid JSON with a usable record, so only
  // the length can be the reason to refuse it.
  const std::string huge = R"({"code":200,"msg":")" + std::string(2 << 20, 'x') + R"(","data":[{"userId":5001}]})";
  struct Case {
    const char* what;
    std::optional<std::string> reply;  // none: the stand-in's own answer
  };
  const Case cases[] = {
      {"unknown id", std::nullopt},
      {"empty list", R"({"code":200,"msg":"ok","data":[]})"},
      {"not JSON", "<html>502</html>"},
      {"record of the wrong kind", R"({"code":200,"data":[{"userId":"5001"}]})"},
      {"code of the wrong kind", R"({"code":"200","data":[{"userId":5001}]})"},
      {"too long", huge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wallet.SetRawReply(c.reply);
    // The wallet knows no user 9999, which is what makes the first case fail.
    UserInfoRsp rsp = GetUserInfoData(9999);
    EXPECT_EQ(rsp.code, 666);
    EXPECT_TRUE(rsp.data.empty());
  }
}

TEST_F(WalletCall, OperationReadsOnlyTheReplysCode) {
  struct Case {
    const char* reply;
    int result;
  };
  // Success needs the number 200 as code. Null or extra fields beside it do no harm, while 201,
  // the text "200", an empty body and non-JSON all give 666.
  const Case cases[] = {
      {R"({"code":200})", 200},
      {R"({"code":200,"msg":"ok","data":null,"more":1})", 200},
      {R"({"code":201,"msg":"ok"})", 666},
      {R"({"code":"200"})", 666},
      {"", 666},
      {"not json", 666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    wallet.SetRawReply(std::string(c.reply));
    EXPECT_EQ(PostData(deduct(1, 5001)), c.result);
  }
}

TEST_F(WalletCall, UnreachableWalletGives666) {
  // The settings keep the old address, so both calls below go where nothing listens any more.
  wallet.Stop();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PostData(deduct(1, 5001)), 666);
  UserInfoRsp rsp = GetUserInfoData(5001);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rsp.code, 666);
  EXPECT_TRUE(rsp.data.empty());
  EXPECT_NE(err.find("扣款失败，该玩家余额不足，不能进行游戏"), std::string::npos) << err;
  EXPECT_NE(err.find("获取玩家信息失败查看返回结果"), std::string::npos) << err;
}

TEST_F(WalletCall, StalledWalletIsGivenUpWithin2Seconds) {
  // Far longer than the test may take, so only the client's own time limit can end the calls.
  wallet.SetReplyDelay(std::chrono::minutes(5));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PostData(deduct(1, 5001)), 666);
  EXPECT_EQ(GetUserInfoData(5001).code, 666);
  // Two calls of about 2 seconds each come to 4; the bound of 10 leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(wallet.Requests().size(), 2u);  // both reached the wallet
}

// Waiting on a net thread could stall the loop the call needs: it is refused
// before anything is sent.
TEST_F(WalletCall, CallOnANetThreadIsRefused) {
  testsupport::MayBlockWatch watch;
  std::promise<UserInfoRsp> rsp;
  // The lookup runs on the net thread while the test thread waits for the future, so the promise
  // captured by reference outlives the call. The watch still notes the refused call once.
  boost::asio::post(utils::Net().Context(), [&] { rsp.set_value(GetUserInfoData(5001)); });
  EXPECT_EQ(rsp.get_future().get().code, 666);
  EXPECT_TRUE(wallet.Requests().empty());
  EXPECT_EQ(watch.Calls(), std::vector<std::string>{"wallet call"});
}

TEST_F(WalletCall, SettingsMustNameAPlainHttpAddressEndingInSlashAndAKey) {
  const std::string port = std::to_string(wallet.port());
  // The entries break, in order: the scheme (twice), the closing slash, the host, the port (zero,
  // above 65535, a trailing letter), the path with a space, the address itself and the key.
  const WalletSettings refused[] = {
      {"https://127.0.0.1:" + port + "/", kKey},
      {"ftp://127.0.0.1:" + port + "/", kKey},
      {"http://127.0.0.1:" + port, kKey},
      {"http://:" + port + "/", kKey},
      {"http://127.0.0.1:0/", kKey},
      {"http://127.0.0.1:99999/", kKey},
      {"http://127.0.0.1:80x/", kKey},
      {"http://127.0.0.1:" + port + "/a b/", kKey},
      {"", kKey},
      {"http://127.0.0.1:" + port + "/", ""},
  };
  for (const auto& s : refused) {
    SCOPED_TRACE(s.baseAddress);
    EXPECT_FALSE(SetWalletSettings(s));
  }
  EXPECT_EQ(PostData(deduct(1, 5001)), 200);  // the earlier settings still hold

  // No scheme, an upper-case one, or a path below the host all work.
  EXPECT_TRUE(SetWalletSettings({"127.0.0.1:" + port + "/", kKey}));
  EXPECT_EQ(PostData(deduct(1, 5001)), 200);
  EXPECT_TRUE(SetWalletSettings({"HTTP://127.0.0.1:" + port + "/", kKey}));
  EXPECT_EQ(PostData(deduct(1, 5001)), 200);
  EXPECT_TRUE(SetWalletSettings({"http://127.0.0.1:" + port + "/wallet/", kKey}));
  EXPECT_EQ(GetUserInfoData(5001).code, 666);  // the stand-in serves no such path
  // The configured path goes in front of the fixed one.
  EXPECT_EQ(wallet.Requests().back().target, "/wallet/api/inner/listUserBasic");
}

TEST_F(WalletCall, OutputNeverCarriesTheSigningKey) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(PostData(deduct(500, 5001)), 200);
  // The first call left 99500, so this one covers the output of a refusal; the call after Stop
  // covers that of a failed connection.
  EXPECT_EQ(PostData(deduct(1000000, 5001)), 666);
  EXPECT_EQ(GetUserInfoData(5001).code, 200);
  EXPECT_FALSE(SetWalletSettings({"https://127.0.0.1/", kKey}));
  wallet.Stop();
  EXPECT_EQ(PostData(deduct(500, 5001)), 666);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  // These texts must be present, so the key's absence checked below cannot come from nothing
  // having been printed.
  for (const char* expected : {"PostData response Status: 200 OK", "GetUserInfoData response Status: 200 OK",
                               "response Headers: map[", "response Body: {\"code\":200"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
  for (const char* expected : {"uset===== [5001]", "data222 {\"code\":200"}) {
    EXPECT_NE(err.find(expected), std::string::npos) << expected << "\n" << err;
  }
  EXPECT_EQ(out.find(kKey), std::string::npos) << out;
  EXPECT_EQ(err.find(kKey), std::string::npos) << err;
}

}  // namespace
}  // namespace baloot::insecureframe::gate::Utils
