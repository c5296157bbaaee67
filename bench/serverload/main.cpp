// Load driver for the whole server: runs the real `baloot` process (with its
// redis-server and the platform stand-in, see stack.h) or is pointed at a
// running one, logs in four humans per table over real WebSockets, seats
// them at one table each ("Frame_AutoSit" for the first, "Frame_Sit" to
// that table for the other three), readies each table as soon as it is
// seated and plays from the pushes alone: each scene the table pushes is
// answered with a legal action after a think time. Once every table is
// seated the measuring starts, and beside the players a few connections send
// "ping" through the same server in the same run.
//
// One line per measure: the seating time (logins and sits of all tables),
// the latency from each action sent to the arrival of the first table push
// that answers it (p50/p99; taken before the driver decodes the push, as the
// ping's), the ping round trip, the server's CPU (from /proc/<pid>/stat) and
// resident memory, and what was played.
//
//   serverload [--tables N] [--room realtime|onedeal] [--seconds S]
//              [--think-ms MIN MAX] [--client-threads N] [--pingers N]
//              [--seat-seconds S] [--baloot PATH] [--devplatform PATH] [--keep]
//              [--port P [--pid PID]]
//
// With --port the server is not started: its players must exist (demo
// accounts 1001 .. 1000+4N with password "demo") and --pid names the process
// to measure.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "stack.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// What a client knows of the table's scene and the user's status.
constexpr std::int64_t kFirstBuy = 2, kSecondBuy = 3, kChooseTrump = 4, kReshuffle = 5, kDouble = 6,
                       kCloseOpen = 7, kPlay = 9, kEnd = 11;
constexpr std::int64_t kActBuy = 0, kActChooseTrump = 1, kActReshuffle = 2, kActDouble = 3, kActCloseOpen = 4,
                       kActOutCard = 5;
constexpr std::int64_t kPass = 0, kSun = 2, kReshufflePass = 1, kOpen = 2;
constexpr std::int64_t kNoCard = 32, kNoSuit = 4;
constexpr std::int64_t kStatusSit = 2;
constexpr std::int64_t kFirstUser = 1001;
constexpr auto kGroupSeatBound = std::chrono::seconds(20);  // one table's sits, before it is given up
constexpr auto kPingPace = std::chrono::milliseconds(10);  // between one pinger's round trips
constexpr int kConnectWindow = 128;                         // logins in flight at once
constexpr auto kHeartbeat = std::chrono::seconds(20);       // a client's "ping" while it is otherwise silent

struct Options {
  int tables = 10;
  std::string room = "realtime";
  int seconds = 60;
  int thinkMin = -1, thinkMax = -1;
  int clientThreads = 4;
  int pingers = 4;
  int seatSeconds = 600;
  std::string baloot = BALOOT_BIN_DEFAULT;
  std::string devplatform = DEVPLATFORM_BIN_DEFAULT;
  int port = 0;
  pid_t pid = -1;
  bool keep = false;
};

std::int64_t num(const json& j, const char* key, std::int64_t fallback = -1) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  return it == j.end() || !it->is_number_integer() ? fallback : it->get<std::int64_t>();
}

std::vector<std::int64_t> list(const json& j, const char* key) {
  std::vector<std::int64_t> out;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_number_integer()) out.push_back(v.get<std::int64_t>());
  return out;
}

