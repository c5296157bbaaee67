/*
 * Covers how a deck is made and dealt, then the play hints that depend on the contract. shuffle
 * may take its order from a card library or a workbook, and falls back to a random deck when that
 * source gives nothing usable; dealing then moves currentCardIndex forward through the cards.
 * Trump and suit are state of the cardlogic object, so the hint tests set them before asking.
 * Seeded or scripted random sources make the runs repeatable, and a fake library records what it
 * was asked.
 */
#include "servers/games/baloot/gamelogic/cardlogic.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <deque>
#include <filesystem>

#include "support.h"

namespace baloot::gamelogic {
namespace {

constexpr std::int64_t D = 0, C = 8, H = 16, S = 24;
constexpr std::int64_t r7 = 0, r8 = 1, r9 = 2, r10 = 3, rJ = 4, rQ = 5, rA = 7;

// Plays back `script`, then draws from a seeded engine.
class ScriptedRandom : public RandomSource {
 public:
  // Scripted numbers are returned as they stand, without a check against n, so a script must hold
  // values that suit the draw.
  std::int64_t Intn(std::int64_t n) override {
    if (script.empty()) return rest_.Intn(n);
    const std::int64_t v = script.front();
    script.pop_front();
    return v;
  }
  std::deque<std::int64_t> script;

