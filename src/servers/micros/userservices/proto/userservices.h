// Client of the user service "userservices": levels and experience, records,
// the robot check, the user's public profile and VIP state.
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "servers/micros/records.h"

namespace baloot::micros::userservices::proto {

using micros::BadgePosition;
using micros::UserDecoration;
using micros::ItemPack;

// Each member has a default, so a caller can fill in what one call needs and leave the rest at
// zero or empty. Fields hands the visitor a non-const reference to each member under its quoted
// name, so one list can serve both a visitor that reads members and one that fills them. A member
// left out of Fields stays unseen by visitors, so a new one has to be added in both places.
struct Request {
  std::int64_t UserId = 0;
  std::string Name;
  std::string CountryName;
  std::int64_t Currency = 0;
  std::int64_t Point = 0;
  std::int64_t Level = 0;
  std::int64_t GameId = 0;
  std::int64_t Score = 0;
  std::int64_t DecorationType = 0;
  std::int64_t ItemId = 0;
  std::int64_t TaskID = 0;
  std::int64_t Status = 0;
  std::int64_t Charm = 0;
  std::int64_t Exp = 0;
  std::vector<std::int64_t> UserIds;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("Name", Name);
    v("CountryName", CountryName);
    v("Currency", Currency);
    v("Point", Point);
    v("Level", Level);
    v("GameId", GameId);
    v("Score", Score);
    v("DecorationType", DecorationType);
    v("ItemId", ItemId);
    v("TaskID", TaskID);
    v("Status", Status);
    v("Charm", Charm);
    v("Exp", Exp);
    v("UserIds", UserIds);
  }
};

// Carries the same three values as the parameters of DoRecord, in a struct of its own rather than
// as part of Request.
struct Request_record {
  std::int64_t UserId = 0;
  std::int64_t RecordId = 0;
  std::int64_t Count = 0;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("RecordId", RecordId);
    v("Count", Count);
  }
};

// UserId and ToUserId let one request name two users, like the two parameters of
// CanKickPrivateRoomUser; ToUserId stays 0 unless it is set.
struct Request_vip {
  std::string ProductId;
  std::int64_t PrivilegeType = 0;
  std::int64_t PurchaseSeconds = 0;
  std::int64_t Point = 0;
  std::int64_t UserId = 0;
  std::int64_t Level = 0;
  std::string Name;
  std::int64_t ToUserId = 0;
  template <class V>
  void Fields(V& v) {
    v("ProductId", ProductId);
    v("PrivilegeType", PrivilegeType);
    v("PurchaseSeconds", PurchaseSeconds);
    v("Point", Point);
    v("UserId", UserId);
    v("Level", Level);
    v("Name", Name);
    v("ToUserId", ToUserId);
  }
};

// UserHotInfo holds a vector of these by value, so this type is declared ahead of it.
struct SwitchInfo {
  std::int64_t SwitchType = 0;
  std::int64_t SwitchStatus = 0;
  template <class V>
  void Fields(V& v) {
    v("SwitchType", SwitchType);
    v("SwitchStatus", SwitchStatus);
  }
};

// Response uses this both alone and in a list. Decorations and Badges hold types from records.h,
// so a visitor passed here has to cope with those and with vectors of structs as well as with
// plain values.
struct UserHotInfo {
  std::int64_t UserId = 0;
  std::string NickName;
  std::int64_t Vip = 0;
  std::string FaceUrl;
  std::int64_t FaceId = 0;
  std::int64_t Sex = 0;
  std::string UserWords;
  std::int64_t PrivateRoomCount = 0;
  std::vector<UserDecoration> Decorations;
  std::vector<SwitchInfo> Switches;
  std::int64_t Currency = 0;
  std::int64_t Gold = 0;
  std::int64_t VipPoint = 0;
  std::int64_t VipExpire = 0;
  std::vector<BadgePosition> Badges;
  std::int64_t Charm = 0;
  std::int64_t Diamond = 0;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("NickName", NickName);
    v("Vip", Vip);
    v("FaceUrl", FaceUrl);
    v("FaceId", FaceId);
    v("Sex", Sex);
    v("UserWords", UserWords);
    v("PrivateRoomCount", PrivateRoomCount);
    v("Decorations", Decorations);
    v("Switches", Switches);
    v("Currency", Currency);
    v("Gold", Gold);
    v("VipPoint", VipPoint);
    v("VipExpire", VipExpire);
    v("Badges", Badges);
    v("Charm", Charm);
    v("Diamond", Diamond);
  }
};

// A default-constructed value equals what GetUserLevel gives after a failure, so a caller that
// sees only zeros can't tell a failed call from a reply that holds zeros.
struct LevelBaseInfo {
  std::int64_t Level = 0;
  std::int64_t Experience = 0;
  // An integer, while IsFacebook and IsAdd are bools. The visitor is given the declared type, so
  // changing it changes what is read or written under this name.
  std::int64_t IsWhite = 0;
  bool IsFacebook = false;
  std::int64_t LoginAward = 0;
  bool IsAdd = false;
  template <class V>
  void Fields(V& v) {
    v("Level", Level);
    v("Experience", Experience);
    v("IsWhite", IsWhite);
    v("IsFacebook", IsFacebook);
    v("LoginAward", LoginAward);
    v("IsAdd", IsAdd);
  }
};

struct SwitchLevel {
  std::int64_t SwitchType = 0;
  std::int64_t ShowLevel = 0;
  std::int64_t PopLevel = 0;
  template <class V>
  void Fields(V& v) {
    v("SwitchType", SwitchType);
    v("ShowLevel", ShowLevel);
    v("PopLevel", PopLevel);
  }
};