bool holds(const std::vector<std::int64_t>& v, std::int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string frame(std::string_view name, std::string_view data) {
  return json{{"Msg", name}, {"Data", data}}.dump();
}

// The cards a client may offer: the forced ones when the table names some,
// else those of the suit led, else the whole hand.
std::vector<std::int64_t> playable(const std::vector<std::int64_t>& hand, std::int64_t roundType,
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

struct Decision {
  std::int64_t action = -1, param = 0;
  std::string key;  // the scene it answers; one scene is answered once
};

// What the player in `chair` answers to `s`; none when it is not his to act.
std::optional<Decision> decide(const json& s, std::int64_t chair, std::int64_t refusedAt,
                               const std::set<std::int64_t>& refused) {
  if (chair < 0 || chair > 3 || !s.is_object()) return std::nullopt;
  auto players = s.find("Players");
  if (players == s.end() || !players->is_array() || players->size() != 4) return std::nullopt;
  const json& me = (*players)[static_cast<std::size_t>(chair)];
  if (!me.is_object()) return std::nullopt;
  const std::int64_t phase = num(s, "Phase"), whose = num(s, "WhoseTurn"), index = num(s, "Index");
  const auto can = list(me, "CanAction");
  Decision d;
  d.key = std::to_string(phase) + "/" + std::to_string(num(s, "PhaseIndex")) + "/" + std::to_string(index) + "/" +
          std::to_string(whose) + "/" + me.value("CanAction", json::array()).dump();
  const bool myTurn = whose == chair;
  switch (phase) {
    case kFirstBuy:
    case kSecondBuy:
      if (can.empty() || (whose != -1 && !myTurn)) return std::nullopt;
      d.action = kActBuy;
      d.param = holds(can, kSun) && num(s, "BuyChair") == -1 ? kSun : (holds(can, kPass) ? kPass : can.front());
      return d;
    case kChooseTrump: {
      if (!myTurn) return std::nullopt;
      const std::int64_t pub = num(s, "PublicCard", kNoCard);
      d.action = kActChooseTrump;
      d.param = pub < kNoCard && pub / 8 == 0 ? 1 : 0;
      return d;
    }
    case kReshuffle:
      if (!me.value("CanDoReshuffle", false) || num(me, "ReshuffleAction", 0) != 0) return std::nullopt;
      d.action = kActReshuffle;
      d.param = kReshufflePass;
      return d;
    case kDouble:
      if (can.empty()) return std::nullopt;
      d.action = kActDouble;
      d.param = holds(can, kPass) ? kPass : can.front();
      return d;
    case kCloseOpen:
      if (!myTurn) return std::nullopt;
      d.action = kActCloseOpen;
      d.param = kOpen;
      return d;
    case kPlay: {
      if (!myTurn) return std::nullopt;
      const auto hand = list(me, "HandCards");
      auto cards = playable(hand, num(s, "RoundType", kNoSuit), list(me, "BigCards"));
      if (refusedAt == index) {
        std::erase_if(cards, [&](std::int64_t c) { return refused.count(c) > 0; });
        if (cards.empty())
          for (auto c : playable(hand, kNoSuit, {}))
            if (refused.count(c) == 0) cards.push_back(c);
      }
      if (cards.empty()) return std::nullopt;
      d.action = kActOutCard;
      d.param = cards.front();
      return d;
    }
    default:
      return std::nullopt;
  }
}

// Run-wide state the connections report into.
struct Run {
  int port = 0;
  std::string room;
  int thinkMin = 0, thinkMax = 0;
  // Samples are taken only while `measuring`; after `stopped` nobody acts.
  std::atomic<bool> measuring{false}, stopped{false};
  std::atomic<std::int64_t> actions{0}, refused{0}, readies{0}, matchEnds{0},
      dealsStarted{0}, connErrors{0}, loginFailures{0};
};

// The push's name from the head of the server's envelope ({"Msg":"name",...});
// empty when the text does not start so, and then it is parsed whole.
std::string_view pushName(std::string_view text) {
  static constexpr std::string_view kHead = R"({"Msg":")";
  if (text.substr(0, kHead.size()) != kHead) return {};
  const auto end = text.find('"', kHead.size());
  if (end == std::string_view::npos) return {};
  return text.substr(kHead.size(), end - kHead.size());
}

class Coordinator;

// One human: his connection, what the frame told him of his seat, and the
// table's last scene. Everything of it runs on its io_context's one thread.
class Player : public std::enable_shared_from_this<Player> {
 public:
  Player(asio::io_context& io, Run& run, Coordinator& co, int index, std::int64_t userId)
      : io_(io),
        ws_(io.get_executor()),
        thinkTimer_(io.get_executor()),
        readyTimer_(io.get_executor()),
        heartbeat_(io.get_executor()),
        run_(run),
        co_(co),
        index_(index),
        userId_(userId),
        rnd_(static_cast<unsigned>(userId)) {}

  void Start() {
    asio::post(io_, [self = shared_from_this()] { self->connect(); });
  }
  void AutoSit(const std::string& room) {
    asio::post(io_, [self = shared_from_this(), room] { self->send(frame("Frame_AutoSit", room)); });
  }
  void SitAt(std::int64_t table) {
    asio::post(io_, [self = shared_from_this(), table] {
      self->send(frame("Frame_Sit", json{{"TableId", table}, {"ChairId", -1}}.dump()));
    });
  }
  // His table is seated: from now on he readies and plays.
  void BeginPlay() {
    asio::post(io_, [self = shared_from_this()] {
      self->active_ = true;
      if (self->status_ == kStatusSit) self->scheduleReady();
    });
  }

  // Read after the io threads ended.
  const std::vector<float>& latenciesUs() const { return latUs_; }
  // Pushes received, status changes among them: each player counts his own
  // (a run-wide counter would bounce between the client threads on every
  // push at thousands of tables).
  std::int64_t pushes() const { return pushes_.load(std::memory_order_relaxed); }
  std::int64_t statusPushes() const { return statusPushes_.load(std::memory_order_relaxed); }

 private:
  void connect();
  void send(std::string text);
  void doWrite();
  void readNext();
  void onFrame(std::string_view text, Clock::time_point arrived);
  void onStatus(const json& j);
  // Whether a status change names this player: its first "UserId", escaped
  // or not, read in place.
  bool aboutMe(std::string_view text) const {
    auto at = text.find("UserId");
    if (at == std::string_view::npos) return false;
    at += 6;
    while (at < text.size() && (text[at] == '\\' || text[at] == '"' || text[at] == ':')) ++at;
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), id);
    return ec == std::errc() && id == userId_ && end != text.data() + text.size() && (*end == ',' || *end == '}');
  }
  void onScene(json scene);
  void answer();
  void scheduleReady();
  std::chrono::milliseconds think() {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(run_.thinkMin, run_.thinkMax)(rnd_));
  }
  void fail(const char* what, const beast::error_code& ec);
  void heartbeat();

  // Typed on the io_context's own executor: every read and timer of
  // thousands of players would otherwise copy and destroy a type-erased
  // one, and the driver, not the server, would set the pace.
  using Executor = asio::io_context::executor_type;
  using Socket = asio::basic_stream_socket<tcp, Executor>;
  using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                           Executor>;
  asio::io_context& io_;
  websocket::stream<Socket> ws_;
  beast::flat_buffer buf_;
  std::atomic<std::int64_t> pushes_{0}, statusPushes_{0};  // written by this player's thread only
  std::deque<std::string> out_;
  bool writing_ = false, dead_ = false;
  Timer thinkTimer_, readyTimer_, heartbeat_;
  Run& run_;
  Coordinator& co_;
  int index_;
  std::int64_t userId_;
  std::mt19937 rnd_;

  bool loggedIn_ = false, seatedReported_ = false, active_ = false;
  std::int64_t status_ = 0, table_ = -1, chair_ = -1, lastPhase_ = -1;
  json scene_;
  std::string answered_;
  std::optional<Decision> pending_;
  std::int64_t refusedAt_ = -1;
  std::set<std::int64_t> refused_;
  std::optional<Clock::time_point> sentAt_;
  std::vector<float> latUs_;
};