 private:
  // Takes over when the script runs out, so a shuffle can go on after the one scripted draw.
  SeededRandom rest_{7};
};

class FakeLibrary : public CardLibrary {
 public:
  std::pair<bool, std::vector<std::int64_t>> GetControlCards(std::int64_t libraryType, std::int64_t controlChair,
                                                             std::int64_t firstOutChair,
                                                             std::int64_t doublings) override {
    calls.push_back({libraryType, controlChair, firstOutChair, doublings});
    // ok and deck are independent, which lets a test report failure along with a perfectly good
    // deck.
    return {ok, deck};
  }
  std::pair<bool, std::vector<BalootCardLibrary>> GetUserControlCards(std::int64_t) override {
    return {ok, libraries};
  }
  bool ok = true;
  std::vector<std::int64_t> deck;
  std::vector<BalootCardLibrary> libraries;
  std::vector<std::array<std::int64_t, 4>> calls;
};

std::vector<std::int64_t> deckOf(const cardlogic& logic) { return {logic.cards.begin(), logic.cards.end()}; }

std::vector<std::int64_t> reversedDeck() {
  std::vector<std::int64_t> d;
  for (std::int64_t c = 31; c >= 0; --c) d.push_back(c);
  return d;
}

TEST(CardLogic, PlainShuffleIsUniformPermutation) {
  SeededRandom random(1);
  cardlogic logic(random);
  EXPECT_EQ(logic.trumpType, CardType_Invalid);
  EXPECT_EQ(logic.suit, Suit_Invalid);
  std::array<std::array<int, 32>, 32> seen{};  // [position][card]
  // 32000 rounds over 32 places give 1000 expected hits per pair. The standard deviation is about
  // 31, so limits 200 away leave more than six deviations of room.
  const int rounds = 32000;
  for (int i = 0; i < rounds; ++i) {
    logic.shuffle(false, -1, 0, -1, false);
    ASSERT_TRUE(isFullDeck(deckOf(logic)));
    for (std::size_t p = 0; p < 32; ++p) ++seen[p][static_cast<std::size_t>(logic.cards[p])];
  }
  // Every card reaches every place, its own included, about 1000 times.
  for (std::size_t p = 0; p < 32; ++p) {
    for (std::size_t c = 0; c < 32; ++c) {
      EXPECT_GT(seen[p][c], 800) << "card " << c << " at " << p;
      EXPECT_LT(seen[p][c], 1200) << "card " << c << " at " << p;
    }
  }
}

TEST(CardLogic, ShuffleResetsDealStateButKeepsContract) {
  SeededRandom random(2);
  cardlogic logic(random);
  logic.setTrumpAndSuit(CardType_Heart, Suit_Hokum);
  logic.setIsFirstOutCardClose(true);
  logic.getOneCard();
  logic.shuffle(false, -1, 0, -1, false);
  // The trump is cleared but the suit stays, so the two match again only after the next
  // setTrumpAndSuit.
  EXPECT_EQ(logic.trumpType, CardType_Invalid);
  EXPECT_EQ(logic.suit, Suit_Hokum);
  EXPECT_EQ(logic.currentCardIndex, 0);
  EXPECT_FALSE(logic.isFirstOutCardClose);
}

TEST(CardLogic, LibraryTypeDraws) {
  struct Row {
    bool newUser;
    // r is the scripted draw and type the library type it must lead to. For an ordinary user with
    // doubling -1, the draws 79, 85 and 90 give types 0, 1 and 2; a new user or another doubling
    // changes the mapping.
    std::int64_t doubling, r, type;
  };
  const Row rows[] = {{true, -1, 10, 4}, {false, -1, 85, 1}, {false, 0, 50, 5}, {false, -1, 79, 0},
                      {false, -1, 90, 2}, {false, 3, 49, 3}};
  for (const auto& row : rows) {
    ScriptedRandom draws;
    FakeLibrary library;
    library.deck = reversedDeck();
    cardlogic drawn(draws, &library);
    // Queued after construction, so this number is the first draw that shuffle makes.
    draws.script = {row.r};
    drawn.shuffle(false, 2, 1, row.doubling, row.newUser);
    ASSERT_EQ(library.calls.size(), 1u);
    EXPECT_EQ(library.calls[0], (std::array<std::int64_t, 4>{row.type, 2, 1, row.doubling})) << row.r;
    // The library's order is kept exactly, with no further mixing.
    EXPECT_EQ(deckOf(drawn), reversedDeck());
  }
}

TEST(CardLogic, ControlDeckUsedOnlyWhenItIsADeck) {
  struct Row {
    const char* name;
    bool ok;
    std::vector<std::int64_t> deck;
  };
  std::vector<std::int64_t> dup = reversedDeck();
  // Still 32 entries, but card 25 now appears twice and 26 is gone, so a check of length alone
  // would pass it.
  dup[5] = dup[6];
  std::vector<std::int64_t> outside = reversedDeck();
  outside[0] = 32;
  // The first row carries a valid deck with a failed call: the result flag has to be obeyed before
  // the deck is looked at.
  const Row rows[] = {{"failed call", false, reversedDeck()},
                      {"short", true, {0, 1, 2}},
                      {"duplicate", true, dup},
                      {"outside 0..31", true, outside}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SeededRandom random(3);
    FakeLibrary library;
    library.ok = row.ok;
    library.deck = row.deck;
    cardlogic logic(random, &library);
    logic.shuffle(false, 0, 3, -1, false);
    // A rejected deck is not asked for again; the shuffle falls back at once.
    EXPECT_EQ(library.calls.size(), 1u);
    EXPECT_TRUE(isFullDeck(deckOf(logic)));
    EXPECT_NE(deckOf(logic), row.deck);
  }
  SeededRandom random(3);
  FakeLibrary library;
  cardlogic logic(random, &library);
  logic.shuffle(false, 4, 3, -1, false);  // no control chair: no call
  EXPECT_TRUE(library.calls.empty());
}

// Writes a one-sheet workbook whose first row holds `cells` (numbers when
// they parse, strings otherwise; empty text leaves the cell out).
void writeWorkbook(const std::string& path, const std::vector<std::string>& cells) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto col = static_cast<lxw_col_t>(i);
    // The column number still advances, which leaves a gap in the row. Without this line strtod
    // would stop at the end of the empty text and a 0 would be written.
    if (cells[i].empty()) continue;
    char* end = nullptr;
    const double v = std::strtod(cells[i].c_str(), &end);
    // A number counts when the whole text was consumed; "x1" stops at the x and is stored as a
    // string.
    if (end && *end == '\0') {
      worksheet_write_number(ws, 0, col, v, nullptr);
    } else {
      worksheet_write_string(ws, 0, col, cells[i].c_str(), nullptr);
    }
  }
  worksheet_write_number(ws, 1, 0, 9, nullptr);  // later rows are ignored
  // libxlsxwriter writes the file on closing, so the path is not ready before this call.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

TEST(CardLogic, TestDeckWorkbook) {
  testsupport::TempDir dir;
  const std::string path = dir / "balootcards.xlsx";
  writeWorkbook(path, {"3", "31", "x", "40"});
  SeededRandom random(4);
  cardlogic logic(random, nullptr, path);
  logic.shuffle(true, -1, 0, -1, false);
  // x counts as 0, 40 is skipped.
  EXPECT_EQ(logic.cards[0], 3);
  EXPECT_EQ(logic.cards[1], 31);
  EXPECT_EQ(logic.cards[2], 0);
  // Three usable cells cannot fill a deck, so the remaining places must have received the cards
  // not yet named.
  EXPECT_TRUE(isFullDeck(deckOf(logic)));
  EXPECT_EQ(logic.getOneCard(), 3);

  // Same path, new contents: readBalootCards opens the file again on a later call.
  writeWorkbook(path, {"5", "", "7"});  // a skipped column reads as 0
  ASSERT_TRUE(logic.readBalootCards());
  EXPECT_EQ((std::vector<std::int64_t>{logic.cards[0], logic.cards[1], logic.cards[2]}), (Cards{5, 0, 7}));

  writeWorkbook(path, {"40", "x1"});  // nothing usable but "x1" = 0
  EXPECT_TRUE(logic.readBalootCards());
  EXPECT_EQ(logic.cards[0], 0);
  // Neither number is a card, so unlike the row before there is nothing to place and the read
  // fails.
  writeWorkbook(path, {"40", "-1"});
  EXPECT_FALSE(logic.readBalootCards());

  cardlogic missing(random, nullptr, dir / "none.xlsx");
  EXPECT_FALSE(missing.readBalootCards());
  std::FILE* f = std::fopen((dir / "bad.xlsx").c_str(), "w");
  std::fputs("not a zip", f);
  std::fclose(f);
  cardlogic bad(random, nullptr, dir / "bad.xlsx");
  EXPECT_FALSE(bad.readBalootCards());
  // A workbook that cannot be read does not stop the deal; a full deck is still produced.
  bad.shuffle(true, -1, 0, -1, false);
  EXPECT_TRUE(isFullDeck(deckOf(bad)));
}

TEST(CardLogic, DealsFiveSortedAndStopsAtDeckEnd) {
  SeededRandom random(5);
  cardlogic logic(random);
  for (int chair = 0; chair < 4; ++chair) {
    Cards hand = logic.getNormalCards();
    ASSERT_EQ(hand.size(), 5u);
    EXPECT_TRUE(std::is_sorted(hand.begin(), hand.end(), [](auto a, auto b) {
      return getCardSortValue(a, CardType_Invalid) < getCardSortValue(b, CardType_Invalid);
    }));
  }
  // Four hands of five used positions 0 to 19, so the next card is the public one.
  EXPECT_EQ(logic.getOneCard(), logic.cards[PUBLIC_CARD_POS]);
  while (logic.currentCardIndex < CARD_COUNT) logic.getOneCard();
  // Past the end the answer is NO_CARD, not a read beyond the deck.
  EXPECT_EQ(logic.getOneCard(), NO_CARD);
}

TEST(CardLogic, ArrangedDealFollowsTheLibrary) {
  SeededRandom random(6);
  FakeLibrary library;
  BalootCardLibrary lib;
  // Two Aces can be placed; "Z" matches no rank and adds nothing. With the four equal cards of the
  // project that makes six.
  lib.Cards = {{"A", 2}, {"Z", 1}};
  lib.Projects = {{"四张相同", 1, false}};
  lib.PublicCard = "J";
  library.libraries = {BalootCardLibrary{}, lib};  // the first places nothing, so the second is used
  cardlogic logic(random, &library);
  logic.getNormalCards();  // chair dealt before
  const Cards hand = logic.getNormalCardsInControl(77);
  int aces = 0;
  // The remainder by 8 strips the suit and leaves the rank. The bound below is a minimum, since
  // chance can add more Aces.
  for (auto c : hand) aces += c % 8 == rA;
  EXPECT_GE(aces, 2);
  // Six placed in all: the sixth stays as the next card.
  EXPECT_EQ(logic.currentCardIndex, 10);
  // Position 10 holds the sixth placed card, so the Jack can come from position 11 onward. If no
  // Jack is left there, the public card must be something else, and the next check covers both
  // outcomes.
  const bool jackLeft = std::any_of(logic.cards.begin() + 11, logic.cards.end(), [](auto c) { return c % 8 == rJ; });
  EXPECT_EQ(logic.cards[PUBLIC_CARD_POS] % 8 == rJ, jackLeft);
  EXPECT_TRUE(isFullDeck(deckOf(logic)));

  library.ok = false;
  cardlogic plain(random, &library);
  EXPECT_EQ(plain.getNormalCardsInControl(77).size(), 5u);
}

TEST(CardLogic, HugeLibraryCountsFromThePeerEndAtTheFirstMiss) {
  SeededRandom random(8);
  FakeLibrary library;
  BalootCardLibrary lib;
  // 2^60 steps would not finish in practice, so the test ends only if placing stops at the first
  // card it cannot find.
  const std::int64_t huge = std::int64_t{1} << 60;
  lib.Cards = {{"Z", huge}};                   // no such rank: nothing can be placed
  lib.Projects = {{"no such project", huge, false}};
  lib.SameTypeCount = 0;
  library.libraries = {lib};
  cardlogic logic(random, &library);
  EXPECT_EQ(logic.getNormalCardsInControl(77).size(), 5u);
  EXPECT_TRUE(isFullDeck(deckOf(logic)));
}

TEST(CardLogic, ArrangedDealWithTheCursorOutsideTheDeckPlacesNothing) {
  FakeLibrary library;
  BalootCardLibrary lib;
  lib.Cards = {{"A", 4}};
  lib.SameTypeCount = 3;
  lib.PublicCard = "J";
  library.libraries = {lib};
  // One before the start, far before it, just past the last card, and far past it.
  for (std::int64_t cursor : {std::int64_t{-1}, std::int64_t{-40}, std::int64_t{32}, std::int64_t{1} << 40}) {
    SCOPED_TRACE(cursor);
    SeededRandom random(9);
    cardlogic logic(random, &library);
    const auto before = deckOf(logic);
    // Set directly, because ordinary dealing would not bring the cursor to these places.
    logic.currentCardIndex = cursor;
    logic.getNormalCardsInControl(77);
    EXPECT_EQ(deckOf(logic), before);
  }
}

TEST(CardLogic, CardsByProjectDesc) {
  SeededRandom random(7);
  cardlogic logic(random);
  // With the deck in order a card's number is also its position, so the expected cards can be read
  // off. Runs come from the top of spades: three cards are 29, 30 and 31.
  std::iota(logic.cards.begin(), logic.cards.end(), 0);
  EXPECT_EQ(logic.getCardsByProjectDesc({"三联顺", 1, true}, 0), (Cards{S + 5, S + 6, S + 7}));
  EXPECT_EQ(logic.getCardsByProjectDesc({"五联顺", 1, true}, 0), (Cards{S + 3, S + 4, S + 5, S + 6, S + 7}));
  EXPECT_EQ(logic.getCardsByProjectDesc({"四张相同", 1, false}, 0), (Cards{D + r10, C + r10, H + r10, S + r10}));
  // The second argument is the first position still free. Starting at 8 leaves out the eight
  // diamonds, and no rank has four cards left.
  EXPECT_EQ(logic.getCardsByProjectDesc({"四张相同", 1, false}, 8), Cards{});  // diamonds already dealt
  EXPECT_EQ(logic.getCardsByProjectDesc({"other", 1, false}, 0), Cards{});
}

TEST(CardLogic, FollowSuitWinnerAndFallback) {
  SeededRandom random(8);
  cardlogic logic(random);
  const Cards hand = {C + r7, H + r8, H + rA};
  EXPECT_TRUE(logic.canOut(H + r8, CardType_Heart, hand));
  EXPECT_FALSE(logic.canOut(C + r7, CardType_Heart, hand));
  // Without a heart in the hand the club may be played.
  EXPECT_TRUE(logic.canOut(C + r7, CardType_Heart, Cards{C + r7, S + r7}));
  EXPECT_FALSE(logic.canOut(D + r7, CardType_Invalid, hand));
  EXPECT_EQ(logic.getWinner({D + r7, S + rA, D + r10, D + r9}, CardType_Diamond), 2);

  struct Row {
    const char* name;
    // A led value of 4 names no suit, so there is nothing to follow.
    std::int64_t trump, led;
    Cards hand;
    std::int64_t card;
  };
  // The suit is chosen first, then its lowest card: following hearts gives the nine (2), not the
  // ten (13). An empty hand yields NO_CARD.
  const Row rows[] = {
      {"empty", CardType_Invalid, 4, {}, NO_CARD},
      {"single", CardType_Invalid, 0, {S + r7}, S + r7},
      {"follows the led suit", CardType_Invalid, CardType_Heart, {D + r7, H + r9, H + r10}, H + r9},
      {"Sun, longest suit", CardType_Invalid, 4, {D + r7, D + r8, H + r7, H + r8, H + r9}, H + r7},
      {"Sun, longest is diamonds", CardType_Invalid, 4, {D + r7, D + r8, D + r9, H + r7, H + r8}, D + r7},
      {"Hokum with trump: shortest side suit", CardType_Spade, 4,
       {D + r7, D + r8, H + r7, S + r7, S + r8}, H + r7},
      {"Hokum, all trump", CardType_Spade, CardType_Heart, {S + r7, S + r8}, S + r7},
      {"Hokum without trump: longest", CardType_Spade, 4, {D + r7, C + r7, C + r8}, C + r7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Must precede worstCard, which takes no trump argument and reads the one stored here.
    logic.setTrumpAndSuit(r.trump, r.trump == CardType_Invalid ? Suit_Sun : Suit_Hokum);
    EXPECT_EQ(logic.worstCard(r.hand, r.led), r.card);
  }
}

TEST(CardLogic, BestProjectHints) {
  SeededRandom random(9);
  cardlogic logic(random);
  const Cards aces = {D + rA, C + rA, H + rA, S + rA, D + r7, D + r8, D + r9, C + rQ};
  logic.setTrumpAndSuit(CardType_Heart, Suit_Hokum);
  // The first slot counts runs of three, here 7-8-9 of diamonds. The four Aces fall in the third
  // slot under Hokum and move to the fourth under Sun.
  EXPECT_EQ(logic.getBestProject(aces), (std::array<std::int64_t, 4>{1, 0, 1, 0}));
  logic.setTrumpAndSuit(CardType_Invalid, Suit_Sun);
  EXPECT_EQ(logic.getBestProject(aces), (std::array<std::int64_t, 4>{1, 0, 0, 1}));
  const Cards twoSiras = {D + r7, D + r8, D + r9, S + r7, S + r8, S + r9, H + rA, C + rA};
  EXPECT_EQ(logic.getBestProject(twoSiras), (std::array<std::int64_t, 4>{2, 0, 0, 0}));
  EXPECT_FALSE(cardlogic::test(1));
  EXPECT_TRUE(cardlogic::test(2));
}

}  // namespace
}  // namespace baloot::gamelogic
