/*
 * Turns the settings files into process-wide records and keeps the rooms installed. StartUp must
 * come first: it fills the slots behind GetServer and GetExtra, which the later functions read
 * without a lock. Run then passes the room files through ApplyRoomList and ApplyNewUserRoom, and
 * OnConfigChanged sends text from the platform-configuration service through the same two
 * functions, so both sources get the same checks and address rewriting. A moved port waits in
 * gPendingWriteBack until CommitPortMove saves it.
 */
#include "servers/games/baloot/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>

#include "log/log.h"
#include "servers/common/common.h"
#include "servers/games/baloot/config/jsonio.h"
#include "servers/micros/platformconfig/proto/platformconfig.h"
#include "servers/micros/privateroom/config/config.h"
#include "utils/utils.h"

namespace baloot::config {

namespace {

// Fixed after start-up; tests install their own before the code under test
// runs. Never destroyed, so pool threads may read them during exit.
Server& serverSlot() {
  static auto* s = new Server();
  return *s;
}
Extra& extraSlot() {
  static auto* e = new Extra();
  return *e;
}

std::atomic<int> gLastHour{-1};  // written only by the log refresh (and start-up)

// What StartUp read, and the record to write back once the rooms are loaded
// (set only when the port moved).
std::string gServerPath;
std::optional<Server> gPendingWriteBack;

// The error text of a failed system call in the words the operators know
// ("open baloot/server.json: no such file or directory").
std::string osError(const char* op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  // The cast matters: std::tolower is undefined for a negative char value.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::string(op) + " " + path + ": " + text;
}

// `out` changes only after the whole file was read; on failure it keeps its old content.
bool readFile(const std::string& path, std::string& out, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = osError("open", path, errno);
    return false;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the call before any byte arrives; that is no error, so read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before the close, which may overwrite errno.
      if (err) *err = osError("read", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out = std::move(text);
  return true;
}

// Standard error with the date and time in front, then exit status 1: the
// logger is not configured yet when the settings cannot be read.
[[noreturn]] void dieOnStderr(const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fflush(stdout);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
  std::fflush(stderr);
  // _Exit runs no exit handlers and need not flush streams, hence the explicit flushes above.
  std::_Exit(1);
}

// Only logs: a room with these settings is still installed.
void warnRoom(const RoomInfo& room) {
  if (room.ScoreToWin == 0) {
    log::Release("room %v: ScoreToWin 0 ends a match after its first deal with unequal scores", room.RoomName);
  }
  if (room.RobotCount > 0 && room.RobotOnlineSec <= 0) {
    log::Release("room %v: RobotCount %v with RobotOnlineSec %v", room.RoomName, room.RobotCount,
                 room.RobotOnlineSec);
  }
}

void setAddress(RoomInfo& room) {
  const Server& s = GetServer();
  if (s.ServerIP.empty()) return;
  room.ServerIP = gofmt::Sprintf("%s://%s:%d", s.CertFile.empty() ? "ws" : "wss", s.ServerIP, s.ServerPort);
}

// The private-room service checks its callers' arguments against the rooms
// and the peers allowed; it reads these settings per request.
void installPrivateRoomSettings() {
  micros::privateroom::config::Settings settings;
  settings.ChairCount = 4;
  // Reads the installed snapshot, so new rooms must go through SetRooms before this runs.
  auto rooms = GetRooms();
  for (const auto& r : rooms->Rooms) {
    settings.Rooms.push_back({r.RoomName, r.TargetOptions, r.PlayTimeOptions});
  }
  settings.PrivateRoomPeers = GetExtra().PrivateRoomPeers;
  micros::privateroom::config::SetSettings(std::move(settings));
}

// A settings file into `record`, with the two failure texts of the settings.
template <class R>
bool readRecord(const std::string& path, R& record, std::string* err) {
  std::string text;
  std::string why;
  if (!readFile(path, text, &why)) {
    if (err) *err = "read config failed " + path + " " + why;
    return false;
  }
  if (!jsonio::Decode(text, record, &why)) {
    if (err) *err = "Unmarshal config failed " + path + " err:" + why;
    return false;
  }
  return true;
}

bool isPlainRoomServer() { return RoomKey(GetServer()) == "baloot_rooms"; }

}  // namespace

const Server& GetServer() { return serverSlot(); }
const Extra& GetExtra() { return extraSlot(); }
// Assigns into the one shared object, so references handed out earlier see the new values. No lock
// guards this, hence the rule to install before other threads read.
void SetServer(Server server) { serverSlot() = std::move(server); }
void SetExtra(Extra extra) { extraSlot() = std::move(extra); }

// The combined private and ladder test must stand before the single ones, or it would never be
// reached. IsPrivateRoom 1 with IsLadderRoom 1 gives "baloot_ladder_private_rooms"; adding
// IsChipRoom 1 gives "baloot_chip_rooms". Zero and negative flags count as off.
std::string RoomKey(const Server& s) {
  if (s.IsChipRoom > 0) return "baloot_chip_rooms";
  if (s.IsPrivateRoom > 0 && s.IsLadderRoom > 0) return "baloot_ladder_private_rooms";
  if (s.IsPrivateRoom > 0) return "baloot_private_rooms";
  if (s.IsLadderRoom > 0) return "baloot_ladder_rooms";
  return "baloot_rooms";
}

bool ReadServerFile(const std::string& path, Server& server, std::string* err) {
  return readRecord(path, server, err);
}

bool ReadExtraFile(const std::string& path, Extra& extra, std::string* err) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      extra = Extra();
      return true;
    }
    if (err) *err = "read config failed " + path + " " + osError("stat", path, errno);
    return false;
  }
  // Mode 0640 leaves 040 under the mask and is refused; 0600 leaves 0 and passes.
  if ((st.st_mode & 077) != 0) {
    if (err) {
      *err = gofmt::Sprintf("%s holds secrets but has mode %04o: it must not be readable by group or others"
                            " (chmod 600)",
                            path, static_cast<unsigned>(st.st_mode & 07777));
    }
    return false;
  }
  return readRecord(path, extra, err);
}

