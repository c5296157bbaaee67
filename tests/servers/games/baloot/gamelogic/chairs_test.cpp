/*
 * Checks the seat arithmetic for chairs 0 to 3: the turn order, partners, teams, a walk around the
 * table and the range test. The expected seats are written out as a table, so they share no
 * formula with the code under test.
 */
#include "servers/games/baloot/gamelogic/chairs.h"

#include <gtest/gtest.h>

#include <set>

namespace baloot::gamelogic {
namespace {

// The seating every phase relies on: the turn goes 0, 3, 2, 1; partners sit
// opposite; neighbours are opponents.
TEST(Chairs, TurnOrderAndTeams) {
  struct Case {
    std::int64_t chair, next, prev, partner, team;
  };
  const Case cases[] = {{0, 3, 1, 2, 0}, {1, 0, 2, 3, 1}, {2, 1, 3, 0, 0}, {3, 2, 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chair);
    EXPECT_EQ(nextChair(c.chair), c.next);
    EXPECT_EQ(prevChair(c.chair), c.prev);
    EXPECT_EQ(partnerOf(c.chair), c.partner);
    EXPECT_EQ(teamOf(c.chair), c.team);
    EXPECT_EQ(opponentsOf(c.chair), 1 - c.team);
    EXPECT_TRUE(sameTeam(c.chair, c.partner));
    EXPECT_FALSE(sameTeam(c.chair, c.next));
    EXPECT_FALSE(sameTeam(c.chair, c.prev));
  }
}

TEST(Chairs, WalkFromAnyChairVisitsEachOnce) {
  for (std::int64_t start = 0; start < CHAIR_COUNT; ++start) {
    std::set<std::int64_t> seen;
    // The set drops repeats, so a walk that landed on one chair twice would leave it short of four
    // entries.
    for (std::int64_t i = 0; i < CHAIR_COUNT; ++i) seen.insert(chairFrom(start, i));
    EXPECT_EQ(seen, (std::set<std::int64_t>{0, 1, 2, 3})) << start;
    EXPECT_EQ(chairFrom(start, 0), start);
  }
}

TEST(Chairs, OnlyFourSeats) {
  // Values just past both ends and one further out; 0 and 3 are the ends that still count.
  for (std::int64_t c : {-1, 4, 32}) EXPECT_FALSE(isChair(c)) << c;
  for (std::int64_t c : {0, 3}) EXPECT_TRUE(isChair(c)) << c;
}

}  // namespace
}  // namespace baloot::gamelogic
