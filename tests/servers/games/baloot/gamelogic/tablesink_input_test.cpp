// The command and timer dispatch of the table sink: bad input is answered as
// the protocol says (or not at all), logged, and leaves the deal unchanged.
#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "scene_fixture.h"
#include "servers/common/fieldreader.h"
#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

using ::testing::HasSubstr;

// Feeds commands, timer numbers and table callbacks to a real table sink on a fake table, then
// reads back what was sent, logged, timed or changed in the scene. The command tests start in the
// first buying round with four seated humans and a text copy of the scene, so a refused input can
// be shown to have changed nothing. The body tests skip the table and call the action decoder
// directly, once against fixed expectations and once against the general JSON reader. The callback
// tests begin with an empty table, so they build the sink themselves before seating anyone. Tests
// that build a second sink can no longer use the saved scene copy.
class InputTest : public TableSinkTest {
 protected:
  void SetUp() override {
    Make(testRoom());
    SeatFour();
    // RunUntil tests its condition before it bids, so the run stops with the first bid still open
    // and the chair in turn able to act.
    ASSERT_TRUE(RunToPhase(Phase_FirstBuy));
    // Seating and dealing also send and log. Clearing here means that every later Logged or
    // SentNamed match comes from the test's own input.
    table.ClearRecords();
    before = Snapshot();
  }
  // The comparison is of serialized text, so it covers whatever getScene writes under these
  // arguments. Both copies must be taken with the same arguments, or they would differ without any
  // change in the scene.
  std::string Snapshot() { return scene().getScene(-1, true, false); }
  void ExpectUnchanged() { EXPECT_EQ(Snapshot(), before); }
  // Gives a chair that is not in turn; the modulo wraps the last chair round, so WhoseTurn 3 gives
  // chair 0.
  int Other() const { return static_cast<int>((sink->gameScene.WhoseTurn + 1) % 4); }
  std::string before;
};

TEST_F(InputTest, AnActionOutOfTurnIsLoggedAndNotAnswered) {
  // The body is the same bid that is accepted from the chair in turn, so the sender's chair is the
  // sole reason for the refusal. The silence matters too: an unhandled code from the right chair
  // does get a CMD_ACTION_FAILED.
  EXPECT_FALSE(table.Message(Index(Other()), "CMD_ACTION", R"({"Action":0,"Param":2})"));
  EXPECT_TRUE(table.Logged("tablesink.recvAction not WhoseTurn"));
  EXPECT_TRUE(table.Logged("action[buy]"));
  EXPECT_TRUE(table.SentNamed("CMD_ACTION_FAILED").empty());
  ExpectUnchanged();
}

TEST_F(InputTest, AWatcherOrStrangerCannotAct) {
  // User 300 is known to the table as a watcher, while 301 was never added. Both must end in the
  // same "not exist" log, since neither holds a chair.
  table.AddWatcher(300, 3000, 0);
  EXPECT_FALSE(table.Message(300, "CMD_ACTION", R"({"Action":0,"Param":2})"));
  EXPECT_TRUE(table.Logged("tablesink.recvAction,user[300] not exist"));
  EXPECT_FALSE(table.Message(301, "CMD_SYNCDATA", "x"));
  EXPECT_TRUE(table.Logged("tablesink.recvSyncData,user[301] not exist"));
  EXPECT_TRUE(table.SentNamed("CMD_ACTION_FAILED").empty());
  ExpectUnchanged();
}

TEST_F(InputTest, UndecodableBodiesAreLoggedEscapedAndRefused) {
  const int w = static_cast<int>(scene().WhoseTurn);
  // All six come from the chair in turn, so the turn check cannot be what refuses them. They cover
  // an empty body, a cut-off object, a wrong top-level kind, a wrong kind for a number, a wrong
  // kind for a list, and a control byte. The hex escape ends before the j, which is no hex digit.
  for (const char* body : {"", "{", "[1,2]", R"({"Action":"x"})", R"({"Action":0,"Projects":"no"})", "\x01junk"}) {
    EXPECT_FALSE(table.Message(Index(w), "CMD_ACTION", body)) << body;
  }
  EXPECT_TRUE(table.Logged("tablesink.recvAction Unmarshal failed"));
  // The last body holds a raw 0x01 byte. It may appear in a log line only in escaped form, so the
  // byte itself must be found in none of them.
  for (const auto& l : table.logs) EXPECT_EQ(l.find('\x01'), std::string::npos);
  EXPECT_TRUE(table.SentNamed("CMD_ACTION_FAILED").empty());
  ExpectUnchanged();
}