bool WriteServerFile(const std::string& path, const Server& server, std::string* err) {
  const std::string text = common::DumpJson(jsonio::ToJson(server));
  mode_t mode = 0600;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmp = path + ".XXXXXX";
  // mkstemp fills in the Xs in place, so from here `tmp` names the real temporary file.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    if (err) *err = osError("create", tmp, errno);
    return false;
  }
  auto fail = [&](const char* op, const std::string& name) {
    // Saved first, because building the message, close and unlink can each change errno.
    int e = errno;
    if (err) *err = osError(op, name, e);
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", tmp);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; `done` marks where the next call goes on.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", tmp);
    done += static_cast<std::size_t>(n);
  }
  // Forced to disk before the rename, so that a crash does not leave the settings name on content
  // that was never stored.
  if (::fsync(fd) != 0) return fail("sync", tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", path);
  ::close(fd);
  return true;
}

std::int64_t ProbePort(std::int64_t port, const std::function<bool(int)>& inUse) {
  // With 9000 and 9001 in use and 9002 free, the result is 9002 after two moves. The limit is
  // tested before `inUse`, so the port reached by the 100th move is not probed.
  for (int moves = 0; moves < 100 && inUse(static_cast<int>(port)); ++moves) ++port;
  return port;
}

std::string PrintableServer(const Server& server) {
  // Works on a copy so the caller's password survives. The ChannelPassword key is still printed,
  // with an empty value.
  Server shown = server;
  shown.ChannelPassword.clear();
  return common::DumpJson(jsonio::ToJson(shown));
}

void StartUp(const std::string& path, const std::string& extraPath) {
  Server s;
  std::string err;
  if (!ReadServerFile(path, s, &err)) dieOnStderr(err);
  std::cout << PrintableServer(s) << std::endl;

  const std::string logDir = s.LogPath.empty() ? std::string() : s.LogPath + "/" + RoomConfgName;
  // Installed before the extra settings are read, so that a failure there goes through the
  // configured logger.
  log::Export(log::New(s.LogLevel, s.FileLevel, logDir, 3));

  Extra extra;
  if (!ReadExtraFile(extraPath, extra, &err)) log::Fatal("%v", err);

  const std::int64_t configured = s.ServerPort;
  s.ServerPort = ProbePort(s.ServerPort, [](int port) { return utils::CheckPortInUse(port); });
  // Derived after the probe, so it follows a moved port: 9000 moved to 9002 gives 9102. A nonzero
  // MonitorPort is neither shifted nor probed.
  if (s.MonitorPort == 0) s.MonitorPort = s.ServerPort + 100;
  gServerPath = path;
  if (s.ServerPort != configured) {
    log::Debug("Port %d in use, change to %d", configured, s.ServerPort);
    // Copied after MonitorPort is derived but before LastHour is refreshed: the file will receive
    // the derived monitor port and keep the LastHour it had.
    gPendingWriteBack = s;
  }
  s.LastHour = LocalHour();
  // Primed with the current hour, so that RefreshLog does nothing until the hour changes.
  gLastHour = static_cast<int>(s.LastHour);
  SetServer(std::move(s));
  SetExtra(std::move(extra));
}

