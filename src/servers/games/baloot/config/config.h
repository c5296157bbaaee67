// The process settings ("baloot/server.json" and the extra settings file)
// and the loading, publication and reload of the rooms (rooms.h).
//
// Start-up runs first, on the main thread, before any other thread exists:
// it reads the settings, installs the configured logger and moves the
// WebSocket port off a port in use. `Run` then loads the rooms and publishes
// them to the platform-configuration service; `OnConfigChanged` reloads them
// from that service when the platform announces a change.
//
// The extra settings - the partner wallet's address and signing key, the
// trusted proxies, the monitor's host, the private-room peers, the registry
// address, the RPC deadline and the pool sizes - live in their own file,
// "baloot/extra.json", which must not be readable by group or others: the
// server record is rewritten when the port moves and must never carry the
// wallet key.
//
// Thread-safety: `GetServer` and `GetExtra` may be called from any thread
// once start-up has returned (the records are fixed from then on, apart from
// `LastHour`, which only the log refresh reads and writes). `OnConfigChanged`
// runs on the Redis subscriber's thread beside readers of the rooms; the
// rooms are replaced as a whole (rooms.h). The loading functions block on the
// platform-configuration service: never call them on a `net` thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "servers/games/baloot/config/rooms.h"

namespace baloot::config {

// The name of the log sub-directory and of the settings folder.
inline constexpr char RoomConfgName[] = "baloot";
inline constexpr char kServerFile[] = "baloot/server.json";
inline constexpr char kExtraFile[] = "baloot/extra.json";
inline constexpr char kRoomsFile[] = "baloot/rooms.json";
inline constexpr char kNewUserRoomFile[] = "baloot/newuserroom.json";
inline constexpr char kNewUserRoomKey[] = "baloot_newuser_room";

// "baloot/server.json", fields in the order they are written back.
struct Server {
  std::string LogLevel;
  std::string FileLevel;
  std::string LogPath;  // log files go to LogPath/baloot
  std::string CertFile;
  std::string KeyFile;
  std::int64_t MaxConnNum = 0;  // kept and written back, not used
  std::string ChannelUrl;       // Redis host:port
  std::string ChannelPassword;  // secret: never printed or logged
  std::int64_t RedisDB = 0;
  std::int64_t LastHour = 0;  // hour of the current log file
  std::string ServiceAddr;    // kept and written back, not used
  std::string ServerName;
  std::string ServerIP;         // the address clients use; names every room's WebSocket address
  std::int64_t ServerPort = 0;  // WebSocket port, moved up at start while in use
  std::string ServerAddr;       // kept and written back, not used
  std::int64_t MonitorPort = 0;  // ServerPort + 100 when 0; the monitor listens there always
  std::int64_t OfflineSeconds = 0;
  std::int64_t IsChipRoom = 0;
  std::int64_t IsPrivateRoom = 0;
  std::int64_t IsLadderRoom = 0;
  std::int64_t VersionID = 0;
  std::string WebPort;  // ":port" or "host:port" of the route-less web port; empty: port 80

  template <class V>
  void Fields(V& v) {
    v("LogLevel", LogLevel);
    v("FileLevel", FileLevel);
    v("LogPath", LogPath);
    v("CertFile", CertFile);
    v("KeyFile", KeyFile);
    v("MaxConnNum", MaxConnNum);
    v("ChannelUrl", ChannelUrl);
    v("ChannelPassword", ChannelPassword);
    v("RedisDB", RedisDB);
    v("LastHour", LastHour);
    v("ServiceAddr", ServiceAddr);
    v("ServerName", ServerName);
    v("ServerIP", ServerIP);
    v("ServerPort", ServerPort);
    v("ServerAddr", ServerAddr);
    v("MonitorPort", MonitorPort);
    v("OfflineSeconds", OfflineSeconds);
    v("IsChipRoom", IsChipRoom);
    v("IsPrivateRoom", IsPrivateRoom);
    v("IsLadderRoom", IsLadderRoom);
    v("VersionID", VersionID);
    v("WebPort", WebPort);
  }
};

// "baloot/extra.json": settings that have no key in the server record. A
// missing file gives these defaults; the file must have mode 0600 (or
// stricter), since it carries the wallet key.
struct Extra {
  std::string WalletAddr;  // "http://host:port/"; empty: no partner wallet
  std::string WalletKey;   // the wallet's signing key; secret
  std::vector<std::string> TrustedProxies;  // peers whose "X-Real-IP" is honoured
  std::string MonitorHost = "127.0.0.1";
  std::vector<std::string> PrivateRoomPeers;  // may call our private-room service
  std::string RegistryAddr = "127.0.0.1:8500";
  std::int64_t RpcCallTimeoutSec = 30;
  std::int64_t NetThreads = 0;  // 0: the hardware threads, at least 2
  std::int64_t ClientThreads = 64;
  std::int64_t TableThreads = 64;
  std::int64_t TaskThreads = 64;

