/*
 * Plays as a client over a WebSocket: logs in, records what the server pushes, follows its own
 * seat, gold and table scene, and answers scenes so that a match can run to its end. Pump is the
 * central step: it reads and handles pushes up to the echo of its own ping, and only then answers
 * the newest scene. PumpUntil and PlayUntil repeat that for several players in turn until a
 * condition holds. What it knows of the table comes from pushes alone, and connection or read
 * failures leave their reason in error_.
 */
#include "baloot_player.h"

#include <algorithm>
#include <thread>

#include "servers/insecureframe/message/basemsg.h"

namespace baloot::testsupport {

namespace {

namespace msg = insecureframe::message;
using json = nlohmann::json;

// The phases and codes of the table's scene, as a client knows them.
constexpr std::int64_t kFirstBuy = 2, kSecondBuy = 3, kChooseTrump = 4, kReshuffle = 5, kDouble = 6,
                       kCloseOpen = 7, kPlay = 9, kEnd = 11;
constexpr std::int64_t kActBuy = 0, kActChooseTrump = 1, kActReshuffle = 2, kActDouble = 3, kActCloseOpen = 4,
                       kActOutCard = 5;
// Codes have meaning only together with an action: 2 is Sun when bidding but kOpen in the
// close-or-open phase.
constexpr std::int64_t kPass = 0, kSun = 2, kReshufflePass = 1, kOpen = 2;
// Cards are 0 to 31, eight to a suit, so card / 8 is the suit: 17 / 8 = 2. The values 32 and 4 lie
// one past the end and stand for none.
constexpr std::int64_t kNoCard = 32, kNoSuit = 4;

// Falls back when the key is missing, when the value is not an integer, and when j is a failed
// parse, which is no object. The default of -1 matches "no seat" and "nobody's turn".
std::int64_t num(const json& j, const char* key, std::int64_t fallback = -1) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) return fallback;
  return j[key].get<std::int64_t>();
}

// Entries that are not integers are dropped, so the result can be shorter than the array.
std::vector<std::int64_t> list(const json& j, const char* key) {
  std::vector<std::int64_t> out;
  if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return out;
  for (const auto& v : j[key])
    if (v.is_number_integer()) out.push_back(v.get<std::int64_t>());
  return out;
}

bool holds(const std::vector<std::int64_t>& v, std::int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The record of `chair` in a scene; null when the scene has none.
const json* seatIn(const json& scene, std::int64_t chair) {
  if (chair < 0 || chair > 3 || !scene.is_object() || !scene.contains("Players")) return nullptr;
  const json& players = scene["Players"];
  if (!players.is_array() || players.size() != 4 || !players[static_cast<std::size_t>(chair)].is_object())
    return nullptr;
  // The pointer leads into the scene itself, so it must not be kept once that scene is replaced.
  return &players[static_cast<std::size_t>(chair)];
}

}  // namespace

// Narrows the choice in three steps: forced cards that are in the hand, else cards of the round's
// suit, else every real card. With hand 3, 9, 12 and round suit 1 the result is 9 and 12; with
// suit 2 nothing matches and all three are returned; with 12 forced, only 12.
std::vector<std::int64_t> PlayableCards(const std::vector<std::int64_t>& hand, std::int64_t roundType,
                                        const std::vector<std::int64_t>& forced) {
  std::vector<std::int64_t> out;
  for (auto c : forced)
    if (c >= 0 && c < kNoCard && holds(hand, c)) out.push_back(c);
  if (!out.empty()) return out;
  for (auto c : hand)
    if (c >= 0 && c < kNoCard && roundType != kNoSuit && c / 8 == roundType) out.push_back(c);
  if (!out.empty()) return out;
  for (auto c : hand)
    if (c >= 0 && c < kNoCard) out.push_back(c);
  return out;
}

// A failed connection does not throw, so the caller has to ask connected() before going on.
BalootPlayer::BalootPlayer(int port, std::int64_t userId, std::chrono::milliseconds wait)
    : ws_(wait), userId_(userId) {
  connected_ = ws_.Connect(port);
  if (!connected_) error_ = "no WebSocket connection to port " + std::to_string(port);
}

bool BalootPlayer::Send(const std::string& name, const std::string& data) {
  if (!ws_.Write(msg::Marshal({name, data}))) {
    error_ = "write of " + name + " failed";
    return false;
  }
  return true;
}

