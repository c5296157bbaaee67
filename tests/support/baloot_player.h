// A scripted human at a Baloot table over a real WebSocket, as a client
// meets the server: it logs in with a password, takes a chair through the
// frame commands, and plays by answering the table's scene pushes - a bid,
// the answers of the other bidding steps, and a card the rules allow from
// the hand and trick the scene shows. It reads nothing from the server's
// memory, so a run through it shows what a real client sees.
//
// Reading is pumped by the test: `Pump` sends a "ping" and takes every push
// queued before its echo, so no read waits on a silent server.
//
// Thread-safety: use one player from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ws_client.h"

namespace baloot::testsupport {

struct PushedMsg {
  std::string name;
  std::string data;
};

class BalootPlayer {
 public:
  // Connects to the game server on 127.0.0.1:`port`; every read and write
  // waits at most `wait`.
  BalootPlayer(int port, std::int64_t userId, std::chrono::milliseconds wait = std::chrono::seconds(30));

  bool connected() const { return connected_; }
  std::int64_t userId() const { return userId_; }

  // Logs in with the password; the login reply's body, or null when there
  // was none.
  nlohmann::json Login(const std::string& password = "demo");
  // Logs in as a partner's player by device: `imei` names the device,
  // `partnerUserId` the account at the partner's wallet. The player's user
  // id is the one the reply gives. The reply's body, or null.
  nlohmann::json LoginByDevice(const std::string& imei, std::int64_t partnerUserId);
  bool Send(const std::string& msg, const std::string& data);

  // Takes every push queued so far (a ping round trip), notes it and, while
  // playing, answers the table's last scene. False when the connection
  // ended or a push could not be read.
  bool Pump();

  // Answers the table's scenes (true from the start).
  void SetPlaying(bool playing) { playing_ = playing; }
  // Plays no card while the hand holds `cards` or fewer (0, the start: plays
  // every card), so that a test can hold a deal before a trick.
  void HoldCards(int cards) { holdCards_ = cards; }

  // What the frame said of this user's seat (-1 when not seated) and status.
  std::int64_t tableId() const { return tableId_; }
  std::int64_t chair() const { return chair_; }
  std::int64_t status() const { return status_; }
  // The gold the server last told of this user ("Frame_UserScoreChange");
  // -1 before it told any.
  std::int64_t gold() const { return gold_; }
  // The users the frame last told of as seated at `table`, by chair.
  std::map<std::int64_t, std::int64_t> UsersAt(std::int64_t table) const;
  // The last scene of the table ("Table_GameScene"), null before one.
  const nlohmann::json& scene() const { return scene_; }
  // The scene that ended the last match (phase End), null before one.
  const nlohmann::json& endScene() const { return endScene_; }
  // Matches seen to their end (scenes entering the End phase).
  int matchEnds() const { return matchEnds_; }
  // Deals started (scenes entering the first bidding phase).
  int dealsStarted() const { return dealsStarted_; }
  // Actions this player sent, and refusals the table answered.
  int actionsSent() const { return actionsSent_; }
  int actionsRefused() const { return actionsRefused_; }
  // True once a scene showed this player in automatic play: the table's
  // clock acted for him.
  bool wasAutomatic() const { return wasAutomatic_; }
  // One line per scene seen and per action sent, for failure messages.
  std::string Trace() const;
  // Pushes by name.
  int count(const std::string& name) const;
  // Every push so far, in order.
  const std::vector<PushedMsg>& pushes() const { return pushes_; }
  // The last error of the connection ("" when none).
  const std::string& error() const { return error_; }

 private:
  // Reads until the reply named `name` (others are noted as pushes).
  nlohmann::json awaitReply(const std::string& name);
  void onPush(const PushedMsg& m);
  void answerScene();
  bool sendAction(std::int64_t action, std::int64_t param);

  network::testing::WsClient ws_;
  std::int64_t userId_;
  bool connected_ = false;
  bool playing_ = true;
  int holdCards_ = 0;
  int pings_ = 0;
  std::string error_;
  std::vector<PushedMsg> pushes_;
  std::map<std::string, int> counts_;

  std::int64_t tableId_ = -1;
  std::int64_t chair_ = -1;
  std::int64_t status_ = 0;
  std::int64_t gold_ = -1;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> seats_;  // user -> (table, chair)
  nlohmann::json scene_;
  nlohmann::json endScene_;
  std::int64_t lastPhase_ = -1;
  int matchEnds_ = 0;
  int dealsStarted_ = 0;
  bool wasAutomatic_ = false;

  // The scene last answered, so that one scene is answered once; a refusal
  // opens it again with the refused card set aside.
  std::string answered_;
  std::int64_t refusedAt_ = -1;  // the scene index the refused cards belong to
  std::set<std::int64_t> refused_;
  std::vector<std::string> trace_;
  int actionsSent_ = 0;
  int actionsRefused_ = 0;
};

// A demo account's player (password "demo") connected to the server on
// `port` and logged in; null, with `err` told why, when either failed.
std::unique_ptr<BalootPlayer> JoinDemo(int port, std::int64_t userId, std::string& err);

// Pumps every player, again and again, until `done` holds (true) or a
// player's connection fails or `bound` passes (false).
bool PumpUntil(const std::vector<BalootPlayer*>& players, const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(30));

// Pumps the players, answering the table, until `done` holds (true); false
// when a connection fails, when no player is told anything new for `stall`
// (the match stopped moving) or when `bound` passes.
bool PlayUntil(const std::vector<BalootPlayer*>& players, const std::function<bool()>& done,
               std::chrono::milliseconds stall = std::chrono::seconds(30),
               std::chrono::milliseconds bound = std::chrono::seconds(180));

// The cards of `hand` a client may offer to play: the forced cards when the
// table names some, else the cards of the suit led when the hand holds one,
// else the whole hand (32 is no card and never offered).
std::vector<std::int64_t> PlayableCards(const std::vector<std::int64_t>& hand, std::int64_t roundType,
                                        const std::vector<std::int64_t>& forced);

}  // namespace baloot::testsupport
