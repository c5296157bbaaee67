/*
 * Joins a gate to one table: client messages that reach the sink become table calls, and exits and
 * logins move a player between seated and offline. SetUp builds the pool, the table and its logic
 * and links them to the sink and the host before start(); TearDown stops the gate first, then the
 * table, then the network threads. The offline map, under its own mutex, carries the old user
 * index from an exit during a game to the next login of the same user id.
 */
#include "table_e2e.h"

#include "servers/user/const.h"

namespace baloot::insecureframe::frame::test {

bool TableGateSink::OnGameMessage(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                                  const std::string& data) {
  FakeSink::OnGameMessage(userIndex, userID, msg, data);
  auto j = nlohmann::json::parse(data, nullptr, false);
  // Parsing is set not to throw: text that is no JSON gives a discarded value, for which
  // is_object() is false. Such text, like an object without ChairId, gives chair -1, which is
  // passed on to the table as it stands.
  const int chair = j.is_object() && j.contains("ChairId") ? j["ChairId"].get<int>() : -1;
  if (msg == "Frame_Sit") return table->AddTableUser_sync(userIndex, chair, false, false);
  if (msg == "Frame_WatchTable") return table->AddTableUser(userIndex, chair, false, true);
  if (msg == "Frame_Standup") return table->RemoveUser(userIndex, false, false);
  if (msg == "Frame_Ready") return table->setUserReadyStatus(userIndex, true);
  if (msg == "Frame_Watch") {
    table->userWatch(userIndex);
    return true;
  }
  return table->onTableMessage(gate::GetUserInfo(userIndex), msg, data);
}

void TableGateSink::OnUserExit(std::int32_t userIndex) {
  FakeSink::OnUserExit(userIndex);
  // As the frame does: a connection already held offline can be reported
  // again (a newer login logs out the ended client before it has left the
  // gate's registry); his chair stays his.
  {
    // The lock covers just the search and ends with this block, so the host and table calls below
    // run without it.
    std::lock_guard lk(offlineMu);
    for (const auto& [userId, index] : offlineByUserId) {
      if (index == userIndex) return;
    }
  }
  auto usr = gate::GetUserInfo(userIndex);
  const int chair = table->getChairOf(userIndex);
  if (usr && chair >= 0 && table->IsPlaying()) {
    auto copy = usr->GetCopy();
    copy->SetUserStatus(user::UserStatus_Offline);
    host->AddOffline(userIndex, copy);
    {
      std::lock_guard lk(offlineMu);
      // Keyed by user id because the next login may come with another index; the value is the
      // index under which the table still knows the player.
      offlineByUserId[usr->GetUserId()] = userIndex;
    }
    table->userOffline(chair);
    return;
  }
  table->RemoveUser(userIndex, false, false);
}

void TableGateSink::OnUserLogined(std::int32_t userIndex) {
  FakeSink::OnUserLogined(userIndex);
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) return;
  std::int32_t old = -1;
  {
    std::lock_guard lk(offlineMu);
    auto it = offlineByUserId.find(usr->GetUserId());
    if (it == offlineByUserId.end()) return;
    old = it->second;
    // Found and erased under one lock, so of two logins of the same user only one gets the old
    // index and replays it.
    offlineByUserId.erase(it);
  }
  usr->SetUserStatus(user::UserStatus_Offline);
  table->userReplay(old, usr);
}

void TableE2E::SetUp() {
  GateTest::SetUp();
  tables.emplace("tables", 8);
  sink = tsink;
  tsink->host = host;
  host->users = [](std::int32_t i) { return gate::GetUserInfo(i); };
  host->onRemoveTable = [this](int) { table->Destroy(); };
  TableEnv env;
  env.tables = &*tables;
  env.tasks = &*tasks;
  env.net = &net;
  table = newThreadSafeTable(1, 0, host, env);
  logic = std::static_pointer_cast<RecordingTableSink>(game->CreateTableSink(table.get(), ""));
  ASSERT_TRUE(table->setTableSink(logic));
  tsink->table = table;
  start();
}

void TableE2E::TearDown() {
  gate::Stop();
  table->Destroy();
  EXPECT_TRUE(table->Join());
  // A timer that fired just now posts to the table's pool from a network
  // thread: those threads end before the pool does.
  net.Stop();
  // The table was given a raw pointer to this pool, so the pool goes only after Destroy and Join.
  tables.reset();
  table.reset();
  GateTest::TearDown();
}

std::unique_ptr<Player> TableE2E::login(std::int64_t userId) {
  auto p = std::make_unique<Player>(port);
  EXPECT_TRUE(p->connected());
  passwordLogin(*p, userId);
  p->Drain();
  return p;
}

void TableE2E::settle() { ASSERT_TRUE(table->RunSync("settle", [] { return true; })); }

std::vector<message::BaseMsg> TableE2E::named(const std::vector<message::BaseMsg>& all, const std::string& name) {
  std::vector<message::BaseMsg> out;
  for (const auto& m : all) {
    if (m.Msg == name) out.push_back(m);
  }
  return out;
}

}  // namespace baloot::insecureframe::frame::test
