/*
 * Pins the JSON form of the wallet request and reply records in both directions. Writing is
 * compared with exact text, so key order and spacing count as well as values. Reading is checked
 * by feeding written records back through the decoders, then by hand-written replies and requests
 * where a missing field is tolerated but a wrongly typed one makes the decoder return an empty
 * result.
 */
#include "servers/insecureframe/gate/Utils/records.h"

#include <gtest/gtest.h>

#include <string>

namespace baloot::insecureframe::gate::Utils {
namespace {

TEST(WalletRecords, RequestsAreWrittenWithTheWalletsKeysInOrder) {
  EXPECT_EQ(Marshal(UserInfoReq{{5001}}), R"({"uidSet":[5001]})");
  // A partner account losing 500 with tax 0, and winning 1000 with tax 50.
  EXPECT_EQ(Marshal(WalletReq{1, {{500, WalletType_Deduct, 5001}}}),
            R"({"gameType":1,"userWallets":[{"goldCoins":500,"type":2,"userId":5001}]})");
  // The tax is already taken off: 1000 - 50 gives 950. The amount stays positive for both
  // directions, and only the type tells an add (1) from a deduction (2).
  EXPECT_EQ(Marshal(WalletReq{1, {{950, WalletType_Add, 5002}}}),
            R"({"gameType":1,"userWallets":[{"goldCoins":950,"type":1,"userId":5002}]})");
}

TEST(WalletRecords, LookupReplyRoundTrips) {
  // The name holds a two-byte UTF-8 letter and quotes, so escaping must survive both ways; the
  // coin amount does not fit in 32 bits, so narrowing would show.
  UserInfoRsp rsp{200, "ok", {{5001, 15001, "N\xC3\xA1me \"q\"", "a.png", 1, 1234567890123}}};
  auto back = DecodeUserInfoRsp(Marshal(rsp));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->code, 200);
  EXPECT_EQ(back->msg, "ok");
  ASSERT_EQ(back->data.size(), 1u);
  EXPECT_EQ(back->data[0].userId, 5001);
  EXPECT_EQ(back->data[0].userNo, 15001);
  EXPECT_EQ(back->data[0].nickName, "N\xC3\xA1me \"q\"");
  EXPECT_EQ(back->data[0].avatar, "a.png");
  EXPECT_EQ(back->data[0].gender, 1);
  EXPECT_EQ(back->data[0].goldCoins, 1234567890123);
}

// The code and user count are compared only when decodes is true; in failing rows they are mere
// fillers.
struct ReplyCase {
  const char* text;
  bool decodes;
  std::int64_t code;
  std::size_t users;
};

TEST(WalletRecords, LookupReplyDecodingTrustsNothingBeyondItsKinds) {
  // An absent code reads as 0, while 18446744073709551615 exceeds a signed 64-bit integer and is
  // refused.
  const ReplyCase cases[] = {
      {R"({"code":200,"msg":"ok","data":[{"userId":1},{"userId":2}]})", true, 200, 2},
      {R"({"code":200,"extra":{"x":[1]},"data":null})", true, 200, 0},  // unknown keys, null list
      {R"({"msg":"no code"})", true, 0, 0},
      {R"({"code":"200"})", false, 0, 0},
      {R"({"code":200.5})", false, 0, 0},
      {R"({"code":18446744073709551615})", false, 0, 0},
      {R"({"code":200,"data":{"userId":1}})", false, 0, 0},
      {R"({"code":200,"data":[{"userId":"5001"}]})", false, 0, 0},
      {R"({"code":200,"data":[5001]})", false, 0, 0},
      {R"({"code":200,"data":[{"nickName":7}]})", false, 0, 0},
      {"[]", false, 0, 0},
      {"null", false, 0, 0},
      {"", false, 0, 0},
      {"<html>bad gateway</html>", false, 0, 0},
      {R"({"code":200,"data":[)", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rsp = DecodeUserInfoRsp(c.text);
    ASSERT_EQ(rsp.has_value(), c.decodes);
    if (!rsp) continue;
    EXPECT_EQ(rsp->code, c.code);
    EXPECT_EQ(rsp->data.size(), c.users);
  }
}

TEST(WalletRecords, WalletRequestDecodesWhatWeWrite) {
  WalletReq req{1, {{500, WalletType_Deduct, 5001}}};
  auto back = DecodeWalletReq(Marshal(req));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->gameType, 1);
  ASSERT_EQ(back->userWallets.size(), 1u);
  EXPECT_EQ(back->userWallets[0].goldCoins, 500);
  EXPECT_EQ(back->userWallets[0].type, WalletType_Deduct);
  EXPECT_EQ(back->userWallets[0].userId, 5001);
  // A change without a type is no add.
  auto typeless = DecodeWalletReq(R"({"gameType":1,"userWallets":[{"goldCoins":5,"userId":1}]})");
  ASSERT_TRUE(typeless);
  // Zero matches neither add (1) nor deduct (2).
  EXPECT_EQ(typeless->userWallets[0].type, 0);
  EXPECT_FALSE(DecodeWalletReq(R"({"gameType":1,"userWallets":[{"goldCoins":"5"}]})"));
  EXPECT_FALSE(DecodeUserInfoReq(R"({"uidSet":["5001"]})"));
}

}  // namespace
}  // namespace baloot::insecureframe::gate::Utils