// Logs the players in (a window at a time) and seats them table by table:
// the first of a table takes one with "Frame_AutoSit", the others sit at
// it. Tables are seated one after another so that no first player lands at
// a table another table's players are about to fill. All of it runs on its
// own one-thread io_context.
class Coordinator {
 public:
  Coordinator(asio::io_context& io, Run& run, int tables) : io_(io), run_(run), tables_(tables) {
    groups_.resize(static_cast<std::size_t>(tables));
  }
  void SetPlayers(std::vector<std::shared_ptr<Player>>* players) { players_ = players; }

  void StartSeating() {
    asio::post(io_, [this] {
      for (int i = 0; i < kConnectWindow && next_ < players_->size(); ++i) (*players_)[next_++]->Start();
    });
  }
  void LoggedIn(int index, bool ok) {
    asio::post(io_, [this, index, ok] {
      if (next_ < players_->size()) (*players_)[next_++]->Start();
      if (ok) ++groups_[static_cast<std::size_t>(index / 4)].loggedIn;
      advance();
    });
  }
  void Seated(int index, std::int64_t table) {
    asio::post(io_, [this, index, table] {
      auto& g = groups_[static_cast<std::size_t>(index / 4)];
      if (g.done || static_cast<int>(index / 4) != current_) return;
      if (index % 4 == 0) {
        if (!usedTables_.insert(table).second) {
          ++conflicts_;
          giveUp();
          return;
        }
        g.table = table;
        for (int k = 1; k < 4; ++k) (*players_)[static_cast<std::size_t>(index + k)]->SitAt(table);
      }
      if (table == g.table && ++g.seated == 4) {
        g.done = true;
        ++seatedTables_;
        // Readied at once: a table kicks players who sit long unready.
        for (int k = 0; k < 4; ++k) (*players_)[static_cast<std::size_t>(current_ * 4 + k)]->BeginPlay();
        seatedGroups_.push_back(current_);
        current_ = -1;
        advance();
      }
    });
  }