// An action's keys are its field names exactly; a missing or null list
// stays absent, and a value of another kind refuses the whole body.
TEST(ActionBody, DecodesByTheExactKeys) {
  using List = std::optional<std::vector<std::int64_t>>;
  // The value fields are compared only when read is true, so the zeros and empty lists in the
  // refused rows are fillers.
  struct Case {
    const char* body;
    bool read;
    std::int64_t action, param;
    List projects, correct;
  };
  // The lists are optionals because absent and empty differ: null leaves the list unset, while []
  // gives a set but empty vector. In the second row the keys differ only in case, so the body is
  // accepted and yet Action stays 0 instead of 5.
  const Case cases[] = {
      {R"({"Action":5,"Param":12,"Projects":[1,2]})", true, 5, 12, List{{1, 2}}, std::nullopt},
      {R"({"action":5,"PARAM":12,"projects":[1]})", true, 0, 0, std::nullopt, std::nullopt},
      {R"({"Action":14,"Projects":null,"CorrectCards":[]})", true, 14, 0, std::nullopt, List{std::vector<std::int64_t>{}}},
      {R"({"Action":1.5})", false, 0, 0, std::nullopt, std::nullopt},
      {R"({"Param":"3"})", false, 0, 0, std::nullopt, std::nullopt},
      {R"({"Projects":[1,"a"]})", false, 0, 0, std::nullopt, std::nullopt},
      {R"({"CorrectCards":{}})", false, 0, 0, std::nullopt, std::nullopt},
      {"[1]", false, 0, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto cmd = decodeCmdAction(c.body);
    // A mismatch must end the test here, because the lines below dereference the result; correctly
    // refused bodies are skipped by the continue.
    ASSERT_EQ(cmd.has_value(), c.read) << c.body;
    if (!cmd) continue;
    EXPECT_EQ(cmd->Action, c.action) << c.body;
    EXPECT_EQ(cmd->Param, c.param) << c.body;
    EXPECT_EQ(cmd->Projects, c.projects) << c.body;
    EXPECT_EQ(cmd->CorrectCards, c.correct) << c.body;
  }
}

// The usual bodies are read without a JSON tree; every body must still read
// exactly as the JSON reader of the record reads it.
TEST(ActionBody, ReadsEveryBodyAsTheJsonReaderDoes) {
  // A record half filled by a failed read is dropped with the local variable, so a refusal
  // compares as nullopt whatever was read before it.
  auto reference = [](const std::string& body) -> std::optional<CmdAction> {
    CmdAction c;
    if (!common::DecodeRecord(body, c, nullptr, common::ReadRules{.exactKeys = true})) return std::nullopt;
    return c;
  };
  std::vector<std::string> bodies = {
      R"({"Action":6,"Param":12})",
      R"({"Param":12,"Action":6})",
      R"({"Action":6,"Param":12,"Projects":[1,2,3,4]})",
      R"({"Action":11,"Param":3,"CorrectCards":[5, 6 ,7]})",
      " \t{\n\"Action\" : -4 ,\r\"Param\":0 }\n ",
      R"({"Action":6,"Param":12,"Projects":null,"CorrectCards":null})",
      R"({"Action":6,"Projects":[]})",
      R"({"Action":6,"Projects":[null,2]})",
      R"({"Action":6,"Projects":[1,]})",
      R"({"Action":6,"Projects":[,1]})",
      R"({"Action":6,"Projects":[1 2]})",
      R"({"Action":6,"Projects":[1)",
      R"({"Action":6,"Projects":[1.0]})",
      R"({"Action":6,"Projects":[[1]]})",
      R"({"Action":6,"Projects":[true]})",
      R"({"Action":6,"Projects":[1],"Projects":null})",
      R"({"Action":6,"Action":7})",
      R"({"Action":6,"Param":1,"Action":null})",
      R"({"Action":6,"action":7})",
      R"({"action":7})",
      R"({"Action":6,"Other":7})",
      R"({"Action":null})",
      R"({"Action":-0})",
      R"({"Action":-})",
      R"({"Action":01})",
      R"({"Action":0})",
      R"({"Action":1.5})",
      R"({"Action":2.0})",
      R"({"Action":1e2})",
      R"({"Action":1E2})",
      R"({"Action":+1})",
      R"({"Action":9223372036854775807})",
      R"({"Action":9223372036854775808})",
      R"({"Action":-9223372036854775808})",
      R"({"Action":-9223372036854775809})",
      R"({"Action":18446744073709551615})",
      R"({"Action":"6"})",
      R"({"Action":true})",
      R"({"Action":6,})",
      R"({"Action":6}})",
      R"({"Action":6} x)",
      R"({"Action":6)",
      R"({"Action" 6})",
      R"({,"Action":6})",
      R"({"Act\u0069on":6})",
      "{}",
      " { } ",
      "",
      "{",
      "null",
      "[1]",
      "6",
  };
  // Each byte value is put straight after a digit, outside and inside a list, which adds 512
  // bodies. Byte 55 is '7' and turns 6 into 67, a comma doubles the separator or trails in the
  // list, and a closing bracket ends the list early. Byte 0 stays in the body because the pieces
  // are std::string objects, which do not end at a NUL.
  for (int b = 0; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    bodies.push_back("{\"Action\":6" + c + ",\"Param\":1}");
    bodies.push_back("{\"Action\":6,\"Projects\":[1" + c + "]}");
  }
  for (const auto& body : bodies) {
    const auto want = reference(body);
    const auto got = decodeCmdAction(body);
    // Many of these bodies hold control or non-ASCII bytes, so they are escaped before they reach
    // the failure message.
    ASSERT_EQ(got.has_value(), want.has_value()) << ::baloot::log::Escape(body);
    if (!got) continue;
    EXPECT_EQ(got->Action, want->Action) << ::baloot::log::Escape(body);
    EXPECT_EQ(got->Param, want->Param) << ::baloot::log::Escape(body);
    EXPECT_EQ(got->Projects, want->Projects) << ::baloot::log::Escape(body);
    EXPECT_EQ(got->CorrectCards, want->CorrectCards) << ::baloot::log::Escape(body);
  }
}

TEST_F(InputTest, UnhandledActionCodesAreAnsweredWithTheCommandAndAnEmptyReason) {
  const int w = static_cast<int>(scene().WhoseTurn);
  for (int code : {7, 8, 9, 13, -1}) {
    // Cleared for each code, so that the single reply counted below belongs to this code and not
    // to the one before.
    table.sent.clear();
    const std::string body = R"({"Action":)" + std::to_string(code) + R"(,"Param":4})";
    EXPECT_FALSE(table.Message(Index(w), "CMD_ACTION", body));
    auto failed = table.SentNamed("CMD_ACTION_FAILED");
    ASSERT_EQ(failed.size(), 1u) << code;
    EXPECT_EQ(failed[0].userIndex, Index(w));
    // The reply repeats the decoded command, not the raw text: lists that the body left out come
    // back as null. For code 7 it starts with "Action":7,"Param":4 and ends with an empty ErrMsg.
    EXPECT_EQ(failed[0].data, R"({"Action":)" + std::to_string(code) +
                                  R"(,"Param":4,"Projects":null,"CorrectCards":null,"ErrMsg":""})");
  }
  ExpectUnchanged();
}

TEST_F(InputTest, TheSameBidTwiceIsTakenOnce) {
  // The chair is kept from before the first bid, so the second message comes from the same player
  // even if the turn has moved on.
  const int w = static_cast<int>(scene().WhoseTurn);
  ASSERT_TRUE(table.Message(Index(w), "CMD_ACTION", R"({"Action":0,"Param":2})"));
  // Read after the accepted bid, so both values already include it; the repeat may then add
  // nothing.
  const auto index = scene().Index;
  const auto actions = scene().userActions.size();
  EXPECT_FALSE(table.Message(Index(w), "CMD_ACTION", R"({"Action":0,"Param":2})"));
  EXPECT_EQ(scene().Index, index);
  EXPECT_EQ(scene().userActions.size(), actions);
}

TEST_F(InputTest, UnknownCommandsAndTimersDoNothing) {
  EXPECT_FALSE(table.Message(Index(0), "CMD_NOPE", "body"));
  EXPECT_TRUE(table.Logged("tablesink.OnGameMessage CMD_NOPE body"));
  const auto timers = table.timers.size();
  // Neither number may start or remove a timer, which the unchanged timer count shows along with
  // the unchanged scene.
  sink->OnTimer(33);
  sink->OnTimer(-1);
  EXPECT_EQ(table.timers.size(), timers);
  ExpectUnchanged();
}

TEST_F(InputTest, ChatIsRelayedOnlyInPlayFromItsOwnSenderAndShort) {
  // The third field is the sender's user id, here 1000. A message is relayed only when that field
  // matches the player who sent it.
  const std::string mine = "1/7/" + std::to_string(Uid(0));
  EXPECT_TRUE(table.Message(Index(0), "CMD_TABLECHAT", mine));
  EXPECT_TRUE(table.SentNamed("CMD_TABLECHAT").empty());  // bidding: dropped
  ASSERT_TRUE(RunToPhase(Phase_Play));
  table.sent.clear();
  // All three calls return true, so only the sent list tells them apart. The first is relayed, the
  // second names user 1001 but comes from chair 0, and the third carries 600 extra digits and is
  // too long.
  EXPECT_TRUE(table.Message(Index(0), "CMD_TABLECHAT", mine));
  EXPECT_TRUE(table.Message(Index(0), "CMD_TABLECHAT", "1/7/" + std::to_string(Uid(1))));
  EXPECT_TRUE(table.Message(Index(0), "CMD_TABLECHAT", mine + "/" + std::string(600, '9')));
  auto relayed = table.SentNamed("CMD_TABLECHAT");
  ASSERT_EQ(relayed.size(), 1u);
  // User index -1 addresses the whole table.
  EXPECT_EQ(relayed[0].userIndex, -1);
  EXPECT_EQ(relayed[0].data, mine);
}

TEST_F(InputTest, SyncDataOnlyFromThePlayerWhoseTurnItIsInCorrection) {
  const int w = static_cast<int>(scene().WhoseTurn);
  EXPECT_FALSE(table.Message(Index(w), "CMD_SYNCDATA", "d"));
  EXPECT_TRUE(table.Logged("tablesink.recvSyncData not CorrectPhase 2"));
  // The phase is written straight into the scene so that the phase check passes and the turn check
  // decides. The next chair is then refused and the chair in turn is accepted.
  scene().Phase = Phase_Correct;
  EXPECT_FALSE(table.Message(Index((w + 1) % 4), "CMD_SYNCDATA", "d"));
  EXPECT_TRUE(table.Message(Index(w), "CMD_SYNCDATA", "d"));
  auto sent = table.SentNamed("CMD_SYNCDATA");
  // One message in total also shows that the two refused calls sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].userIndex, -1);
}

TEST_F(InputTest, CancellingAutoPlayGivesBackTheTimeThatRemained) {
  auto room = testRoom();
  room.SecPlay = 15;
  // The play time has to be in the room before the sink is built, so the fixture's sink is
  // replaced and the players are seated again.
  Make(room);
  SeatFour();
  ASSERT_TRUE(RunToPhase(Phase_Play));
  const int w = static_cast<int>(scene().WhoseTurn);
  EXPECT_EQ(table.Delay(TIMER_GAME), 15000);
  // Only this manual step moves the sink's clock. Of the 15000 ms, 4000 are used up before
  // automatic play shortens the timer to SEC_AUTO, so cancelling at the same instant must set
  // 11000 again, not the full time.
  clockMs += 4000;
  EXPECT_TRUE(table.Message(Index(w), "CMD_AUTO", ""));
  EXPECT_EQ(table.Delay(TIMER_GAME), SEC_AUTO);
  EXPECT_TRUE(scene().Players[w].AutoOut);
  EXPECT_TRUE(table.Message(Index(w), "CMD_CANCLE_AUTO", ""));
  EXPECT_FALSE(scene().Players[w].AutoOut);
  EXPECT_EQ(table.Delay(TIMER_GAME), 11000);
}

TEST_F(InputTest, AnActionEndsAutomaticPlayEvenWhenRefused) {
  const int w = static_cast<int>(scene().WhoseTurn);
  scene().Players[w].AutoOut = true;
  // Code 9 is one of the unhandled actions, so the command itself fails. AutoOut must be cleared
  // all the same, because the message shows that the player is back.
  table.Message(Index(w), "CMD_ACTION", R"({"Action":9})");
  EXPECT_FALSE(scene().Players[w].AutoOut);
}

TEST_F(InputTest, SceneLeftSecondsCountFromTheLastTimerReset) {
  // The clock stood still during SetUp, so these 3000 ms are all that has passed since the buying
  // timer was set: 20 seconds less 3 leaves 17.
  clockMs += 3000;
  auto text = sink->OnGetChairScene(0, true);
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["LeftSec"].get<std::int64_t>(), 20 - 3);
}