// Gives null when sending or reading fails. A reply that is not valid JSON comes back as a
// discarded value, so callers test is_object() first.
json BalootPlayer::Login(const std::string& password) {
  if (!Send("login", json{{"UserID", userId_}, {"Password", password}, {"Version", 3}}.dump())) return nullptr;
  return awaitReply("login");
}

json BalootPlayer::LoginByDevice(const std::string& imei, std::int64_t partnerUserId) {
  const json req{{"IMei", imei},     {"NickName", "player"},          {"PartnerID", 10001},
                 {"Version", 3},     {"Deviceid", "dev-" + imei},     {"VrqUid", partnerUserId}};
  if (!Send("loginByIMei", req.dump())) return nullptr;
  // The server decides which account belongs to the device, so the user id is taken from its
  // reply. Own pushes are recognised by that id from here on.
  json reply = awaitReply("loginByIMei");
  if (reply.is_object() && reply.contains("UserId") && reply["UserId"].is_number_integer())
    userId_ = reply["UserId"].get<std::int64_t>();
  return reply;
}

json BalootPlayer::awaitReply(const std::string& name) {
  // Gives up after 50 messages, unreadable ones included. Pushes that arrive before the reply are
  // recorded and handled on the way, so a seat or scene sent early is not lost.
  for (int i = 0; i < 50; ++i) {
    auto r = ws_.Read();
    if (!r.ok) {
      error_ = name + ": " + r.err;
      return nullptr;
    }
    auto m = msg::Unmarshal(r.data);
    if (!m) continue;
    PushedMsg p{m->Msg, m->Data};
    pushes_.push_back(p);
    ++counts_[p.name];
    if (p.name == name) return json::parse(p.data, nullptr, false);
    onPush(p);
  }
  error_ = "no " + name + " reply";
  return nullptr;
}

// Sends a ping with a fresh mark and reads until that mark returns, so pushes sent ahead of the
// echo have been handled by then. Marks count up (pump-1, pump-2), which keeps a late echo of an
// earlier ping from ending this round.
bool BalootPlayer::Pump() {
  const std::string mark = "pump-" + std::to_string(++pings_);
  if (!Send("ping", mark)) return false;
  for (;;) {
    auto r = ws_.Read();
    if (!r.ok) {
      error_ = "read: " + r.err;
      return false;
    }
    auto m = msg::Unmarshal(r.data);
    // Stricter than the wait for a reply: an unreadable message ends the pump with an error here,
    // where awaitReply skips it.
    if (!m) {
      error_ = "unreadable push: " + r.data;
      return false;
    }
    if (m->Msg == "ping" && m->Data == mark) break;
    PushedMsg p{m->Msg, m->Data};
    pushes_.push_back(p);
    ++counts_[p.name];
    onPush(p);
  }
  // Comes after the reading, so the move answers the latest scene and not one already replaced by
  // a later push.
  answerScene();
  return true;
}

// Turns the user-to-seat record around: the result maps each taken chair of the table to its user.
std::map<std::int64_t, std::int64_t> BalootPlayer::UsersAt(std::int64_t table) const {
  std::map<std::int64_t, std::int64_t> out;
  for (const auto& [uid, seat] : seats_)
    if (seat.first == table) out[seat.second] = uid;
  return out;
}

std::string BalootPlayer::Trace() const {
  std::string out = "user " + std::to_string(userId_) + " chair " + std::to_string(chair_) + "\n";
  for (const auto& line : trace_) out += "  " + line + "\n";
  return out;
}