  // Blocks the calling thread until every table is seated or given up, or
  // `bound` passes; the tables seated.
  std::vector<int> AwaitSeating(std::chrono::seconds bound) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, bound, [&] { return finished_.load(); });
    std::promise<std::vector<int>> got;
    auto f = got.get_future();
    asio::post(io_, [&] {
      finished_ = true;  // nothing more is started
      got.set_value(seatedGroups_);
    });
    lk.unlock();
    return f.get();
  }
  int conflicts() const { return conflicts_; }
  int givenUp() const { return givenUp_; }

 private:
  struct Group {
    int loggedIn = 0, seated = 0;
    std::int64_t table = -1;
    bool done = false;
  };

  void advance() {
    if (finished_ || current_ >= 0) return;
    while (nextGroup_ < tables_) {
      auto& g = groups_[static_cast<std::size_t>(nextGroup_)];
      if (g.loggedIn < 4) {
        // Its logins are still coming, or one failed for good.
        if (next_ >= players_->size() && pendingLogins() == 0) {
          ++givenUp_;
          ++nextGroup_;
          continue;
        }
        return;
      }
      current_ = nextGroup_++;
      const int group = current_;
      groupTimer_ = std::make_unique<asio::steady_timer>(io_, kGroupSeatBound);
      groupTimer_->async_wait([this, group](const beast::error_code& ec) {
        if (!ec && current_ == group) giveUp();
      });
      (*players_)[static_cast<std::size_t>(current_ * 4)]->AutoSit(run_.room);
      return;
    }
    std::lock_guard lk(mu_);
    finished_ = true;
    cv_.notify_all();
  }
  int pendingLogins() const {
    int n = 0;
    for (const auto& g : groups_) n += 4 - g.loggedIn;
    return n - static_cast<int>(run_.loginFailures.load());
  }
  void giveUp() {
    ++givenUp_;
    groups_[static_cast<std::size_t>(current_)].done = true;
    current_ = -1;
    advance();
  }

  asio::io_context& io_;
  Run& run_;
  int tables_;
  std::vector<std::shared_ptr<Player>>* players_ = nullptr;
  std::vector<Group> groups_;
  std::size_t next_ = 0;
  int nextGroup_ = 0, current_ = -1, seatedTables_ = 0, conflicts_ = 0, givenUp_ = 0;
  std::set<std::int64_t> usedTables_;
  std::vector<int> seatedGroups_;
  std::unique_ptr<asio::steady_timer> groupTimer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> finished_{false};
};

void Player::fail(const char* what, const beast::error_code& ec) {
  if (dead_) return;
  dead_ = true;
  ++run_.connErrors;
  if (!loggedIn_) {
    ++run_.loginFailures;
    co_.LoggedIn(index_, false);
  }
  if (run_.connErrors.load() <= 5) std::fprintf(stderr, "serverload: user %lld %s: %s\n",
                                                static_cast<long long>(userId_), what, ec.message().c_str());
}

void Player::connect() {
  ws_.next_layer().async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(run_.port)),
      [self = shared_from_this()](const beast::error_code& ec) {
        if (ec) return self->fail("connect", ec);
        self->ws_.next_layer().set_option(tcp::no_delay(true));
        self->ws_.async_handshake("127.0.0.1", "/", [self](const beast::error_code& ec2) {
          if (ec2) return self->fail("handshake", ec2);
          self->ws_.text(true);
          self->readNext();
          self->heartbeat();
          self->send(frame("login", json{{"UserID", self->userId_}, {"Password", "demo"}, {"Version", 3}}.dump()));
        });
      });
}