  template <class V>
  void Fields(V& v) {
    v("WalletAddr", WalletAddr);
    v("WalletKey", WalletKey);
    v("TrustedProxies", TrustedProxies);
    v("MonitorHost", MonitorHost);
    v("PrivateRoomPeers", PrivateRoomPeers);
    v("RegistryAddr", RegistryAddr);
    v("RpcCallTimeoutSec", RpcCallTimeoutSec);
    v("NetThreads", NetThreads);
    v("ClientThreads", ClientThreads);
    v("TableThreads", TableThreads);
    v("TaskThreads", TaskThreads);
  }
};

// The settings in force.
const Server& GetServer();
const Extra& GetExtra();
// Install settings (start-up; tests), before other threads read them.
void SetServer(Server server);
void SetExtra(Extra extra);

// This server's room key by its room-kind flags (first match wins).
std::string RoomKey(const Server& server);

// --- Start-up ---

// Reads and decodes a settings file. False with `err` as the fatal line
// names it: "read config failed <path> <error>" or "Unmarshal config failed
// <path> err:<error naming the key>".
bool ReadServerFile(const std::string& path, Server& server, std::string* err);
// The extra settings file; a missing file gives the defaults. False with
// `err` naming the file (and the key) when it is unreadable, malformed or
// readable by group or others.
bool ReadExtraFile(const std::string& path, Extra& extra, std::string* err);
// Writes `server` as compact JSON (all fields, in order) over `path`
// atomically: a temporary file in the same folder renamed over it, keeping
// the old file's mode (0600 for a new file). False with `err` on failure.
bool WriteServerFile(const std::string& path, const Server& server, std::string* err);
// The port after the probe: moved up by one while `inUse` says so, at most
// 100 times (after the 100th move it is used whether free or not).
std::int64_t ProbePort(std::int64_t port, const std::function<bool(int)>& inUse);
// The settings as one line for standard output, without the Redis password.
std::string PrintableServer(const Server& server);

// The whole start-up on `path` (kServerFile): reads the settings (a failure
// goes to standard error with the date and time in front and ends the
// process with status 1), prints them, installs the configured logger, reads
// the extra settings (a failure is fatal), probes the port and notes the
// hour. A moved port is logged; the file is rewritten by CommitPortMove.
void StartUp(const std::string& path = kServerFile, const std::string& extraPath = kExtraFile);
// After the rooms were loaded: when the port moved at start-up, writes the
// settings back over the file StartUp read. False (logged) when it failed.
bool CommitPortMove();

// --- Rooms ---

// One log refresh: when LogPath is set and `hour` differs from LastHour,
// LastHour := hour and the logger opens the file of the new hour.
void RefreshLog(int hour);
// The local hour now.
int LocalHour();

// Loads the room files, publishes what decoded, installs the private-room
// service's settings. False, with `why` naming the file and the key, when no
// room is loaded afterwards (the server cannot run without one).
bool Run(std::string* why);
// The platform announced that configuration `key` changed: reloads the rooms
// from the platform-configuration service when it is this server's room key.
void OnConfigChanged(const std::string& key);

// Decodes a room-list text and, when it holds at least one room, rewrites
// the rooms' addresses and installs it (the log lines as specified). False,
// with `why`, when it was refused and the old rooms stay.
bool ApplyRoomList(const std::string& text, std::string* why = nullptr);
// Likewise for the new-user room.
bool ApplyNewUserRoom(const std::string& text, std::string* why = nullptr);

}  // namespace baloot::config
