/*
 * Checks the in-memory record of a user: what a new one holds, how its fields come out in the
 * login and table snapshots, what Clear drops, and whether readers see whole values while other
 * threads write. Tests that need a populated record take it from filled(), and the snapshot tests
 * compare the complete JSON text, which pins field names, order and number format together with
 * the values. Taking a login snapshot is not a pure read: it also stores the guest mark in the
 * record, so its place among the calls matters.
 */
#include "servers/user/userinfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "servers/common/common.h"

namespace baloot::user {
namespace {

// The ordered JSON type keeps fields in the order they were added, so comparing the text also
// checks their order.
std::string text(const nlohmann::ordered_json& j) { return common::DumpJson(j); }

// Every field set to a value of its own.
std::shared_ptr<UserInfo> filled() {
  // The index 77 is given at construction and is separate from the user id set next.
  auto u = NewUserInfo(77);
  u->SetUserId(1001);
  u->SetUserGold(5000);
  // The byte \xff is not valid UTF-8. The login snapshot must still be written, with the
  // replacement character in its place.
  u->SetVrqAccount({88, "vface", "Partner \xff", 9000});
  u->SetUserBankamount(300);
  u->SetUserNickName("Nick \"Q\"");
  u->SetUserFaceUrl("http://f/1.png");
  u->SetUserFaceId(4);
  u->SetUserSex(1);
  u->SetUserSession("tok-123");
  u->SetUserPayAmount(12.5);
  // The arguments are level, points and expiry, and they come out as Vip 3, VipPoint 40 and
  // VipExpire 1700000000.
  u->SetUserVipLevel(3, 40, 1700000000);
  u->SetUserStatus(UserStatus_Play);
  u->SetTableChairId(9, 2);
  u->SetUserIp("10.0.0.5");
  u->SetUserWords("hi");
  u->SetRobot();
  u->SetLogonTime(1690000000);
  u->SetUserTeacher(11);
  u->SetHigherUserID(12);
  u->SetGrade(13);
  u->SetChip(700);
  u->SetChipBank(800);
  u->SetUserLevel(5);
  u->SetUserExperience(55);
  u->SetAutoLoginChip(66);
  u->SetMailVipTip(true);
  u->SetCurrency("SAR");
  u->SetCurrencyIsModify(1);
  u->SetUTMSource("ads");
  u->SetDecorations(std::vector<UserDecoration>{{1, 101}, {2, 202}});
  u->SetBadges(std::vector<BadgePosition>{{1, 31, 2}});
  u->SetScore(14);
  u->SetSetCount(2);
  u->SetBaseScore(100);
  u->SetPartnerId(7);
  u->SetVersionCode(321);
  u->SetUserCharm(15);
  return u;
}

// The part both snapshots share. It stops before VrqName, where they begin to differ, and ends in
// a comma so that the rest can be appended directly.
const std::string kBase =
    "\"UserId\":1001,\"Gold\":5000,\"Vip\":3,\"NickName\":\"Nick \\\"Q\\\"\",\"FaceUrl\":\"http://f/1.png\","
    "\"FaceId\":4,\"Sex\":1,\"UserWords\":\"hi\",\"Chip\":700,"
    "\"Decorations\":[{\"Type\":1,\"ItemId\":101},{\"Type\":2,\"ItemId\":202}],\"Charm\":15,\"Level\":5,"
    "\"VipExpire\":1700000000,\"Badges\":[{\"Position\":1,\"BadgeId\":31,\"Level\":2}],\"VrqUid\":88,"
    "\"VrqFaceId\":\"vface\",";

TEST(UserInfoTest, NewRecordIsCleared) {
  auto u = NewUserInfo(42);
  EXPECT_EQ(u->GetUserIndex(), 42);
  EXPECT_EQ(u->GetUserId(), 0);
  EXPECT_EQ(u->GetUserStatus(), UserStatus_NotLogin);
  // "No seat" is -1, so that 0 stays free as a real table or chair number.
  EXPECT_EQ(u->GetUserTableId(), -1);
  EXPECT_EQ(u->GetUserChairId(), -1);
  EXPECT_EQ(u->GetUserLastTableId(), -1);
  EXPECT_FALSE(u->IsRobot());
  // The list is optional: never set is a different state from set but empty, and the JSON keeps
  // the two apart.
  EXPECT_FALSE(u->GetDecorations().has_value());
  EXPECT_EQ(u->GetVrqUid(), 0);
}

TEST(UserInfoTest, LoginSnapshotText) {
  auto u = filled();
  // The arguments come out as Code 0, IsGuest 2, ChipSend 50, LoginAward 20, IsWhite 1 and
  // IsRegister true. Nearly all differ, so two swapped ones would show in the text.
  UserInfo_Login s = u->GetUserInfo_Login(0, 2, 50, 20, 1, true);
  EXPECT_EQ(text(s), "{" + kBase +
                         "\"VrqName\":\"Partner \xef\xbf\xbd\",\"VrqGold\":9000,"
                         "\"BankAmount\":300,\"Session\":\"tok-123\",\"PayAmount\":12.5,\"Code\":0,\"IsGuest\":2,"
                         "\"TeacherId\":11,\"HigherUserID\":12,\"Grade\":13,\"ChipBank\":800,\"ChipSend\":50,"
                         "\"Experience\":55,\"LoginAward\":20,\"IsWhite\":1,\"AutoLoginChip\":66,\"MailVipTip\":true,"
                         "\"IsRegister\":true,\"Currency\":\"SAR\",\"CurrencyIsModify\":1,\"VipPoint\":40}");
}

TEST(UserInfoTest, TableSnapshotCarriesNicknameAsVrqName) {
  auto u = filled();
  // Only the name is taken from the user; VrqUid, VrqFaceId and VrqGold still come from the
  // partner account. Status 4 is the UserStatus_Play set in filled().
  EXPECT_EQ(text(u->GetUserInfo_Table()),
            "{" + kBase + "\"VrqName\":\"Nick \\\"Q\\\"\",\"VrqGold\":9000,\"Status\":4,\"TableId\":9,\"ChairId\":2}");
}

TEST(UserInfoTest, ListsNeverSetAreNullAndWholeAmountsHaveNoFraction) {
  auto u = NewUserInfo(1);
  nlohmann::ordered_json j = u->GetUserInfo_Login(0, 0, 0, 0, 0, false);
  EXPECT_TRUE(j["Decorations"].is_null());
  EXPECT_TRUE(j["Badges"].is_null());
  EXPECT_EQ(text(j["PayAmount"]), "0");

  // An empty list is written as [] while std::nullopt is written as null.
  u->SetDecorations(std::vector<UserDecoration>{});
  u->SetBadges(std::nullopt);
  // The amount is a floating-point number, yet it must appear as 0.1 without extra digits, just as
  // zero appears as 0 and not 0.0.
  u->SetUserPayAmount(0.1);
  j = u->GetUserInfo_Login(0, 0, 0, 0, 0, false);
  EXPECT_EQ(text(j["Decorations"]), "[]");
  EXPECT_TRUE(j["Badges"].is_null());
  EXPECT_EQ(text(j["PayAmount"]), "0.1");
}

TEST(UserInfoTest, LoginSnapshotSetsGuestMarkOnlyForOne) {
  auto u = NewUserInfo(1);
  struct Case {
    std::int64_t isGuest;
    bool mark;
  };
  // The order matters because one record is reused: 2 after 1 shows that the mark is taken away
  // again, and the final 1 that it can come back. The number itself passes into the snapshot
  // unchanged.
  for (Case c : {Case{1, true}, Case{2, false}, Case{0, false}, Case{1, true}}) {
    EXPECT_EQ(u->GetUserInfo_Login(0, c.isGuest, 0, 0, 0, false).IsGuest, c.isGuest);
    EXPECT_EQ(u->IsGuest(), c.mark) << c.isGuest;
  }
}

TEST(UserInfoTest, SetTableChairIdKeepsLastTable) {
  auto u = NewUserInfo(1);
  u->SetTableChairId(5, 2);
  // Leaving with -1 clears the current seat but does not count as a table, so the last table stays
  // 5.
  u->SetTableChairId(-1, -1);
  EXPECT_EQ(u->GetUserTableId(), -1);
  EXPECT_EQ(u->GetUserChairId(), -1);
  EXPECT_EQ(u->GetUserLastTableId(), 5);
}

TEST(UserInfoTest, IsPlayerByStatus) {
  auto u = NewUserInfo(1);
  // Watching does not make a user a player, while being offline does not stop one from being a
  // player.
  const std::pair<std::int64_t, bool> cases[] = {
      {UserStatus_NotLogin, false}, {UserStatus_Free, false}, {UserStatus_Sit, true},    {UserStatus_Ready, true},
      {UserStatus_Play, true},      {UserStatus_Watch, false}, {UserStatus_Offline, true},
  };
  for (auto [status, player] : cases) {
    u->SetUserStatus(status);
    EXPECT_EQ(u->IsPlayer(), player) << status;
  }
}

TEST(UserInfoTest, ClearResetsLoginFieldsAndPartnerAccountKeepsTheRest) {
  auto u = filled();
  // Called for its side effect: it turns the guest mark on before the record is cleared.
  u->GetUserInfo_Login(0, 1, 0, 0, 0, false);
  u->Clear();

  // Clear is partial even within this text: decorations, badges, charm, VIP expiry and VIP points
  // survive, while the VIP level, the names and the balances return to empty or zero.
  EXPECT_EQ(text(u->GetUserInfo_Login(0, 0, 0, 0, 0, false)),
            "{\"UserId\":0,\"Gold\":0,\"Vip\":0,\"NickName\":\"\",\"FaceUrl\":\"\",\"FaceId\":0,\"Sex\":0,"
            "\"UserWords\":\"\",\"Chip\":0,\"Decorations\":[{\"Type\":1,\"ItemId\":101},{\"Type\":2,\"ItemId\":202}],"
            "\"Charm\":15,\"Level\":0,\"VipExpire\":1700000000,\"Badges\":[{\"Position\":1,\"BadgeId\":31,\"Level\":2}],"
            "\"VrqUid\":0,\"VrqFaceId\":\"\",\"VrqName\":\"\",\"VrqGold\":0,\"BankAmount\":0,\"Session\":\"\","
            "\"PayAmount\":0,\"Code\":0,\"IsGuest\":0,\"TeacherId\":0,\"HigherUserID\":0,\"Grade\":0,\"ChipBank\":0,"
            "\"ChipSend\":0,\"Experience\":0,\"LoginAward\":0,\"IsWhite\":0,\"AutoLoginChip\":0,\"MailVipTip\":false,"
            "\"IsRegister\":false,\"Currency\":\"\",\"CurrencyIsModify\":0,\"VipPoint\":40}");
  EXPECT_EQ(u->GetUserIndex(), 77);
  EXPECT_EQ(u->GetUserStatus(), UserStatus_NotLogin);
  EXPECT_EQ(u->GetUserTableId(), -1);
  EXPECT_EQ(u->GetUserChairId(), -1);
  // Unlike leaving a seat with -1, Clear forgets the last table too.
  EXPECT_EQ(u->GetUserLastTableId(), -1);
  EXPECT_FALSE(u->IsRobot());
  EXPECT_EQ(u->GetLogonTime(), 0);
  EXPECT_EQ(u->GetUTMSource(), "");
  // Kept:
  EXPECT_EQ(u->GetUserIp(), "10.0.0.5");
  EXPECT_EQ(u->GetScore(), 14);
  EXPECT_EQ(u->GetSetCount(), 2);
  EXPECT_EQ(u->GetBaseScore(), 100);
  EXPECT_EQ(u->GetPartnerId(), 7);
  EXPECT_EQ(u->GetVersionCode(), 321);
}

TEST(UserInfoTest, CopyIsIndependent) {
  auto u = filled();
  auto copy = u->GetCopy();
  EXPECT_EQ(copy->GetUserIndex(), 77);
  EXPECT_EQ(text(copy->GetUserInfo_Table()), text(u->GetUserInfo_Table()));
  EXPECT_EQ(copy->GetUserIp(), "10.0.0.5");
  EXPECT_EQ(copy->GetUserSession(), "tok-123");

  // Changes one plain field and one field of the partner account, to show that the copy shares
  // neither with the original.
  copy->SetUserStatus(UserStatus_Offline);
  copy->SetVrqGold(1);
  EXPECT_EQ(u->GetUserStatus(), UserStatus_Play);
  EXPECT_EQ(u->GetVrqGold(), 9000);
}

// Writers change fields that belong together; every snapshot must see them whole.
TEST(UserInfoTest, ConcurrentWritersAndSnapshots) {
  auto u = NewUserInfo(1);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (std::int64_t i = 0; i < 20000; ++i) {
        // Writer 0 produces even numbers and writer 1 odd ones, so a value always tells which
        // writer it came from and the two never write the same one.
        std::int64_t v = i * 2 + w;
        u->SetUserVipLevel(v, v, v);
        u->SetTableChairId(v, v);
        u->SetUserNickName("name" + std::to_string(v));
        // The length runs through 0 to 3, so the list changes size while others read it.
        u->SetDecorations(std::vector<UserDecoration>(static_cast<std::size_t>(i % 4), {v, v}));
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        UserInfo_Login l = u->GetUserInfo_Login(0, 0, 0, 0, 0, false);
        UserInfo_Table t = u->GetUserInfo_Table();
        // Values are compared only within one snapshot. The two snapshots come from separate
        // calls, so a write may fall between them and they need not agree with each other.
        if (l.Vip != l.VipPoint || l.Vip != l.VipExpire || t.TableId != t.ChairId) ++torn;
        u->GetCopy()->IsPlayer();
        (void)u->GetUserNickName();
        (void)u->GetDecorations();
      }
    });
  }
  // The first two threads are the writers. They are joined before stop is set, so the readers keep
  // going until the writing is over; joining a reader first would wait forever.
  threads[0].join();
  threads[1].join();
  stop = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(torn.load(), 0);
  // No writer ever leaves a table, so whichever write came last set both numbers alike.
  EXPECT_EQ(u->GetUserLastTableId(), u->GetUserTableId());
}

}  // namespace
}  // namespace baloot::user
