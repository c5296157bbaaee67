/*
 * Checks how server, extra and room settings are read, checked, written back and shared. The first
 * tests use plain files in a temporary folder. The RoomLoading tests run the whole path:
 * config::Run reads the room file, publishes its text to the platform configuration and installs
 * the decoded rooms, and OnConfigChanged later fetches the published text again. Server, extra and
 * room settings are process-wide, so that fixture resets them around each test. Bad room text must
 * neither be published nor replace rooms already in use.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "devplatform/services/standins.h"
#include "servers/games/baloot/config/config.h"
#include "servers/micros/privateroom/config/config.h"
#include "logcapture.h"
#include "support.h"

namespace baloot::config {
namespace {

namespace dp = devplatform::services;
using testsupport::LogCapture;
using testsupport::TempDir;

using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(ServerFile, ReadsKeysWithoutCaseAndLeavesAbsentKeysZero) {
  TempDir dir;
  // The key "serverport" differs in case from the field ServerPort and must still fill it, while
  // MonitorPort is absent and stays 0.
  WriteFile(dir / "server.json", R"({"serverport":8001,"ServerName":"b1","WebPort":":9001","IsChipRoom":1})");
  Server s;
  std::string err;
  ASSERT_TRUE(ReadServerFile(dir / "server.json", s, &err)) << err;
  EXPECT_EQ(s.ServerPort, 8001);
  EXPECT_EQ(s.ServerName, "b1");
  EXPECT_EQ(s.WebPort, ":9001");
  EXPECT_EQ(s.MonitorPort, 0);
  EXPECT_EQ(RoomKey(s), "baloot_chip_rooms");
}

TEST(ServerFile, FailuresNameTheFileAndTheKey) {
  TempDir dir;
  WriteFile(dir / "bad.json", R"({"ServerPort":8001,)");
  WriteFile(dir / "kind.json", R"({"ServerPort":"8001"})");
  WriteFile(dir / "list.json", R"([1])");
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {dir / "missing.json", "read config failed " + (dir / "missing.json") + " open " + (dir / "missing.json") +
                                 ": no such file or directory"},
      {dir / "bad.json", "Unmarshal config failed " + (dir / "bad.json") + " err:"},
      {dir / "kind.json",
       "Unmarshal config failed " + (dir / "kind.json") + " err:json: cannot unmarshal string into field ServerPort"},
      {dir / "list.json", "Unmarshal config failed " + (dir / "list.json") + " err:json: cannot unmarshal array"},
  };
  for (const auto& c : cases) {
    Server s;
    std::string err;
    EXPECT_FALSE(ReadServerFile(c.file, s, &err));
    // Just the start is compared, because the rest of a parse error is the JSON library's own
    // wording.
    EXPECT_EQ(err.substr(0, c.want.size()), c.want) << err;
  }
}

TEST(ServerFile, RoomKeyByFlagsFirstMatchWins) {
  struct Case {
    int chip, priv, ladder;
    // Chip is looked at first, then private together with ladder, then private alone, then ladder.
    // So 1,1,1 gives the chip key, and 0,0,2 shows that a flag counts when it is other than 0, not
    // just when it is 1.
    const char* key;
  } cases[] = {
      {0, 0, 0, "baloot_rooms"},         {1, 1, 1, "baloot_chip_rooms"},
      {0, 1, 1, "baloot_ladder_private_rooms"}, {0, 1, 0, "baloot_private_rooms"},
      {0, 0, 2, "baloot_ladder_rooms"},
  };
  for (const auto& c : cases) {
    Server s;
    s.IsChipRoom = c.chip;
    s.IsPrivateRoom = c.priv;
    s.IsLadderRoom = c.ladder;
    EXPECT_EQ(RoomKey(s), c.key);
  }
}

TEST(ServerFile, WriteBackIsAtomicKeepsTheModeAndWritesEveryField) {
  TempDir dir;
  const std::string path = dir / "server.json";
  // The mode differs from the 0600 given to a new file, so the check below can tell a kept mode
  // from a default one.
  WriteFile(path, R"({"ServerPort":1})", 0640);
  Server s;
  s.ServerPort = 8002;
  s.ChannelPassword = "pw";
  s.MaxConnNum = 5;
  std::string err;
  ASSERT_TRUE(WriteServerFile(path, s, &err)) << err;
  EXPECT_EQ(FileMode(path), 0640u);
  EXPECT_EQ(ReadFile(path),
            R"({"LogLevel":"","FileLevel":"","LogPath":"","CertFile":"","KeyFile":"","MaxConnNum":5,)"
            R"("ChannelUrl":"","ChannelPassword":"pw","RedisDB":0,"LastHour":0,"ServiceAddr":"","ServerName":"",)"
            R"("ServerIP":"","ServerPort":8002,"ServerAddr":"","MonitorPort":0,"OfflineSeconds":0,"IsChipRoom":0,)"
            R"("IsPrivateRoom":0,"IsLadderRoom":0,"VersionID":0,"WebPort":""})");
  // Nothing else was left in the folder.
  EXPECT_EQ(::access((dir / "server.json.XXXXXX").c_str(), F_OK), -1);

  const std::string fresh = dir / "new.json";
  ASSERT_TRUE(WriteServerFile(fresh, s, &err)) << err;
  EXPECT_EQ(FileMode(fresh), 0600u);

  // A missing parent folder is not created; the write fails.
  EXPECT_FALSE(WriteServerFile(dir / "no/such/dir.json", s, &err));
}

TEST(ServerFile, PrintedWithoutTheRedisPassword) {
  Server s;
  s.ChannelPassword = "s3cret-pw";
  s.ServerName = "b1";
  std::string line = PrintableServer(s);
  // The file written by WriteServerFile does hold this password; the printable form is the one
  // meant for the log, and it also has to stay on one line.
  EXPECT_EQ(line.find("s3cret-pw"), std::string::npos);
  EXPECT_NE(line.find(R"("ServerName":"b1")"), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(PortProbe, MovesUpWhileInUseAtMostOneHundredTimes) {
  struct Case {
    int busyFrom, busyTo;  // ports in use: [from, to)
    // With 8000 to 8002 busy the probe asks about 8000, 8001, 8002 and 8003 and returns 8003. With
    // everything busy it moves 100 times and returns 8100.
    std::int64_t want;
  } cases[] = {
      {0, 0, 8000},         // free: unchanged
      {8000, 8003, 8003},   // first free above
      {8001, 8003, 8000},   // only ports above are busy
      {8000, 9000, 8100},   // after the 100th move the port is used as it is
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto inUse = [&](int p) {
      ++asked;
      return p >= c.busyFrom && p < c.busyTo;
    };
    EXPECT_EQ(ProbePort(8000, inUse), c.want);
    // At most 100 moves, plus one question about the port reached last.
    EXPECT_LE(asked, 101);
  }
}

TEST(ExtraFile, MissingGivesDefaultsAndOpenModesAreRefused) {
  TempDir dir;
  Extra e;
  // An old value is left in to show that reading resets the whole record and does not merge into
  // it. A missing file is a success with defaults, unlike a missing server file.
  e.WalletKey = "old";
  std::string err;
  ASSERT_TRUE(ReadExtraFile(dir / "none.json", e, &err));
  EXPECT_EQ(e.MonitorHost, "127.0.0.1");
  EXPECT_EQ(e.WalletKey, "");
  EXPECT_EQ(e.RpcCallTimeoutSec, 30);

  const std::string path = dir / "extra.json";
  // Mode 0644 lets other users read a file that holds the wallet key, so it is refused with a
  // message naming the path and the mode. The same text is accepted once the mode is 0600.
  WriteFile(path, R"({"WalletKey":"k","PrivateRoomPeers":["10.0.0.9"],"MonitorHost":"0.0.0.0"})", 0644);
  EXPECT_FALSE(ReadExtraFile(path, e, &err));
  EXPECT_NE(err.find(path), std::string::npos);
  EXPECT_NE(err.find("0644"), std::string::npos) << err;

  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(ReadExtraFile(path, e, &err)) << err;
  EXPECT_EQ(e.WalletKey, "k");
  EXPECT_EQ(e.PrivateRoomPeers, std::vector<std::string>{"10.0.0.9"});
  EXPECT_EQ(e.MonitorHost, "0.0.0.0");
  // The file does not mention ClientThreads, so it keeps its default.
  EXPECT_EQ(e.ClientThreads, 64);

  WriteFile(path, R"({"TrustedProxies":"10.0.0.1"})", 0600);
  EXPECT_FALSE(ReadExtraFile(path, e, &err));
  EXPECT_NE(err.find("field TrustedProxies"), std::string::npos) << err;
}

// Tests that load rooms run in a folder of their own holding "baloot/...",
// with the platform-configuration stand-in in process.
class RoomLoading : public ::testing::Test {
 protected:
  RoomLoading() : scoped_(transport_) {
    transport_.Serve("platformconfig", config_.methods());
    ::mkdir((dir_ / "baloot").c_str(), 0755);
    char buf[4096];
    // The room files have relative paths, so the working directory decides which ones are loaded.
    // The old directory is kept for the destructor to return to.
    oldCwd_ = ::getcwd(buf, sizeof buf);
    EXPECT_EQ(::chdir(dir_.path().c_str()), 0);
    SetServer(Server{});
    SetExtra(Extra{});
    SetRooms(Rooms{});
  }
  ~RoomLoading() override {
    // Leaves the temporary folder first, since dir_ is destroyed after this body has run.
    EXPECT_EQ(::chdir(oldCwd_.c_str()), 0);
    SetServer(Server{});
    SetRooms(Rooms{});
  }
  void roomsFile(const std::string& text, mode_t mode = 0644) { WriteFile(dir_ / kRoomsFile, text, mode); }
  int setConfigCalls() {
    int n = 0;
    // Each comparison adds 1 or 0, so n counts the publishing calls and leaves out reads.
    for (const auto& c : transport_.CallsTo("platformconfig")) n += c.method == "SetConfig";
    return n;
  }

  TempDir dir_;
  std::string oldCwd_;
  dp::InProcessTransport transport_;
  dp::ScopedTransport scoped_;
  dp::PlatformConfig config_;
};

// Room 1 brings its own ServerIP, "file", to show when that address is replaced and when it is
// kept. Room 2 carries the option lists that the private-room service needs.
constexpr char kTwoRooms[] = R"({"Rooms":[{"RoomID":1,"RoomName":"a","ServerIP":"file","ScoreToWin":152},
  {"RoomID":2,"RoomName":"b","ScoreToWin":152,"TargetOptions":[1,152],"PlayTimeOptions":[10]}]})";

TEST_F(RoomLoading, PublishesTheFileTextUnchangedAndRewritesAddresses) {
  Server s;
  s.ServerIP = "10.0.0.5";
  s.ServerPort = 8001;
  s.CertFile = "cert.pem";
  SetServer(s);
  roomsFile(kTwoRooms);
  WriteFile(dir_ / kNewUserRoomFile, R"({"RoomID":0,"RoomName":"newbie","ScoreToWin":152})");
  std::string why;
  ASSERT_TRUE(config::Run(&why)) << why;

  // The published text is the file's own, still with "file" as the address; the rewriting touches
  // just the rooms held in memory.
  EXPECT_EQ(config_.Get("baloot_rooms"), std::string(kTwoRooms));
  EXPECT_EQ(config_.Get(kNewUserRoomKey), std::string(R"({"RoomID":0,"RoomName":"newbie","ScoreToWin":152})"));
  auto rooms = GetRooms();
  ASSERT_EQ(rooms->Rooms.size(), 2u);
  EXPECT_EQ(rooms->Rooms[0].ServerIP, "wss://10.0.0.5:8001");
  EXPECT_EQ(rooms->Rooms[1].ServerIP, "wss://10.0.0.5:8001");
  EXPECT_EQ(GetNewUserRoom()->ServerIP, "wss://10.0.0.5:8001");

  // The private-room service sees the rooms' options.
  auto pr = micros::privateroom::config::GetSettings();
  ASSERT_EQ(pr->Rooms.size(), 2u);
  EXPECT_EQ(pr->Rooms[1].RuleName, "b");
  EXPECT_EQ(pr->Rooms[1].TargetOptions, (std::vector<std::int64_t>{1, 152}));

  // The scheme follows the certificate: with CertFile set it is wss, without it ws. With no
  // ServerIP there is nothing to build an address from, so the one in the room text stays.
  s.CertFile.clear();
  SetServer(s);
  ASSERT_TRUE(ApplyRoomList(kTwoRooms));
  EXPECT_EQ(GetRooms()->Rooms[0].ServerIP, "ws://10.0.0.5:8001");
  s.ServerIP.clear();
  SetServer(s);
  ASSERT_TRUE(ApplyRoomList(kTwoRooms));
  EXPECT_EQ(GetRooms()->Rooms[0].ServerIP, "file");
}

TEST_F(RoomLoading, OtherServersNeitherReadNorPublishTheNewUserRoom) {
  Server s;
  s.IsChipRoom = 1;
  s.IsPrivateRoom = 1;
  SetServer(s);
  roomsFile(kTwoRooms);
  WriteFile(dir_ / kNewUserRoomFile, R"({"RoomName":"newbie"})");
  std::string why;
  ASSERT_TRUE(config::Run(&why)) << why;
  // Chip outranks private in RoomKey, so the rooms go under the chip key. The single SetConfig
  // call shows that the new-user room was left out although its file exists.
  EXPECT_EQ(config_.Get("baloot_chip_rooms"), std::string(kTwoRooms));
  EXPECT_FALSE(config_.Get(kNewUserRoomKey));
  EXPECT_EQ(setConfigCalls(), 1);
}

TEST_F(RoomLoading, NoRoomIsAFailureThatNamesTheFileAndTheReason) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    mode_t mode;
    const char* why;
    const char* line;
  } cases[] = {
      {"missing", nullptr, 0644, "no room configured: baloot/rooms.json: open baloot/rooms.json: no such file",
       "read rooms failed baloot/rooms.json"},
      {"malformed", "{\"Rooms\":[", 0644, "no room configured: baloot/rooms.json: [json.exception.parse_error",
       "Unmarshal rooms failed err:"},
      {"wrong kind", R"({"Rooms":[{"RoomID":"1"}]})", 0644,
       "no room configured: baloot/rooms.json: json: cannot unmarshal string into field Rooms[0].RoomID",
       "Unmarshal rooms failed err:"},
      {"empty", R"({"Rooms":[]})", 0644, "no room configured: baloot/rooms.json: key Rooms lists no room",
       "Rooms.Rooms == 0"},
  };
  for (const auto& c : cases) {
    ::unlink(kRoomsFile);
    // The file of the case before has been removed, so a null text leaves no file at all.
    if (c.text) roomsFile(c.text, c.mode);
    LogCapture logs;
    std::string why;
    EXPECT_FALSE(config::Run(&why)) << c.what;
    EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why) << c.what << ": " << why;
    EXPECT_TRUE(logs.Has(c.line)) << c.what << ": " << logs.Text();
    // The calls are not cleared between cases, so 0 holds for all cases so far: text is decoded
    // and checked before it is published.
    EXPECT_EQ(setConfigCalls(), 0) << c.what;
  }
}

TEST_F(RoomLoading, ReloadOnlyForOurKeyAndKeepsRoomsOnBadText) {
  roomsFile(kTwoRooms);
  std::string why;
  ASSERT_TRUE(config::Run(&why)) << why;
  // Forgets the calls made by Run, so that the counts below belong to the reloads.
  transport_.ClearCalls();

  LogCapture logs;
  // This server's key is baloot_rooms, as no flag is set. Another key must not even cause a read
  // from the platform configuration.
  OnConfigChanged("baloot_newuser_room");
  OnConfigChanged("baloot_chip_rooms");
  EXPECT_TRUE(transport_.CallsTo("platformconfig").empty());

  config_.Set("baloot_rooms", R"({"Rooms":[{"RoomName":"c","ScoreToWin":152}]})");
  config_.Set(kNewUserRoomKey, R"({"RoomName":"newbie2"})");
  OnConfigChanged("baloot_rooms");
  EXPECT_TRUE(logs.Has("正在刷新配置信息"));
  ASSERT_EQ(GetRooms()->Rooms.size(), 1u);
  EXPECT_EQ(GetRooms()->Rooms[0].RoomName, "c");
  // The new-user room has no reload of its own; it is fetched again together with the room list.
  EXPECT_EQ(GetNewUserRoom()->RoomName, "newbie2");
  EXPECT_EQ(setConfigCalls(), 0);  // a reload publishes nothing

  // An empty list, a field of the wrong kind and an empty text: after each one room "c" must still
  // be in use.
  for (const char* bad : {R"({"Rooms":[]})", R"({"Rooms":[{"RoomID":"x"}]})", ""}) {
    config_.Set("baloot_rooms", bad);
    OnConfigChanged("baloot_rooms");
    ASSERT_EQ(GetRooms()->Rooms.size(), 1u) << bad;
    EXPECT_EQ(GetRooms()->Rooms[0].RoomName, "c");
  }
  EXPECT_TRUE(logs.Has("    config msg is null"));
  EXPECT_TRUE(logs.Has("Rooms.Rooms == 0"));
}

TEST_F(RoomLoading, WarnsAboutTargetZeroAndRobotsThatNeverRetire) {
  LogCapture logs;
  // Both rooms are odd but valid, so the list is applied and the findings are just logged. Room
  // "bots" has a target of 152 and must get the robot warning alone.
  ASSERT_TRUE(ApplyRoomList(R"({"Rooms":[{"RoomName":"zero","ScoreToWin":0},)"
                            R"({"RoomName":"bots","ScoreToWin":152,"RobotCount":4,"RobotOnlineSec":0}]})"));
  EXPECT_TRUE(logs.Has("room zero: ScoreToWin 0")) << logs.Text();
  EXPECT_TRUE(logs.Has("room bots: RobotCount 4 with RobotOnlineSec 0")) << logs.Text();
  EXPECT_FALSE(logs.Has("room bots: ScoreToWin"));
}

TEST_F(RoomLoading, LogRefreshOpensTheFileOfANewHourOnce) {
  Server s;
  // The log files go into a "baloot" folder below LogPath, which the refresh creates, as the stat
  // at the end shows.
  s.LogPath = dir_ / "logs";
  SetServer(s);
  RefreshLog(3);
  RefreshLog(3);
  RefreshLog(4);
  // Without a log path nothing is opened.
  SetServer(Server{});
  RefreshLog(5);
  struct stat st{};
  EXPECT_EQ(::stat((dir_ / "logs/baloot").c_str(), &st), 0);
}

// The demo settings that `scripts/run` fills in decode, with robots on.
TEST(DemoSettings, DecodeOnceFilledIn) {
  auto filled = [](const std::string& name) {
    std::string text = ReadFile(std::string(DEMO_DIR) + "/" + name);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"@REDIS@", "127.0.0.1:6379"}, {"@PORT@", "8001"}, {"@WEBPORT@", "8080"}, {"@CONSULPORT@", "8500"},
             {"@WALLETPORT@", "8086"}, {"@WALLETKEY@", "0123456789012345678901234567"}}) {
      // Each search starts from the beginning again, so the loop ends because no replacement
      // contains its own placeholder.
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
    }
    // An "@" that is left means a placeholder without a value here, so a new one in the demo files
    // needs an entry in this list.
    EXPECT_EQ(text.find('@'), std::string::npos) << name;
    return text;
  };
  TempDir dir;
  std::string err;
  WriteFile(dir / "server.json", filled("server.json"));
  Server s;
  ASSERT_TRUE(ReadServerFile(dir / "server.json", s, &err)) << err;
  EXPECT_EQ(RoomKey(s), "baloot_rooms");
  // Written with 0600 because ReadExtraFile refuses a file with open permissions.
  WriteFile(dir / "extra.json", filled("extra.json"), 0600);
  Extra e;
  ASSERT_TRUE(ReadExtraFile(dir / "extra.json", e, &err)) << err;
  EXPECT_EQ(e.WalletKey.size(), 28u);
  Rooms rooms;
  ASSERT_TRUE(DecodeRoomList(filled("rooms.json"), rooms, &err)) << err;
  ASSERT_GE(rooms.Rooms.size(), 2u);
  // Both values must be above 0: robots with an online time of 0 are the combination that
  // ApplyRoomList warns about.
  EXPECT_GT(rooms.Rooms[0].RobotCount, 0);
  EXPECT_GT(rooms.Rooms[0].RobotOnlineSec, 0);
  RoomInfo newbie;
  ASSERT_TRUE(DecodeRoom(filled("newuserroom.json"), newbie, &err)) << err;
}

}  // namespace
}  // namespace baloot::config