TEST_F(InputTest, AWatcherSeesNoHandWhileADealRunsAndAPlayerSeesOnlyHisOwn) {
  auto watcher = nlohmann::json::parse(sink->OnGetChairScene(0, false));
  for (const auto& p : watcher["Players"]) {
    // Hidden cards are sent as NO_CARD entries, so each entry present must hold that value.
    for (const auto& card : p["HandCards"]) EXPECT_EQ(card.get<std::int64_t>(), NO_CARD);
  }
  auto own = nlohmann::json::parse(sink->OnGetChairScene(0, true));
  EXPECT_NE(own["Players"][0]["HandCards"][0].get<std::int64_t>(), NO_CARD);
  EXPECT_EQ(own["Players"][1]["HandCards"][0].get<std::int64_t>(), NO_CARD);
}

// The private-room owner watching a chair sees what any watcher of it sees
// while a deal runs: an onlooker at a game played for stakes is shown no
// hand he could pass on. Once the deal is over he sees every chair's own view.
TEST_F(TableSinkTest, TheOwnerWatchingSeesNoHandWhileADealRunsAndEveryChairsOwnViewAfter) {
  using Json = nlohmann::ordered_json;
  table.isPrivate = true;
  table.owner = 55;
  Make(testRoom());
  // The two flags are separate because open hands during a deal do not make it over: the owner
  // then sees the cards but still not the players' private hints.
  struct Case {
    const char* name;
    std::int64_t phase;
    bool showAll;   // a Sawa claim or a correction lays the hands open
    bool dealOver;
  };
  for (const Case& c : {Case{"in play", Phase_Play, false, false}, Case{"hands laid open", Phase_Play, true, false},
                        Case{"deal end", Phase_GameEnd, false, true}, Case{"match end", Phase_End, false, true}}) {
    SCOPED_TRACE(c.name);
    scene() = testsupport::MidDealScene();
    scene().Phase = c.phase;
    scene().ShowAllCards = c.showAll;
    // Asked on its own and while the whole table is sent the scene.
    std::string duringAnnouncement;
    // The hook runs inside notifySceneAll, so the owner's view is requested while the sink is
    // still announcing. It must follow the same rules there as when asked for alone.
    table.onNotify = [&](int chair) {
      if (chair == -1) duringAnnouncement = sink->OnGetPrivateRoomScene(1);
    };
    sink->notifySceneAll();
    // An empty string would mean that the hook never ran for the whole table, and the parse below
    // would throw.
    ASSERT_FALSE(duringAnnouncement.empty());
    for (const std::string& text : {sink->OnGetPrivateRoomScene(1), duringAnnouncement}) {
      const Json j = Json::parse(text);
      if (!c.dealOver) {
        EXPECT_EQ(text, sink->OnGetChairScene(1, false));
        for (const auto& p : j["Players"]) {
          // One comparison serves both cases: with closed hands each card must equal NO_CARD, with
          // open hands none may.
          for (const auto& card : p["HandCards"]) EXPECT_EQ(card.get<std::int64_t>() == NO_CARD, !c.showAll);
        }
        const Json& watched = j["Players"][1];
        // These fields say something about the hand beyond its cards, so they stay blank even when
        // the hands are laid open; ProjectTips is checked only while they are closed.
        EXPECT_EQ(watched["BigCards"], Json::array());
        EXPECT_FALSE(watched["HaveBaloot"].get<bool>());
        EXPECT_FALSE(watched["CanGawah"].get<bool>());
        if (!c.showAll) {
          EXPECT_EQ(watched["ProjectTips"], (Json{0, 0, 0, 0}));
        }
      } else {
        for (std::size_t chair = 0; chair < 4; ++chair) {
          // The expected value is the player record serialized directly, so any field still masked
          // after the deal would show as a difference.
          EXPECT_EQ(j["Players"][chair], Json(scene().Players[chair])) << "chair " << chair;
        }
      }
    }
  }
}