bool CommitPortMove() {
  if (!gPendingWriteBack) return true;
  std::string err;
  bool ok = WriteServerFile(gServerPath, *gPendingWriteBack, &err);
  if (!ok) log::Error("write config failed %v %v", gServerPath, err);
  // Dropped even after a failed write: there is one attempt, and a later call returns true without
  // writing.
  gPendingWriteBack.reset();
  return ok;
}

int LocalHour() {
  std::time_t now = std::chrono::system_clock::to_time_t(log::Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_hour;
}

void RefreshLog(int hour) {
  const Server& s = GetServer();
  if (s.LogPath.empty()) return;
  // Storing and comparing are one atomic step, so when several calls bring the same new hour, just
  // one reopens the file.
  if (gLastHour.exchange(hour) == hour) return;
  log::RecreateFileLog(s.LogPath + "/" + RoomConfgName, 3);
}

bool ApplyRoomList(const std::string& text, std::string* why) {
  Rooms rooms;
  std::string err;
  if (!DecodeRoomList(text, rooms, &err)) {
    log::Error("Unmarshal rooms failed err:%v", err);
    if (why) *why = err;
    return false;
  }
  // Valid JSON such as {"Rooms": []} is refused too, so an empty list cannot replace rooms in use.
  if (rooms.Rooms.empty()) {
    log::Release("Rooms.Rooms == 0");
    if (why) *why = "key Rooms lists no room";
    return false;
  }
  // Addresses go in before SetRooms, because the installed snapshot is const.
  for (auto& r : rooms.Rooms) {
    setAddress(r);
    warnRoom(r);
  }
  SetRooms(std::move(rooms));
  installPrivateRoomSettings();
  return true;
}

bool ApplyNewUserRoom(const std::string& text, std::string* why) {
  RoomInfo room;
  std::string err;
  if (!DecodeRoom(text, room, &err)) {
    log::Error("Unmarshal rooms failed err:%v", err);
    if (why) *why = err;
    return false;
  }
  setAddress(room);
  warnRoom(room);
  SetNewUserRoom(std::move(room));
  return true;
}

bool Run(std::string* why) {
  RefreshLog(LocalHour());

  const std::string key = RoomKey(GetServer());
  std::string text;
  std::string err;
  std::string roomsWhy;
  if (readFile(kRoomsFile, text, &err)) {
    std::cout << text << std::endl;
    if (ApplyRoomList(text, &roomsWhy)) {
      // Publishes the file's own text, without the addresses rewritten here; a server applying it
      // through ApplyRoomList sets its own.
      micros::platformconfig::proto::SetConfig(key, text);
    }
  } else {
    std::cout << std::endl;
    log::Release("read rooms failed baloot/rooms.json");
    roomsWhy = err;
  }

  if (key == "baloot_rooms") {
    std::string userText;
    if (readFile(kNewUserRoomFile, userText, &err)) {
      std::cout << userText << std::endl;
      if (ApplyNewUserRoom(userText)) micros::platformconfig::proto::SetConfig(kNewUserRoomKey, userText);
    } else {
      std::cout << std::endl;
      log::Release("read rooms failed baloot/newuserroom.json");
    }
  }

  // Repeats the call in ApplyRoomList so that the peers and chair count are set even when no list
  // was applied.
  installPrivateRoomSettings();
  // Tests the installed list, not the outcome of this load: rooms installed earlier still count,
  // and a failed new-user room does not change the result.
  if (GetRooms()->Rooms.empty()) {
    if (why) *why = std::string("no room configured: ") + kRoomsFile + ": " + roomsWhy;
    return false;
  }
  return true;
}

void OnConfigChanged(const std::string& key) {
  // An announcement of kNewUserRoomKey alone is ignored; that room is reloaded together with the
  // room list.
  if (key != RoomKey(GetServer())) return;
  log::Release("正在刷新配置信息");
  std::string text = micros::platformconfig::proto::GetConfig(key);
  // Empty text leaves the current rooms in place and does not stop the new-user reload below.
  if (text.empty()) {
    log::Release("    config msg is null");
  } else {
    log::Release("%v", text);
    ApplyRoomList(text);
  }
  if (!isPlainRoomServer()) return;
  text = micros::platformconfig::proto::GetConfig(kNewUserRoomKey);
  if (text.empty()) {
    log::Release("    config msg is null");
  } else {
    ApplyNewUserRoom(text);
  }
}

}  // namespace baloot::config