void Player::heartbeat() {
  // The server closes a connection silent for minutes; seating many
  // tables takes that long.
  heartbeat_.expires_after(kHeartbeat);
  heartbeat_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    if (ec || self->dead_ || self->run_.stopped.load()) return;
    self->send(frame("ping", "hb"));
    self->heartbeat();
  });
}

void Player::send(std::string text) {
  if (dead_) return;
  out_.push_back(std::move(text));
  if (!writing_) doWrite();
}

void Player::doWrite() {
  writing_ = true;
  ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
    if (ec) return self->fail("write", ec);
    self->out_.pop_front();
    if (self->out_.empty()) {
      self->writing_ = false;
    } else {
      self->doWrite();
    }
  });
}

void Player::readNext() {
  ws_.async_read(buf_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
    if (ec) return self->fail("read", ec);
    // The push's arrival is taken before this client's own decoding of it,
    // as the pingers take theirs.
    const auto arrived = Clock::now();
    // Read in place: most pushes are other users' status changes, looked at
    // and dropped.
    const auto bytes = self->buf_.cdata();
    self->onFrame(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()), arrived);
    self->buf_.consume(self->buf_.size());
    self->readNext();
  });
}

void Player::onFrame(std::string_view text, Clock::time_point arrived) {
  pushes_.store(pushes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // Most pushes are news of other users (status and score changes go to
  // everyone online): the name is read off the envelope's head and only
  // what this player acts on is parsed.
  std::string_view name = pushName(text);
  if (name == "Frame_UserStatusChange") {
    statusPushes_.store(statusPushes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (!aboutMe(text)) return;
  }
  if (sentAt_ && (name.rfind("Table_", 0) == 0 || name.rfind("CMD_", 0) == 0)) {
    if (run_.measuring.load()) latUs_.push_back(std::chrono::duration<float, std::micro>(arrived - *sentAt_).count());
    sentAt_.reset();
  }
  if (!name.empty() && name != "Frame_UserStatusChange" && name != "Table_GameScene" && name != "CMD_ACTION_FAILED" &&
      name != "login")
    return;
  const json outer = json::parse(text.begin(), text.end(), nullptr, false);
  if (!outer.is_object()) return;
  const std::string parsedName = outer.value("Msg", "");
  name = parsedName;
  const std::string data = outer.value("Data", "");
  if (name == "Frame_UserStatusChange") {
    onStatus(json::parse(data, nullptr, false));
  } else if (name == "Table_GameScene") {
    onScene(json::parse(data, nullptr, false));
  } else if (name == "CMD_ACTION_FAILED") {
    ++run_.refused;
    const json j = json::parse(data, nullptr, false);
    if (num(j, "Action") == kActOutCard) {
      const std::int64_t index = num(scene_, "Index");
      if (refusedAt_ != index) refused_.clear();
      refusedAt_ = index;
      refused_.insert(num(j, "Param"));
    }
    answered_.clear();
    answer();
  } else if (name == "login" && !loggedIn_) {
    const json j = json::parse(data, nullptr, false);
    if (num(j, "UserId") == userId_) {
      loggedIn_ = true;
      co_.LoggedIn(index_, true);
    } else {
      dead_ = true;
      ++run_.loginFailures;
      co_.LoggedIn(index_, false);
      if (run_.loginFailures.load() <= 5)
        std::fprintf(stderr, "serverload: login of %lld answered %s\n", static_cast<long long>(userId_), data.c_str());
    }
  }
}

void Player::onStatus(const json& j) {
  if (num(j, "UserId") != userId_) return;
  status_ = num(j, "NewStatus", status_);
  table_ = num(j, "TableId");
  chair_ = num(j, "ChairId");
  if (status_ == kStatusSit && table_ >= 0 && chair_ >= 0) {
    if (!seatedReported_) {
      seatedReported_ = true;
      co_.Seated(index_, table_);
    } else if (active_) {
      scheduleReady();  // back in his chair after a match
    }
  }
}

void Player::scheduleReady() {
  readyTimer_.expires_after(think());
  readyTimer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    if (ec || !self->active_ || self->run_.stopped.load() || self->status_ != kStatusSit) return;
    if (self->run_.measuring.load()) ++self->run_.readies;
    self->send(frame("Frame_Ready", ""));
  });
}