TEST_F(InputTest, AReturningPlayerGetsTheRoomAndLeavesAutomaticPlay) {
  scene().Players[1].AutoOut = true;
  sink->OnUserReplay(1);
  auto sent = table.SentNamed("CMD_ROOMINFO");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].userIndex, Index(1));
  EXPECT_FALSE(scene().Players[1].AutoOut);
  sink->OnUserReplay(3);
  // The chair is emptied behind the sink's back, so the replay call finds no user there and must
  // log that instead of using a null user.
  table.chairs[2] = nullptr;
  sink->OnUserReplay(2);
  EXPECT_TRUE(table.Logged("tablesink.OnUserReplay user not exist"));
}

// --- Callbacks --------------------------------------------------------------------------

class CallbackTest : public TableSinkTest {};

TEST_F(CallbackTest, AWatcherEnteringOrLeavingLeavesTheChairAlone) {
  Make(testRoom());
  table.SitDown(1, Index(1), Uid(1), kGold);
  table.AddWatcher(300, 3000, 1);
  table.ClearRecords();
  const auto online = services->online.size();
  // The watcher is reported with the number of the chair he watches, which is also chair 1's
  // number. Taking him for its player would disturb the seat or its ready clock, so both are
  // checked after the call.
  sink->OnUserEnterTable(300, 1);
  EXPECT_EQ(table.SentNamed("CMD_ROOMINFO").size(), 1u);
  EXPECT_EQ(table.Delay(TIMER_READY_0 + 1), SEC_READY);
  EXPECT_EQ(scene().Players[1].userID, Uid(1));
  sink->OnUserExitTable(300, 1);
  EXPECT_TRUE(table.Pending(TIMER_READY_0 + 1));
  // Entering and leaving each report the room's online count once, hence two more entries.
  EXPECT_EQ(services->online.size(), online + 2);
}