int BalootPlayer::count(const std::string& name) const {
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

void BalootPlayer::onPush(const PushedMsg& m) {
  if (m.name == "Frame_UserStatusChange") {
    json j = json::parse(m.data, nullptr, false);
    const std::int64_t uid = num(j, "UserId"), table = num(j, "TableId"), chair = num(j, "ChairId");
    // A negative table or chair means the user has no seat any more, so the entry goes.
    if (table >= 0 && chair >= 0) {
      seats_[uid] = {table, chair};
    } else {
      seats_.erase(uid);
    }
    if (uid != userId_) return;
    // A missing status keeps the old one, but a missing table or chair becomes -1, meaning
    // unseated.
    status_ = num(j, "NewStatus", status_);
    tableId_ = num(j, "TableId");
    chair_ = num(j, "ChairId");
    return;
  }
  if (m.name == "Frame_UserScoreChange") {
    json j = json::parse(m.data, nullptr, false);
    if (num(j, "UserId") == userId_) gold_ = num(j, "Gold", gold_);
    return;
  }
  if (m.name == "Table_GameScene") {
    json j = json::parse(m.data, nullptr, false);
    if (!j.is_object()) return;
    const std::int64_t phase = num(j, "Phase");
    // A phase may be pushed several times, so only the change into it counts: phases 9, 11, 11 add
    // one match end, and endScene_ keeps the first of the two.
    if (phase == kEnd && lastPhase_ != kEnd) {
      ++matchEnds_;
      endScene_ = j;
    }
    if (phase == kFirstBuy && lastPhase_ != kFirstBuy) ++dealsStarted_;
    std::string line = "scene phase " + std::to_string(phase) + " turn " + std::to_string(num(j, "WhoseTurn")) +
                       " index " + std::to_string(num(j, "Index"));
    if (const json* me = seatIn(j, chair_)) {
      const bool automatic = me->value("AutoOut", false);
      // Stays true once set, so a test can ask afterwards whether the table ever played for this
      // user.
      wasAutomatic_ = wasAutomatic_ || automatic;
      line += " can " + me->value("CanAction", json::array()).dump() + " hand " +
              me->value("HandCards", json::array()).dump() + " auto " + (automatic ? "1" : "0");
    }
    trace_.push_back(std::move(line));
    lastPhase_ = phase;
    // Moved last, because the record used for the trace line points into j.
    scene_ = std::move(j);
    return;
  }
  if (m.name == "CMD_ACTION_FAILED") {
    ++actionsRefused_;
    trace_.push_back("refused " + m.data);
    json j = json::parse(m.data, nullptr, false);
    if (num(j, "Action") == kActOutCard) {
      const std::int64_t index = num(scene_, "Index");
      // Refused cards are remembered for one scene index only; a refusal at another index starts a
      // new set.
      if (refusedAt_ != index) refused_.clear();
      refusedAt_ = index;
      refused_.insert(num(j, "Param"));
    }
    answered_.clear();  // the scene may be answered again
  }
}

// The result says only that the message was written. A refusal by the table arrives later as a
// CMD_ACTION_FAILED push.
bool BalootPlayer::sendAction(std::int64_t action, std::int64_t param) {
  ++actionsSent_;
  trace_.push_back("sent action " + std::to_string(action) + " param " + std::to_string(param));
  return Send("CMD_ACTION", json{{"Action", action}, {"Param", param}}.dump());
}

// Sends at most one answer for a given state of the scene, choosing by phase, and does nothing
// unless this player is playing and has a seat in the scene.
void BalootPlayer::answerScene() {
  const json& s = scene_;
  const json* seat = seatIn(s, chair_);
  if (!playing_ || !seat) return;
  const json& me = *seat;
  const std::int64_t phase = num(s, "Phase"), whose = num(s, "WhoseTurn"), index = num(s, "Index");
  const auto can = list(me, "CanAction");
  // Identifies the state to be answered by phase, indexes, turn and allowed actions. The same
  // scene pushed again gives the same key and is not answered twice.
  const std::string key = std::to_string(phase) + "/" + std::to_string(num(s, "PhaseIndex")) + "/" +
                          std::to_string(index) + "/" + std::to_string(whose) + "/" +
                          me.value("CanAction", json::array()).dump();
  if (key == answered_) return;
  const bool myTurn = whose == chair_;
  bool sent = false;
  switch (phase) {
    case kFirstBuy:
    case kSecondBuy:
      // A turn of -1 belongs to nobody in particular, so whoever has allowed actions may answer;
      // otherwise only the player named may.
      if (can.empty() || (whose != -1 && !myTurn)) break;
      // The first to bid takes Sun (no trump to choose, no doubling
      // outside a doubling room); later answers pass where they may.
      if (holds(can, kSun) && num(s, "BuyChair") == -1) {
        sent = sendAction(kActBuy, kSun);
      } else {
        // Where passing is not allowed the first permitted action is sent. The list cannot be
        // empty here, as that case has left already.
        sent = sendAction(kActBuy, holds(can, kPass) ? kPass : can.front());
      }
      break;
    case kChooseTrump: {
      if (!myTurn) break;
      const std::int64_t pub = num(s, "PublicCard", kNoCard);
      // Takes the lowest suit other than that of the public card, and stops once one is sent.
      // Public card 5 is suit 0, so suit 1 is sent; with 17, suit 2, it is suit 0. Without a
      // public card there is nothing to avoid.
      for (std::int64_t suit = 0; suit < 4 && !sent; ++suit)
        if (pub >= kNoCard || suit != pub / 8) sent = sendAction(kActChooseTrump, suit);
      break;
    }
    case kReshuffle:
      // A ReshuffleAction of 0 means no answer yet, and for that reason passing has the code 1
      // here. Turn order plays no part.
      if (me.value("CanDoReshuffle", false) && num(me, "ReshuffleAction", 0) == 0)
        sent = sendAction(kActReshuffle, kReshufflePass);
      break;
    case kDouble:
      if (!can.empty()) sent = sendAction(kActDouble, holds(can, kPass) ? kPass : can.front());
      break;
    case kCloseOpen:
      if (myTurn) sent = sendAction(kActCloseOpen, kOpen);
      break;
    case kPlay: {
      if (!myTurn) break;
      const auto hand = list(me, "HandCards");
      const auto held = std::count_if(hand.begin(), hand.end(), [](std::int64_t c) { return c >= 0 && c < kNoCard; });
      // Keeps holdCards_ cards back: at 3, a hand of four real cards plays one and a hand of three
      // plays none. Places holding 32 are not counted.
      if (held <= holdCards_) break;
      // A last card is the table's to play, within a second: sent as well, it
      // could arrive after the table played it and be refused as out of turn.
      if (held == 1) break;
      auto cards = PlayableCards(hand, num(s, "RoundType", kNoSuit), list(me, "BigCards"));
      // Drops the cards already refused at this index, so a retry does not send the same one
      // again.
      if (refusedAt_ == index) {
        std::erase_if(cards, [&](std::int64_t c) { return refused_.count(c) > 0; });
        // Every offered card refused: try the rest of the hand.
        if (cards.empty())
          for (auto c : PlayableCards(hand, kNoSuit, {}))
            if (refused_.count(c) == 0) cards.push_back(c);
      }
      if (!cards.empty()) sent = sendAction(kActOutCard, cards.front());
      break;
    }
    default:
      break;
  }
  // Recorded only after a successful send, so a scene left unanswered is looked at again by the
  // next Pump.
  if (sent) answered_ = key;
}

// Returns a logged-in player, or null with the reason in err.
std::unique_ptr<BalootPlayer> JoinDemo(int port, std::int64_t userId, std::string& err) {
  auto p = std::make_unique<BalootPlayer>(port, userId);
  if (!p->connected()) {
    err = p->error();
    return nullptr;
  }
  const json reply = p->Login();
  if (!reply.is_object()) {
    err = "login: " + p->error();
    return nullptr;
  }
  // A refused login may be a proper object too, so the reply has to name the expected user.
  if (reply.value("UserId", std::int64_t{0}) != userId) {
    err = "login answered " + reply.dump();
    return nullptr;
  }
  return p;
}

// Pumps every player before asking done, so the condition sees all of them after the same round.
// The result is false both when a pump fails and when time runs out; only the first leaves an
// error in the player.
bool PumpUntil(const std::vector<BalootPlayer*>& players, const std::function<bool()>& done,
               std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (auto* p : players)
      if (!p->Pump()) return false;
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Works with two limits: stall is how long the table may stay silent, bound how long the whole run
// may take. A long match can thus go on while pushes arrive, and a stuck one ends early.
bool PlayUntil(const std::vector<BalootPlayer*>& players, const std::function<bool()>& done,
               std::chrono::milliseconds stall, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  // Adds up the pushes recorded for all players. Pump does not record its own ping echo, so an
  // idle round leaves the sum unchanged and does not count as progress.
  auto told = [&] {
    std::size_t n = 0;
    for (auto* p : players) n += p->pushes().size();
    return n;
  };
  for (;;) {
    const std::size_t before = told();
    bool moved = false;
    const bool ok = PumpUntil(
        players,
        [&] {
          // Ends the inner wait at the first new push or when done, which starts the stall time
          // afresh for the next round.
          moved = told() != before;
          return moved || done();
        },
        stall);
    if (!ok) return false;
    if (done()) return true;
    // Checked between rounds only, so a run can pass bound by the length of one wait.
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace baloot::testsupport