void Player::onScene(json scene) {
  if (!scene.is_object()) return;
  // Counted once per table: by its first chair.
  const std::int64_t phase = num(scene, "Phase");
  if (chair_ == 0 && run_.measuring.load()) {
    if (phase == kEnd && lastPhase_ != kEnd) ++run_.matchEnds;
    if (phase == kFirstBuy && lastPhase_ != kFirstBuy) ++run_.dealsStarted;
  }
  lastPhase_ = phase;
  scene_ = std::move(scene);
  answer();
}

void Player::answer() {
  auto d = decide(scene_, chair_, refusedAt_, refused_);
  if (!d || d->key == answered_ || !active_ || run_.stopped.load()) {
    if (pending_) thinkTimer_.cancel();
    pending_.reset();
    return;
  }
  if (pending_ && pending_->key == d->key) return;  // already thinking about it
  pending_ = std::move(d);
  thinkTimer_.expires_after(think());
  thinkTimer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
    if (ec || !self->pending_ || self->run_.stopped.load()) return;
    Decision d = std::move(*self->pending_);
    self->pending_.reset();
    self->answered_ = d.key;
    if (self->run_.measuring.load()) ++self->run_.actions;
    if (!self->sentAt_) self->sentAt_ = Clock::now();
    self->send(frame("CMD_ACTION", json{{"Action", d.action}, {"Param", d.param}}.dump()));
  });
}

// A connection that sends "ping" and waits for its echo, again and again,
// at a steady pace, while the run plays.
class Pinger : public std::enable_shared_from_this<Pinger> {
 public:
  Pinger(asio::io_context& io, Run& run) : ws_(io), timer_(io), run_(run) {}
  void Start() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->ws_.next_layer().async_connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(self->run_.port)),
          [self](const beast::error_code& ec) {
            if (ec) return;
            self->ws_.next_layer().set_option(tcp::no_delay(true));
            self->ws_.async_handshake("127.0.0.1", "/", [self](const beast::error_code& ec2) {
              if (ec2) return;
              self->ws_.text(true);
              self->ping();
            });
          });
    });
  }
  const std::vector<float>& roundTripsUs() const { return rttUs_; }

 private:
  void ping() {
    if (!run_.measuring.load()) return;
    mark_ = "p" + std::to_string(++n_);
    text_ = frame("ping", mark_);
    sentAt_ = Clock::now();
    ws_.async_write(asio::buffer(text_), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (!ec) self->read();
    });
  }
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return;
      const std::string text = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      if (text.find("\"" + self->mark_ + "\"") == std::string::npos) return self->read();
      self->rttUs_.push_back(std::chrono::duration<float, std::micro>(Clock::now() - self->sentAt_).count());
      self->timer_.expires_after(kPingPace);
      self->timer_.async_wait([self](const beast::error_code& e) {
        if (!e) self->ping();
      });
    });
  }

  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  asio::steady_timer timer_;
  Run& run_;
  std::string mark_, text_;
  std::int64_t n_ = 0;
  Clock::time_point sentAt_;
  std::vector<float> rttUs_;
};

double quantileMs(std::vector<float>& v, double q) {
  if (v.empty()) return -1;
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto next = [&](int& v) {
      if (i + 1 >= argc) return false;
      v = std::atoi(argv[++i]);
      return true;
    };
    bool ok = true;
    if (a == "--tables") {
      ok = next(o.tables) && o.tables > 0;
    } else if (a == "--room") {
      ok = i + 1 < argc;
      if (ok) o.room = argv[++i];
      ok = ok && (o.room == "realtime" || o.room == "onedeal");
    } else if (a == "--seconds") {
      ok = next(o.seconds) && o.seconds > 0;
    } else if (a == "--think-ms") {
      ok = next(o.thinkMin) && next(o.thinkMax) && o.thinkMin >= 0 && o.thinkMax >= o.thinkMin;
    } else if (a == "--client-threads") {
      ok = next(o.clientThreads) && o.clientThreads > 0;
    } else if (a == "--pingers") {
      ok = next(o.pingers) && o.pingers >= 0;
    } else if (a == "--seat-seconds") {
      ok = next(o.seatSeconds) && o.seatSeconds > 0;
    } else if (a == "--baloot" && i + 1 < argc) {
      o.baloot = argv[++i];
    } else if (a == "--devplatform" && i + 1 < argc) {
      o.devplatform = argv[++i];
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--port") {
      ok = next(o.port) && o.port > 0;
    } else if (a == "--pid") {
      int p = 0;
      ok = next(p) && p > 0;
      o.pid = p;
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  if (o.thinkMin < 0) {
    // The real-time room's players think as people do; the one-deal room's
    // answer quickly, so that matches end and chairs turn over.
    o.thinkMin = o.room == "realtime" ? 1000 : 200;
    o.thinkMax = o.room == "realtime" ? 3000 : 600;
  }
  return true;
}

}  // namespace