// RetCode starts at 0 and Success at false: a reply that was not filled in reads as unsuccessful
// through Success, while RetCode alone can't tell it from a reply that carries 0.
struct Response {
  std::int64_t RetCode = 0;
  std::string Data;
  // Optional, so a missing profile stays distinct from one whose members are all zero. LevelBase
  // has no such state: when it is missing it is simply zeros.
  std::optional<UserHotInfo> UserInfo;
  bool Success = false;
  std::int64_t Level = 0;
  std::int64_t Point = 0;
  std::int64_t Param = 0;
  LevelBaseInfo LevelBase;
  std::vector<std::int64_t> SwitchList;
  std::vector<UserHotInfo> UserInfos;
  std::vector<SwitchLevel> SwitchLevelList;
  template <class V>
  void Fields(V& v) {
    v("RetCode", RetCode);
    v("Data", Data);
    v("UserInfo", UserInfo);
    v("Success", Success);
    v("Level", Level);
    v("Point", Point);
    v("Param", Param);
    v("LevelBase", LevelBase);
    v("SwitchList", SwitchList);
    v("UserInfos", UserInfos);
    v("SwitchLevelList", SwitchLevelList);
  }
};

struct UserVip {
  std::int64_t Level = 0;
  std::int64_t Point = 0;
  std::int64_t Expire = 0;  // Unix seconds
  std::int64_t DailyPackageClaimDay = 0;
  template <class V>
  void Fields(V& v) {
    v("Level", Level);
    v("Point", Point);
    v("Expire", Expire);
    v("DailyPackageClaimDay", DailyPackageClaimDay);
  }
};

struct VipPrivilege {
  std::int64_t Privilege = 0;
  std::int64_t Param = 0;
  template <class V>
  void Fields(V& v) {
    v("Privilege", Privilege);
    v("Param", Param);
  }
};

struct VipInfo {
  std::int64_t Level = 0;
  std::int64_t Point = 0;
  std::vector<VipPrivilege> Privileges;
  std::vector<ItemPack> DailyPackage;
  // The quoted name in Fields repeats this spelling. Renaming the member leaves the visited name
  // as it is, but changing the string changes the name a visitor reads or writes.
  std::vector<ItemPack> UpgragePackage;
  template <class V>
  void Fields(V& v) {
    v("Level", Level);
    v("Point", Point);
    v("Privileges", Privileges);
    v("DailyPackage", DailyPackage);
    v("UpgragePackage", UpgragePackage);
  }
};

struct PurchaseLimit {
  std::int64_t PurchaseLimitType = 0;
  std::int64_t PurchaseLimitCount = 0;
  template <class V>
  void Fields(V& v) {
    v("PurchaseLimitType", PurchaseLimitType);
    v("PurchaseLimitCount", PurchaseLimitCount);
  }
};

struct PurchasePackage {
  std::int64_t PackageId = 0;
  std::string Name;
  std::string Desc;
  std::string ProductId;
  double Price = 0;
  std::vector<ItemPack> Items;
  PurchaseLimit Limit;
  bool BuyAble = false;
  template <class V>
  void Fields(V& v) {
    v("PackageId", PackageId);
    v("Name", Name);
    v("Desc", Desc);
    v("ProductId", ProductId);
    v("Price", Price);
    v("Items", Items);
    // Goes through Embed, not the plain call, and under the type's name instead of the member's. A
    // visitor used on this struct therefore needs an Embed method besides its call operator.
    v.Embed("PurchaseLimit", Limit);
    v("BuyAble", BuyAble);
  }
};

struct Reponse_vip {
  std::int64_t Value = 0;
  std::int64_t Code = 0;
  std::string Data;
  bool Success = false;
  // The proto:: prefix is needed because the members UserVip and VipInfo have the names of their
  // own types. Inside the struct the bare name would come to mean the member, and the declaration
  // would not compile.
  std::optional<proto::UserVip> UserVip;
  std::vector<proto::VipInfo> VipList;
  std::optional<proto::VipInfo> VipInfo;
  std::vector<PurchasePackage> PurchasePackages;
  template <class V>
  void Fields(V& v) {
    v("Value", Value);
    v("Code", Code);
    v("Data", Data);
    v("Success", Success);
    v("UserVip", UserVip);
    v("VipList", VipList);
    v("VipInfo", VipInfo);
    v("PurchasePackages", PurchasePackages);
  }
};

// The user's level record; all zero after a failure.
LevelBaseInfo GetUserLevel(std::int64_t userId);
// The service's RetCode; 0 after a failure.
std::int64_t AddExperience(std::int64_t userId, std::int64_t exp);
// There is no result, so a caller can't base a later step on whether the count was recorded.
void DoRecord(std::int64_t userId, std::int64_t recordId, std::int64_t count);
// False after a failure.
bool IsRobot(std::int64_t userId);
// Test the result before reading it: an empty optional means there is no profile, which differs
// from a profile full of zeros.
std::optional<UserHotInfo> GetUserInfo(std::int64_t userId);
std::optional<proto::UserVip> GetUserVipInfo(std::int64_t userId);
// Both ids have the same type, so swapped arguments compile without a warning; the user who kicks
// comes first and the one to be removed second.
bool CanKickPrivateRoomUser(std::int64_t userId, std::int64_t toUserId);

}  // namespace baloot::micros::userservices::proto
