/*
 * Checks a chair's record on its own: finding declared projects in a hand, testing and changing
 * the hand, the two resets, and the JSON form. Most tests start from withHand, which gives a
 * freshly reset record some cards. The hand keeps a set of bits beside its list of cards, and one
 * test follows both through plays, resets and decoding to see that they agree. gameInit clears
 * what belongs to a deal, while initData starts the record over for a new player.
 */
#include "servers/games/baloot/gamelogic/playerinfo.h"

#include <gtest/gtest.h>

namespace baloot::gamelogic {
namespace {

// A card is suit plus rank, so the spade ace is 24 + 7 = 31. Rank 3, the ten, has no name here and
// appears as H + 3.
constexpr std::int64_t D = 0, C = 8, H = 16, S = 24;
constexpr std::int64_t r7 = 0, r8 = 1, r9 = 2, rJ = 4, rQ = 5, rK = 6, rA = 7;

// gameInit must come first because it empties the hand. The played card goes into CurrentCard,
// outside the hand.
PlayerInfo withHand(Cards hand, std::int64_t played = NO_CARD) {
  PlayerInfo p;
  p.gameInit();
  p.HandCards = std::move(hand);
  p.CurrentCard = played;
  return p;
}

// The counts are indexed by project type: entry 0 is the number of siras declared, entry 2
// hundreds, entry 3 four hundreds.
TEST(PlayerInfo, AnalysisProject) {
  const Cards aces = {D + rA, C + rA, H + rA, S + rA, D + r7};
  struct Row {
    const char* name;
    Cards hand;
    std::int64_t played;
    std::vector<std::int64_t> counts;
    std::int64_t contract;
    std::int64_t callProject;
    std::vector<std::vector<std::int64_t>> projectCards;
  };
  // A card already played still counts, so the spade nine completes a sira. A call is accepted
  // whole or not at all: with two siras declared and one held, nothing is stored. When several
  // projects are found the highest comes first and becomes CallProject, and they do not share
  // cards: the hundred uses up the hearts, so the sira comes from clubs.
  const Row rows[] = {
      {"spades searched first", {D + r7, D + r8, D + r9, S + r7, S + r8}, S + r9, {1, 0, 0, 0}, Suit_Sun, 0,
       {{S + r7, S + r8, S + r9}}},
      {"two siras declared, one held", {D + r7, D + r8, D + r9, S + r7}, NO_CARD, {2, 0, 0, 0}, Suit_Sun,
       PROJECT_INVALID, {}},
      {"four aces in Hokum refused", aces, NO_CARD, {0, 0, 0, 1}, Suit_Hokum, PROJECT_INVALID, {}},
      {"four aces in Sun", aces, NO_CARD, {0, 0, 0, 1}, Suit_Sun, PROJECT_FOURHUNDRED, {{7, 15, 23, 31}}},
      {"nothing declared", aces, NO_CARD, {0, 0, 0, 0}, Suit_Sun, -1, {}},
      {"hundred and sira from one hand", {H + r7, H + r8, H + r9, H + 3, H + rJ, C + rQ, C + rK, C + rA}, NO_CARD,
       {1, 0, 1, 0}, Suit_Hokum, PROJECT_HUNDRED, {{H + r7, H + r8, H + r9, H + 3, H + rJ}, {C + rQ, C + rK, C + rA}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    PlayerInfo p = withHand(r.hand, r.played);
    p.analysisProject(r.counts, r.contract);
    EXPECT_EQ(p.CallProject, r.callProject);
    ASSERT_EQ(p.Projects.size(), r.projectCards.size());
    for (std::size_t i = 0; i < p.Projects.size(); ++i) EXPECT_EQ(p.Projects[i].Cards, r.projectCards[i]);
    EXPECT_EQ(p.bakProjects.size(), p.Projects.size());
  }
  PlayerInfo p = withHand(aces);
  p.analysisProject({0, 0, 0, 1}, Suit_Sun);
  // The two values differ for the same project: Score counts in the deal, and taskScore is kept
  // beside it.
  EXPECT_EQ(p.Projects[0].Score, 200);
  EXPECT_EQ(p.Projects[0].taskScore, 400);
  // A refused declaration leaves earlier projects alone, also when a
  // project it names before the missing one is held.
  for (const std::vector<std::int64_t>& counts : {std::vector<std::int64_t>{5, 0, 0, 0}, {1, 0, 0, 1}}) {
    // With {1, 0, 0, 1} the four aces are there but no sira is, so results must be stored after
    // the whole call has been checked.
    p.analysisProject(counts, Suit_Sun);
    EXPECT_EQ(p.CallProject, PROJECT_FOURHUNDRED);
    ASSERT_EQ(p.Projects.size(), 1u);
    EXPECT_EQ(p.Projects[0].Cards, (Cards{7, 15, 23, 31}));
    ASSERT_EQ(p.bakProjects.size(), 1u);
    EXPECT_EQ(p.bakProjects[0].Cards, (Cards{7, 15, 23, 31}));
  }
  // Declaring nothing replaces them: no call, both lists empty.
  p.analysisProject({0, -1, 0, 0}, Suit_Sun);
  // A count below zero is taken as nothing declared. Unlike a refused call, this one succeeds and
  // clears the old projects.
  EXPECT_EQ(p.CallProject, -1);
  EXPECT_TRUE(p.Projects.empty());
  EXPECT_TRUE(p.bakProjects.empty());
}

TEST(PlayerInfo, ReshuffleTests) {
  PlayerInfo p = withHand({D + r7, C + r8, H + r9, S + r9, S + r7});
  EXPECT_TRUE(p.needReshuffle());
  // needReshuffle only answers, while isAllZeroScoreCard also sets CanDoReshuffle when it returns
  // true, so calling it is not free of effects.
  EXPECT_FALSE(p.CanDoReshuffle);
  EXPECT_TRUE(p.isAllZeroScoreCard());
  EXPECT_TRUE(p.CanDoReshuffle);
  PlayerInfo q = withHand({D + r7, C + r8, H + rJ});
  EXPECT_FALSE(q.isAllZeroScoreCard());
  EXPECT_FALSE(q.CanDoReshuffle);
  // An empty hand passes too, so a caller must deal before asking.
  EXPECT_TRUE(withHand({}).needReshuffle());
}

TEST(PlayerInfo, CardsLeaveTheHand) {
  PlayerInfo p = withHand({H + rQ, H + rK, D + r7});
  p.HaveBaloot = true;
  // Stays false until both the queen and the king of the suit have left the hand; playing one of
  // them is not enough.
  EXPECT_FALSE(p.outAllBalootCard(CardType_Heart));
  ASSERT_TRUE(p.removeCard(H + rQ));
  EXPECT_EQ(p.CurrentCard, H + rQ);
  EXPECT_FALSE(p.outAllBalootCard(CardType_Heart));
  ASSERT_TRUE(p.removeCard(H + rK));
  EXPECT_TRUE(p.outAllBalootCard(CardType_Heart));
  EXPECT_FALSE(p.outAllBalootCard(CardType_Invalid));
  // A card that is not held is refused.
  EXPECT_FALSE(p.removeCard(H + rK));
  EXPECT_EQ(p.HandCards, Cards{D + r7});
  EXPECT_FALSE(p.IsAllTrumpCard(CardType_Heart));
  EXPECT_TRUE(p.IsAllTrumpCard(CardType_Diamond));
  // With no cards left the answer is true for whatever suit is asked, even CardType_Invalid.
  EXPECT_TRUE(withHand({}).IsAllTrumpCard(CardType_Invalid));
}

TEST(PlayerInfo, ResetsKeepMatchState) {
  PlayerInfo p;
  p.initData(42, 1000, 7);
  p.IsValid = true;
  p.bet = 100;
  p.roundScores = {3};
  p.Doublings = {{1, 2}};
  p.HandCards = {1, 2};
  // Must survive gameInit, as the bets and round scores do, and goes back to -1 with initData.
  p.controlDoubling = 8;
  p.gameInit();
  EXPECT_TRUE(p.IsValid);
  EXPECT_EQ(p.TotalScore, 7);
  EXPECT_EQ(p.bet, 100);
  EXPECT_EQ(p.roundScores.size(), 1u);
  EXPECT_EQ(p.controlDoubling, 8);
  EXPECT_TRUE(p.HandCards.empty());
  // Reset to four zeros, not to an empty list.
  EXPECT_EQ(p.ProjectTips, (std::vector<std::int64_t>{0, 0, 0, 0}));
  p.initData(43, 5, 0);
  EXPECT_FALSE(p.IsValid);
  EXPECT_EQ(p.userID, 43);
  EXPECT_EQ(p.controlDoubling, -1);
  EXPECT_TRUE(p.Doublings.empty());
  EXPECT_TRUE(p.roundScores.empty());
}

// The hand's bits follow every change a chair's record goes through: a
// deal, plays (a card held twice too), the resets and a decoded record.
TEST(PlayerInfo, HandBitsFollowEveryHandChange) {
  // Works the bits out afresh from the list and compares them with those kept along the way.
  const auto same = [](const PlayerInfo& p) { return p.HandCards.bits() == cardBits(p.HandCards.list()); };
  PlayerInfo p = withHand({D + r7, D + rA, H + rQ, H + rK, S + r9});
  EXPECT_TRUE(same(p));
  EXPECT_TRUE(p.HandCards.distinct());
  EXPECT_TRUE(p.removeCard(H + rQ));
  EXPECT_TRUE(same(p));
  EXPECT_FALSE(p.HandCards.holds(H + rQ));
  EXPECT_FALSE(p.removeCard(H + rQ));
  EXPECT_TRUE(same(p));
  p.HandCards.push_back(D + r7);  // bad data: a card twice
  EXPECT_FALSE(p.HandCards.distinct());
  // Removing one of two equal cards must leave the bit set, so the bit cannot simply be cleared on
  // each play.
  EXPECT_TRUE(p.removeCard(D + r7));
  EXPECT_TRUE(p.HandCards.holds(D + r7)) << "the other one is still held";
  EXPECT_TRUE(same(p));
  EXPECT_TRUE(p.removeCard(D + r7));
  EXPECT_FALSE(p.HandCards.holds(D + r7));
  EXPECT_TRUE(same(p));
  p.gameInit();
  EXPECT_EQ(p.HandCards.bits(), 0u);
  // 40 and -3 lie outside the 32 cards. No card is repeated here, yet distinct() is false, so it
  // also rejects numbers out of range.
  p.HandCards = {C + rJ, 40, -3};
  EXPECT_TRUE(same(p));
  EXPECT_FALSE(p.HandCards.distinct());
  p.initData(1, 0, 0);
  EXPECT_EQ(p.HandCards.bits(), 0u);
  nlohmann::ordered_json j = withHand({S + rA, S + rK});
  PlayerInfo decoded;
  // Decoding fills the list from JSON, which carries no bits, so they have to be rebuilt.
  from_json(j, decoded);
  EXPECT_EQ(decoded.HandCards.bits(), cardBits(Cards{S + rA, S + rK}));
  EXPECT_EQ(j["HandCards"], (Cards{S + rA, S + rK}));
}

TEST(PlayerInfo, JsonHasTheExportedFieldsInOrder) {
  PlayerInfo p;
  p.initData(42, 1000, 0);
  p.Projects = {SingleProject{PROJECT_SIRA, 20, {0, 1, 2}, 20}};
  // ordered_json keeps the order of insertion; the plain json type would sort the keys and hide a
  // change of order.
  nlohmann::ordered_json j = p;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want = {
      "IsValid",        "HandCards",       "EndScore",        "TotalScore",         "AutoOut",
      "LastAction",     "LastActionData",  "CurrentCard",     "WinCardScore",       "WinCardChangeScore",
      "TotalChangeScore", "FinalCalcScore", "Projects",       "CallProject",        "CanAction",
      "CanGawah",       "HaveBaloot",      "IsCallBiggest",   "WinCardNumber",      "LeftSendCards",
      "CanDoReshuffle", "ReshuffleAction", "IsReshuffleTime", "BigCards",           "Doublings",
      "MatchScore",     "LevelValue",      "IsSurrender",     "ProjectTips",        "LadderInfo",
      "LadderChangeValue", "LastWinCount"};
  EXPECT_EQ(keys, want);
  // taskScore was set to 20 but is not written, so it comes back as 0 below.
  EXPECT_EQ(j["Projects"].dump(), R"([{"Type":0,"Score":20,"Cards":[0,1,2]}])");
  EXPECT_EQ(j["LadderInfo"].dump(),
            R"({"Ladder":0,"Level":0,"Star":0,"Point":0,"MaxConWin":0,"WinCount":0,"LoseCount":0,)"
            R"("DrawCount":0,"CurConWin":0,"Records":[]})");
  PlayerInfo back = j.get<PlayerInfo>();
  EXPECT_EQ(back.userID, 0);  // server-only fields do not travel
  EXPECT_EQ(back.Projects[0].Cards, (Cards{0, 1, 2}));
  EXPECT_EQ(back.Projects[0].taskScore, 0);
}

}  // namespace
}  // namespace baloot::gamelogic