// Logs `userId` in and out on a connection of its own until a login is
// answered with the account, or `bound` passes: a server that has not yet
// found its platform services answers logins with failures, and a run must
// not measure those.
bool awaitFirstLogin(int port, std::int64_t userId, std::chrono::seconds bound) {
  const auto end = Clock::now() + bound;
  for (;;) {
    try {
      asio::io_context io;
      websocket::stream<tcp::socket> ws(io);
      ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
      ws.handshake("127.0.0.1", "/");
      ws.text(true);
      ws.write(asio::buffer(frame("login", json{{"UserID", userId}, {"Password", "demo"}, {"Version", 3}}.dump())));
      for (;;) {
        beast::flat_buffer b;
        ws.read(b);
        const json m = json::parse(beast::buffers_to_string(b.data()), nullptr, false);
        if (!m.is_object() || m.value("Msg", "") != "login") continue;
        const json d = json::parse(m.value("Data", ""), nullptr, false);
        const bool ok = num(d, "UserId") == userId;
        beast::error_code ec;
        ws.close(websocket::close_code::normal, ec);
        if (ok) return true;
        break;
      }
    } catch (const std::exception&) {
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: serverload [--tables N] [--room realtime|onedeal] [--seconds S] [--think-ms MIN MAX]\n"
                 "                  [--client-threads N] [--pingers N] [--seat-seconds S]\n"
                 "                  [--baloot PATH] [--devplatform PATH] [--keep] [--port P [--pid PID]]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<serverload::Stack> stack;
  Run run;
  run.room = o.room == "realtime" ? serverload::kRealTimeRoom : serverload::kOneDealRoom;
  run.thinkMin = o.thinkMin;
  run.thinkMax = o.thinkMax;
  pid_t pid = o.pid;
  if (o.port > 0) {
    run.port = o.port;
  } else {
    stack = std::make_unique<serverload::Stack>(o.baloot, o.devplatform);
    if (o.keep) stack->Keep();
    std::string err;
    // One account more than the players: the readiness probe's.
    if (!stack->Start(4 * o.tables + 1, err)) {
      std::fprintf(stderr, "serverload: %s\n", err.c_str());
      return 1;
    }
    run.port = stack->port();
    pid = stack->serverPid();
  }
  const std::string tag = "serverload room=" + o.room + " tables=" + std::to_string(o.tables);
  if (stack && !awaitFirstLogin(run.port, kFirstUser + 4 * o.tables, std::chrono::seconds(60))) {
    std::fprintf(stderr, "serverload: no login succeeded within 60 s\n");
    return 1;
  }
  const double ticksPerSec = static_cast<double>(::sysconf(_SC_CLK_TCK));

  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (int i = 0; i < o.clientThreads + 1; ++i) {
    ios.push_back(std::make_unique<asio::io_context>(1));
    guards.push_back(asio::make_work_guard(*ios.back()));
  }
  asio::io_context& coIo = *ios.back();  // the coordinator's own thread
  Coordinator co(coIo, run, o.tables);
  std::vector<std::shared_ptr<Player>> players;
  for (int i = 0; i < 4 * o.tables; ++i) {
    players.push_back(std::make_shared<Player>(*ios[static_cast<std::size_t>(i % o.clientThreads)], run, co, i,
                                               kFirstUser + i));
  }
  co.SetPlayers(&players);
  std::vector<std::thread> threads;
  for (auto& io : ios) threads.emplace_back([&io] { io->run(); });

  // Seating: every login and sit, all tables.
  const std::int64_t cpuSeat0 = pid > 0 ? serverload::CpuTicks(pid) : -1;
  const auto seat0 = Clock::now();
  co.StartSeating();
  const std::vector<int> seated = co.AwaitSeating(std::chrono::seconds(o.seatSeconds));
  const double seatS = std::chrono::duration<double>(Clock::now() - seat0).count();
  const std::int64_t cpuSeat1 = pid > 0 ? serverload::CpuTicks(pid) : -1;
  std::printf("%s seating_s=%.2f seated=%zu given_up=%d conflicts=%d login_failures=%lld\n", tag.c_str(), seatS,
              seated.size(), co.givenUp(), co.conflicts(), static_cast<long long>(run.loginFailures.load()));
  if (cpuSeat0 >= 0 && cpuSeat1 >= 0)
    std::printf("%s seating_server_cpu_cores=%.2f\n", tag.c_str(),
                static_cast<double>(cpuSeat1 - cpuSeat0) / ticksPerSec / seatS);
  std::fflush(stdout);

  // Measures of play: the seated tables play on (each began once seated).
  std::vector<std::shared_ptr<Pinger>> pingers;
  run.measuring = true;
  for (int i = 0; i < o.pingers; ++i) {
    pingers.push_back(std::make_shared<Pinger>(*ios[static_cast<std::size_t>(i % o.clientThreads)], run));
    pingers.back()->Start();
  }
  const auto counted = [&players] {
    std::pair<std::int64_t, std::int64_t> n{0, 0};
    for (const auto& p : players) {
      n.first += p->pushes();
      n.second += p->statusPushes();
    }
    return n;
  };
  const auto [pushes0, status0] = counted();
  const std::int64_t cpu0 = pid > 0 ? serverload::CpuTicks(pid) : -1;
  const auto play0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  const double playS = std::chrono::duration<double>(Clock::now() - play0).count();
  const std::int64_t cpu1 = pid > 0 ? serverload::CpuTicks(pid) : -1;
  const std::int64_t rssKb = pid > 0 ? serverload::RssKb(pid) : -1;
  const auto [pushes1, status1] = counted();
  run.measuring = false;
  run.stopped = true;
  guards.clear();
  for (auto& io : ios) io->stop();
  for (auto& t : threads) t.join();

  std::vector<float> lat;
  for (const auto& p : players) lat.insert(lat.end(), p->latenciesUs().begin(), p->latenciesUs().end());
  std::vector<float> rtt;
  for (const auto& p : pingers) rtt.insert(rtt.end(), p->roundTripsUs().begin(), p->roundTripsUs().end());
  const double latP50 = quantileMs(lat, 0.50), latP99 = quantileMs(lat, 0.99);
  const double rttP50 = quantileMs(rtt, 0.50), rttP99 = quantileMs(rtt, 0.99);
  std::printf("%s action_to_push_ms p50=%.3f p99=%.3f n=%zu\n", tag.c_str(), latP50, latP99, lat.size());
  std::printf("%s ping_ms p50=%.3f p99=%.3f n=%zu\n", tag.c_str(), rttP50, rttP99, rtt.size());
  if (latP50 > 0 && rttP50 > 0) std::printf("%s action_p50_over_ping_p50=%.1f\n", tag.c_str(), latP50 / rttP50);
  if (cpu0 >= 0 && cpu1 >= 0)
    std::printf("%s server_cpu_cores=%.2f\n", tag.c_str(), static_cast<double>(cpu1 - cpu0) / ticksPerSec / playS);
  if (rssKb >= 0) std::printf("%s server_rss_mb=%.1f\n", tag.c_str(), static_cast<double>(rssKb) / 1024.0);
  std::printf("%s pushes_per_s=%.0f status_pushes_per_s=%.0f\n", tag.c_str(),
              static_cast<double>(pushes1 - pushes0) / playS, static_cast<double>(status1 - status0) / playS);
  std::printf("%s actions=%lld refused=%lld readies=%lld deals=%lld match_ends=%lld conn_errors=%lld play_s=%.1f\n",
              tag.c_str(), static_cast<long long>(run.actions.load()), static_cast<long long>(run.refused.load()),
              static_cast<long long>(run.readies.load()), static_cast<long long>(run.dealsStarted.load()),
              static_cast<long long>(run.matchEnds.load()), static_cast<long long>(run.connErrors.load()), playS);
  std::fflush(stdout);
  players.clear();
  pingers.clear();
  if (stack) {
    // A failed connection is looked into in the server's own log.
    if (run.connErrors.load() > 0) stack->Keep();
    stack->Stop();
  }
  return 0;
}
