// Wire records that several platform services share.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace baloot::micros {

struct ItemPack {
  std::int64_t ItemId = 0;
  std::int64_t Count = 0;
  std::int64_t Day = 0;
  template <class V>
  void Fields(V& v) {
    v("ItemId", ItemId);
    v("Count", Count);
    v("Day", Day);
  }
};

// A decoration a user wears, as the user service reports it.
struct UserDecoration {
  std::int64_t Type = 0;
  std::int64_t ItemId = 0;
  template <class V>
  void Fields(V& v) {
    v("Type", Type);
    v("ItemId", ItemId);
  }
};

struct BadgePosition {
  std::int64_t Position = 0;
  std::int64_t BadgeId = 0;
  std::int64_t Level = 0;
  template <class V>
  void Fields(V& v) {
    v("Position", Position);
    v("BadgeId", BadgeId);
    v("Level", Level);
  }
};

// The scope of a task or activity action ("task", "activityservice").
struct TaskScope {
  std::vector<std::string> GameNames;
  std::string GameName;
  std::string RankCrdate;
  template <class V>
  void Fields(V& v) {
    v("GameNames", GameNames);
    v("GameName", GameName);
    v("RankCrdate", RankCrdate);
  }
};

}  // namespace baloot::micros