TEST_F(CallbackTest, ALeaveBetweenMatchesCallsForARobotAndRechecksTheStart) {
  Make(testRoom());
  table.SitDown(0, Index(0), Uid(0), kGold);
  table.Leave(0);
  EXPECT_FALSE(table.Pending(TIMER_READY_0));
  EXPECT_EQ(table.Delay(TIMER_ADD_ROBOT), 500);
  EXPECT_TRUE(table.Logged("-----checkAndStartGame : 0 "));
}

TEST_F(CallbackTest, PrivateParametersChangeTheTargetAndThePlayTime) {
  Make(testRoom());
  const auto id = sink->uniqueId;
  sink->SetPrivateRoomParam(frame::Param_Target, "2");
  // A target of 2 is stored as -2, the form for a number of deals instead of points. The id also
  // changes, so a copy taken before this call no longer names the match.
  EXPECT_EQ(scene().ScoreToWin, -2);
  EXPECT_NE(sink->uniqueId, id);
  // Values of 100 and more are read as milliseconds, so 1500 stays 1500. The "15s" after it is not
  // a plain number and must leave that setting alone.
  sink->SetPrivateRoomParam(frame::Param_PlayTimeout, "1500");
  EXPECT_EQ(sink->getSecond(Phase_Play), 1500);
  sink->SetPrivateRoomParam(frame::Param_PlayTimeout, "15s");
  EXPECT_EQ(sink->getSecond(Phase_Play), 1500);
  sink->SetPrivateRoomParam(frame::Param_UserCount, "4");
  EXPECT_EQ(scene().ScoreToWin, -2);
}

TEST_F(CallbackTest, BaseScoreChangeIsAnnouncedToTheTable) {
  Make(testRoom());
  sink->OnBaseScoreChanged(250);
  auto sent = table.SentNamed("CMD_ROOMINFO");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].userIndex, -1);
  EXPECT_THAT(sent[0].data, HasSubstr("\"BaseScore\":250"));
}

TEST_F(CallbackTest, AllRobotTablesAndGoldLimits) {
  auto room = testRoom();
  room.MaxGold = 90000;
  Make(room);
  // An empty table must not count as one full of robots; it takes at least one robot and no human.
  EXPECT_FALSE(sink->IsAllRobot());
  table.SitDown(0, Index(0), Uid(0), kGold, true);
  EXPECT_TRUE(sink->IsAllRobot());
  table.SitDown(1, Index(1), Uid(1), kGold);
  EXPECT_FALSE(sink->IsAllRobot());
  EXPECT_EQ(sink->GetGoldLimit(), (std::pair<std::int64_t, std::int64_t>{500, 90000}));
  EXPECT_EQ(sink->OnGetChairCount(), 4);
}

}  // namespace
}  // namespace baloot::gamelogic::testing
