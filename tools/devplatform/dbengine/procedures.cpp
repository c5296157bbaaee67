// The stored procedures that the server calls, carried out on SQLite. Each
// runs inside the batch's transaction; a DbError rolls it back.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>

#include "devplatform/dbengine/engine.h"
#include "devplatform/dbengine/internal.h"
#include "log/gofmt.h"

namespace baloot::devplatform::dbengine {

namespace proto = micros::dbengine::proto;

namespace {

// Gold given to an account that loginByIMei creates. Its chips are not set there and start at the
// column default, 0.
constexpr std::int64_t kNewPlayerGold = 10000;
constexpr std::int64_t kDemoGold = 1000000;
constexpr std::int64_t kDemoChip = 5000;
// Seeded into both the gold and the chip column of each robot; robotLogin later fits the gold to
// the range that the caller asks for.
constexpr std::int64_t kRobotGold = 500000;

// Money-write return codes of this stand-in.
constexpr std::int64_t kMoneyOk = 0;
// These codes leave through @RetCode, not as errors: the batch goes on and its transaction is not
// rolled back because of them.
constexpr std::int64_t kMoneyNoUser = 1;
constexpr std::int64_t kMoneyShort = 2;

// Returns n raw bytes, which may include zero bytes. Callers store them as a blob or turn them
// into hex. A failing generator throws, so no salt or password is ever made from the zero-filled
// buffer.
std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw DbError("dbengine: no randomness");
  }
  return out;
}

// The salt goes in front of the password and the result is the 32 raw bytes of SHA-256, not hex.
// Changing the order or the hash would make every stored password fail, since passwordMatches
// recomputes the digest the same way.
std::string digest(const std::string& salt, const std::string& password) {
  std::string in = salt + password;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(in.data(), in.size(), md, &n, EVP_sha256(), nullptr) != 1) throw DbError("dbengine: digest failed");
  return std::string(reinterpret_cast<char*>(md), n);
}

// Draws a new 16-byte salt at each call, so the demo accounts, which share one password, still
// have different digests. Salt and digest are written in one UPDATE because neither is of use
// without the other. An unknown user id changes no row and raises no error.
void setPassword(sqlite3* db, std::int64_t userId, const std::string& password) {
  std::string salt = randomBytes(16);
  Stmt(db, "UPDATE accounts SET pwd_salt=?1, pwd_hash=?2 WHERE user_id=?3")
      .bindBlob(1, salt)
      .bindBlob(2, digest(salt, password))
      .bind(3, userId)
      .run();
}

// The profile columns that the login procedures answer with.
struct Account {
  // The zero and empty defaults matter: a blank Account fills the profile columns of a refused
  // login, so the caller gets a complete row with nothing of the real account in it.
  std::int64_t userId = 0;
  std::string nickname, faceUrl, userWords, currency, utmSource, pwdSalt, pwdHash;
  std::int64_t faceId = 0, sex = 0, gold = 0, bank = 0, chip = 0, chipBank = 0, vip = 0, code = 0, isGuest = 0,
               grade = 0, charm = 0, partnerId = 0, isRobot = 0, robotBusy = 0;
  double payAmount = 0;
};

// readAccount picks these columns by position, from 0 for user_id to 22 for pay_amount. A column
// added or moved here needs the same change there. The trailing space lets the caller append its
// WHERE clause.
constexpr const char* kAccountColumns =
    "SELECT user_id, nickname, face_url, user_words, currency, utm_source, pwd_salt, pwd_hash, face_id, sex, gold, "
    "bank, chip, chip_bank, vip, code, is_guest, grade, charm, partner_id, is_robot, robot_busy, pay_amount "
    "FROM accounts ";

// Takes a statement that is already bound and steps it once, so it reads at most one account; no
// row gives nullopt.
std::optional<Account> readAccount(Stmt& st) {
  if (!st.step()) return std::nullopt;
  Account a;
  a.userId = st.i(0);
  a.nickname = st.s(1);
  a.faceUrl = st.s(2);
  a.userWords = st.s(3);
  a.currency = st.s(4);
  a.utmSource = st.s(5);
  a.pwdSalt = st.s(6);
  a.pwdHash = st.s(7);
  a.faceId = st.i(8);
  a.sex = st.i(9);
  a.gold = st.i(10);
  a.bank = st.i(11);
  a.chip = st.i(12);
  a.chipBank = st.i(13);
  a.vip = st.i(14);
  a.code = st.i(15);
  a.isGuest = st.i(16);
  a.grade = st.i(17);
  a.charm = st.i(18);
  a.partnerId = st.i(19);
  a.isRobot = st.i(20);
  a.robotBusy = st.i(21);
  a.payAmount = st.d(22);
  return a;
}

std::optional<Account> accountById(sqlite3* db, std::int64_t userId) {
  Stmt st(db, (std::string(kAccountColumns) + "WHERE user_id=?1").c_str());
  st.bind(1, userId);
  return readAccount(st);
}

// An account without a stored salt or digest matches no password, not even an empty one. This
// holds for accounts made by the device login and for robots that are logged off.
bool passwordMatches(const Account& a, const std::string& password) {
  if (a.pwdSalt.empty() || a.pwdHash.empty()) return false;
  std::string d = digest(a.pwdSalt, password);
  // The sizes are compared first because CRYPTO_memcmp reads the same length from both sides. Its
  // running time does not depend on where the bytes differ, unlike that of a plain string
  // comparison.
  return d.size() == a.pwdHash.size() && CRYPTO_memcmp(d.data(), a.pwdHash.data(), d.size()) == 0;
}

// The column names come from the first row only. Further rows of the same result must therefore
// list their cells in the same order, as "ExecuteRs" hands out values by position.
void addRow(Result& r, std::vector<std::pair<const char*, Cell>> cells) {
  if (r.columns.empty()) {
    for (const auto& c : cells) r.columns.push_back(c.first);
  }
  Row row;
  for (auto& c : cells) row.push_back(std::move(c.second));
  r.rows.push_back(std::move(row));
}

// Answers with exactly one row in each case. RetCode 1 comes with the profile; RetCode 0 comes
// with the blank one. A robot can log in only while robotLogin has it marked as busy, and then
// with the password given out there.
void checkLogin(sqlite3* db, Args& a, Result& r) {
  std::optional<Account> acc = accountById(db, a.Int("@UserID"));
  // A wrong password and an unknown account look the same.
  bool ok = acc && (!acc->isRobot || acc->robotBusy) && passwordMatches(*acc, a.Text("@EPassword"));
  Account p = ok ? *acc : Account{};
  addRow(r, {{"RetCode", std::int64_t{ok ? 1 : 0}},
             {"Amount", p.gold},
             {"Bank", p.bank},
             {"NickName", p.nickname},
             {"FaceID", p.faceId},
             {"FaceUrl", p.faceUrl},
             {"VipLevel", p.vip},
             {"Sex", p.sex},
             {"UserWords", p.userWords},
             {"Code", p.code},
             {"IsGuest", p.isGuest},
             {"TeacherID", std::int64_t{0}},
             {"HigherUserID", std::int64_t{0}},
             {"Grade", p.grade},
             {"ChipAmount", p.chip},
             {"ChipBank", p.chipBank},
             {"Currency", p.currency},
             {"CurrencyIsModify", std::int64_t{0}},
             {"UTMSource", p.utmSource},
             {"Charm", p.charm}});
}

// Unlike checkLogin, an unknown user gives a result with no rows and no columns. No password is
// asked for. The stored digest is not sent out; EPassword is there as an empty text so that the
// column list stays complete.
void getMyInfo(sqlite3* db, Args& a, Result& r) {
  std::optional<Account> p = accountById(db, a.Int("@UserID"));
  if (!p) return;
  addRow(r, {{"UserID", p->userId},
             {"NickName", p->nickname},
             {"ServerName", std::string()},
             {"FaceID", p->faceId},
             {"FaceUrl", p->faceUrl},
             {"Sex", p->sex},
             {"Amount", p->gold},
             {"Bank", p->bank},
             {"EPassword", std::string()},  // only a digest is kept
             {"PartnerID", p->partnerId},
             {"PayMoney", p->payAmount},
             {"VipLevel", p->vip},
             {"UserWords", p->userWords},
             {"Code", p->code},
             {"IsGuest", p->isGuest},
             {"TeacherId", std::int64_t{0}},
             {"HigherUserID", std::int64_t{0}},
             {"Grade", p->grade},
             {"ChipAmount", p->chip},
             {"ChipBank", p->chipBank},
             {"Currency", p->currency},
             {"CurrencyIsModify", std::int64_t{0}},
             {"UTMSource", p->utmSource},
             {"Charm", p->charm}});
}

// Gives the amount as the bytes of its decimal text with four places: 12.5 becomes the seven
// characters 12.5000. LoginByIMei's PayAmount takes this form, while getMyInfo sends the same
// field as a plain number.
proto::Blob decimalBytes(double v) {
  std::string s = gofmt::Sprintf("%.4f", v);
  return proto::Blob(s.begin(), s.end());
}

// Builds the single row of the device login for both its outcomes. The names differ from those of
// checkLogin for the same values (Money for Amount, Chip for ChipAmount), so the two lists can't
// be merged.
void deviceLoginRow(Result& r, std::int64_t retCode, const Account& p, bool registered) {
  addRow(r, {{"RetCode", retCode},
             {"UserID", p.userId},
             {"NickName", p.nickname},
             {"FaceID", p.faceId},
             {"FaceUrl", p.faceUrl},
             {"Password", std::string()},
             {"Money", p.gold},
             {"PayAmount", decimalBytes(p.payAmount)},
             {"VipLevel", p.vip},
             {"ForbidTime", std::string()},
             {"Bank", p.bank},
             {"Sex", p.sex},
             {"UserWords", p.userWords},
             {"Code", p.code},
             {"IsGuest", p.isGuest},
             {"TeacherId", std::int64_t{0}},
             {"HigherUserID", std::int64_t{0}},
             {"Grade", p.grade},
             {"Chip", p.chip},
             {"ChipBank", p.chipBank},
             {"ChipSend", std::int64_t{0}},
             {"AutoLoginChip", std::int64_t{0}},
             {"IsReturn", std::int64_t{0}},
             {"IsRegister", std::int64_t{registered ? 1 : 0}},
             {"Currency", p.currency},
             {"CurrencyIsModify", std::int64_t{0}},
             {"UTMSource", p.utmSource},
             {"Charm", p.charm}});
}

// Logs a device in by its imei and creates a guest account when the imei is new. The steps are:
// look up, insert if needed, store the device data, then read the account back, so that the row
// shows what was just written.
void loginByIMei(sqlite3* db, Args& a, Result& r) {
  const std::string& imei = a.Text("@IMei");
  // An empty imei would match or create one account shared by all callers without an id, so it is
  // turned away with RetCode 2 before the table is touched.
  if (imei.empty()) {
    deviceLoginRow(r, 2, Account{}, false);
    return;
  }
  // 0 means "not found" here. Seeded ids start at 1001 and SQLite gives out the highest id plus
  // one, so no account made by this code has the id 0.
  std::int64_t userId = 0;
  {
    // The inner block ends the select before the same table is written. The imei column is UNIQUE,
    // so one step is enough.
    Stmt st(db, "SELECT user_id FROM accounts WHERE imei=?1");
    st.bind(1, imei);
    if (st.step()) userId = st.i(0);
  }
  bool registered = userId == 0;
  if (registered) {
    Stmt(db, "INSERT INTO accounts(nickname, imei, gold, is_guest, partner_id) VALUES(?1, ?2, ?3, 1, ?4)")
        .bind(1, a.Text("@NickName"))
        .bind(2, imei)
        .bind(3, kNewPlayerGold)
        .bind(4, a.Int("@PartnerID"))
        .run();
    // user_id is the table's INTEGER PRIMARY KEY and so the same as the rowid. It has to be read
    // before another insert on this connection. In a freshly seeded file, whose last robot is
    // 900040, the first new player gets 900041.
    userId = sqlite3_last_insert_rowid(db);
    // The default name contains the id, which is known only after the insert, hence the second
    // statement: player 900041 without a name becomes Guest900041.
    if (a.Text("@NickName").empty()) {
      Stmt(db, "UPDATE accounts SET nickname=?1 WHERE user_id=?2")
          .bind(1, gofmt::Sprintf("Guest%d", userId))
          .bind(2, userId)
          .run();
    }
  }
  // Runs for new and known devices alike, so the account holds the data of its latest login. The
  // nickname and partner id of a known account are not touched, even if the call brings others.
  Stmt(db, "UPDATE accounts SET device_id=?1, device_name=?2, ip=?3, version=?4 WHERE user_id=?5")
      .bind(1, a.Text("@deviceid"))
      .bind(2, a.Text("@DeviceName"))
      .bind(3, a.Text("@IPAddress"))
      .bind(4, a.Int("@Version"))
      .bind(5, userId)
      .run();
  deviceLoginRow(r, 1, *accountById(db, userId), registered);
}

// Each call adds a utm row, repeats included. The account itself keeps the first non-empty source:
// the second UPDATE matches only while utm_source is still empty.
void utmInsert(sqlite3* db, Args& a, Result&) {
  Stmt(db, "INSERT INTO utm(user_id, source, medium, term, content, campaign) VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
      .bind(1, a.Int("@UserID"))
      .bind(2, a.Text("@Source"))
      .bind(3, a.Text("@Medium"))
      .bind(4, a.Text("@Term"))
      .bind(5, a.Text("@Content"))
      .bind(6, a.Text("@Campaign"))
      .run();
  Stmt(db, "UPDATE accounts SET utm_source=?1 WHERE user_id=?2 AND utm_source=''")
      .bind(1, a.Text("@Source"))
      .bind(2, a.Int("@UserID"))
      .run();
}

// Sets all three values together, so a caller that wants to change one must send the present
// values of the others. The outcome goes out as the procedure's return value, whereas
// changeNickName reports through its @RetCode output.
void changeFace(sqlite3* db, Args& a, Result&) {
  Stmt(db, "UPDATE accounts SET sex=?1, face_id=?2, face_url=?3 WHERE user_id=?4")
      .bind(1, a.Int("@Sex"))
      .bind(2, a.Int("@FaceID"))
      .bind(3, a.Text("@FaceUrl"))
      .bind(4, a.Int("@UserID"))
      .run();
  // The count belongs to the latest write on the connection, so nothing may be written in between.
  // SQLite counts matched rows, so saving the same face again still gives 1; 0 means that there is
  // no such user.
  a.returnValue = Changes(db) > 0 ? 1 : 0;
}

void changeNickName(sqlite3* db, Args& a, Result&) {
  Stmt(db, "UPDATE accounts SET nickname=?1 WHERE user_id=?2")
      .bind(1, a.Text("@NickName"))
      .bind(2, a.Int("@UserID"))
      .run();
  a.Set("@RetCode", std::int64_t{Changes(db) > 0 ? 1 : 0});
}

// Two lower-case hex digits for each byte, which makes the 8 random bytes of a robot's password a
// text of 16 characters.
std::string hexText(const std::string& bytes) { return gofmt::Sprintf("%x", bytes); }

// Lends out one idle robot, picked at random, and marks it as busy so that the next call can't get
// the same one. It stays busy until robotLogout. The batch's transaction holds the choice, the
// mark and the new password together.
void robotLogin(sqlite3* db, Args& a, Result&) {
  std::int64_t minGold = a.Int("@intMinBeans");
  // Raises the maximum to the minimum when they are the wrong way round, since std::clamp is
  // undefined for a low bound above the high one. With min 5000 and max 1000 both become 5000.
  std::int64_t maxGold = std::max(minGold, a.Int("@intMaxBeans"));
  Stmt st(db,
          "SELECT user_id, gold, vip, grade, charm FROM accounts WHERE is_robot=1 AND robot_busy=0 "
          "ORDER BY random() LIMIT 1");
  if (!st.step()) return;  // the pool is empty: the outputs stay 0 and empty
  // Everything is read before the account changes under the open select.
  const std::int64_t userId = st.i(0);
  // A robot with 500000 gold asked for within 1000 to 20000 plays with 20000. The UPDATE below
  // stores this amount, so it is the robot's real balance from then on and the starting point of
  // the next logon. No money_log row is written for it.
  const std::int64_t gold = std::clamp(st.i(1), minGold, maxGold);
  const std::int64_t levels[3] = {st.i(2), st.i(3), st.i(4)};
  std::string password = hexText(randomBytes(8));
  Stmt(db, "UPDATE accounts SET robot_busy=1, robot_game=?1, robot_server=?2, gold=?3 WHERE user_id=?4")
      .bind(1, a.Int("@intGameID"))
      .bind(2, a.Text("@chvServerName"))
      .bind(3, gold)
      .bind(4, userId)
      .run();
  // Only the digest is stored; the plain password exists just in @chvPwd, so a caller that loses
  // it has to log the robot off and ask again.
  setPassword(db, userId, password);
  a.Set("@intUserID", userId);
  a.Set("@chvPwd", password);
  a.Set("@intLevels1", levels[0]);
  a.Set("@intLevels2", levels[1]);
  a.Set("@intLevels3", levels[2]);
}

// Finds the robot by user id alone. The is_robot condition keeps a player's id from losing its
// password here. Logging off an idle robot or an unknown id does no harm and is not reported. The
// robot keeps its gold.
void robotLogout(sqlite3* db, Args& a, Result&) {
  // The password handed out at logon dies with the logoff.
  Stmt(db,
       "UPDATE accounts SET robot_busy=0, robot_game=0, robot_server='', pwd_salt=NULL, pwd_hash=NULL "
       "WHERE user_id=?1 AND is_robot=1")
      .bind(1, a.Int("@intUserID"))
      .run();
}

// Keeps one row for each pair of game and server, relying on that table's primary key for the
// conflict. A repeated ping replaces the type and the time, which is in seconds since 1970 by this
// machine's clock.
void roomPing(sqlite3* db, Args& a, Result&) {
  Stmt(db,
       "INSERT INTO room_pings(game_id, server_name, type, last_ping) VALUES(?1, ?2, ?3, ?4) "
       "ON CONFLICT(game_id, server_name) DO UPDATE SET type=excluded.type, last_ping=excluded.last_ping")
      .bind(1, a.Int("@GameID"))
      .bind(2, a.Text("@ServerName"))
      .bind(3, a.Int("@Type"))
      .bind(4, static_cast<std::int64_t>(std::time(nullptr)))
      .run();
}

// Holds only the latest status: user_id is the table's key, so a second call for a user replaces
// the game, server and flags of the first. @GameID is text here, as in the money writes, but an
// integer for bets and pings.
void setGameStatus(sqlite3* db, Args& a, Result&) {
  Stmt(db,
       "INSERT INTO game_status(user_id, game_id, server_name, is_online, is_chip) VALUES(?1, ?2, ?3, ?4, ?5) "
       "ON CONFLICT(user_id) DO UPDATE SET game_id=excluded.game_id, server_name=excluded.server_name, "
       "is_online=excluded.is_online, is_chip=excluded.is_chip")
      .bind(1, a.Int("@UserID"))
      .bind(2, a.Text("@GameID"))
      .bind(3, a.Text("@ServerName"))
      .bind(4, a.Int("@IsOnline"))
      .bind(5, a.Int("@IsChip"))
      .run();
}

// Only records the bet. No balance changes here; a stake or a win reaches the account through a
// money write. Gold and chip bets share the table and are told apart by is_chip.
void betRecord(sqlite3* db, Args& a, bool chip) {
  Stmt(db,
       "INSERT INTO bet_records(is_chip, user_id, game_id, bet_sec_before, bet_amount, bet_zone, result_amount, "
       "result_zone, tax, odds, trans_type, ip, server_name) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
       "?12, ?13)")
      .bind(1, std::int64_t{chip ? 1 : 0})
      .bind(2, a.Int("@UserID"))
      .bind(3, a.Int("@GameID"))
      .bind(4, a.Int("@BetSecBefore"))
      .bind(5, a.Int("@BetAmount"))
      .bind(6, a.Text("@BetZone"))
      .bind(7, a.Int("@ResultAmount"))
      .bind(8, a.Text("@ResultZone"))
      .bind(9, a.Int("@Tax"))
      .bind(10, a.Float("@Odds"))
      .bind(11, a.Text("@TransType"))
      .bind(12, a.Text("@IpAddress"))
      .bind(13, a.Text("@ServerName"))
      .run();
}

void goldBetRecord(sqlite3* db, Args& a, Result&) { betRecord(db, a, false); }
void chipBetRecord(sqlite3* db, Args& a, Result&) { betRecord(db, a, true); }

// Adds a row for each call instead of raising a counter, so a user's total is the sum of
// play_count over the rows.
void betCount(sqlite3* db, Args& a, Result&) {
  Stmt(db, "INSERT INTO bet_counts(user_id, game_id, bet_sec_before, play_count) VALUES(?1, ?2, ?3, ?4)")
      .bind(1, a.Int("@UserID"))
      .bind(2, a.Int("@GameID"))
      .bind(3, a.Int("@BetSecBefore"))
      .bind(4, a.Int("@PlayCount"))
      .run();
}

// One money write. A plain write that would leave a negative balance is
// refused; the form that reports the applied amount takes what there is.
void writeMoney(sqlite3* db, Args& a, const char* column, bool clampToBalance) {
  // `column` is put into the SQL text because SQLite can't bind a column name. It must stay one of
  // the fixed names passed by the wrappers below and never come from a call's parameters.
  std::int64_t userId = a.Int("@UserID");
  std::int64_t amount = a.Int("@Amount");
  std::int64_t balance = 0;
  std::int64_t applied = 0;
  std::int64_t ret = kMoneyOk;
  {
    Stmt st(db, gofmt::Sprintf("SELECT %s FROM accounts WHERE user_id=?1", column).c_str());
    st.bind(1, userId);
    if (!st.step()) {
      // An unknown user ends with code 1, balance 0 and applied amount 0, and leaves no row in
      // money_log, since the whole write below is skipped.
      ret = kMoneyNoUser;
    } else {
      balance = st.i(0);
    }
  }
  if (ret == kMoneyOk) {
    applied = amount;
    // With a balance of 300 and an amount of -500, the plain form applies 0, keeps 300 and returns
    // code 2. The clamping form applies -300, leaves 0 and returns code 0. An amount of -300
    // passes unchanged in both, as a balance of exactly 0 is allowed.
    if (balance + amount < 0) {
      if (clampToBalance) {
        applied = -balance;
      } else {
        applied = 0;
        ret = kMoneyShort;
      }
    }
    balance += applied;
    Stmt(db, gofmt::Sprintf("UPDATE accounts SET %s=?1 WHERE user_id=?2", column).c_str())
        .bind(1, balance)
        .bind(2, userId)
        .run();
    // A refused write is logged too, with the requested amount, applied 0 and code 2, so amount
    // and applied differ whenever a write was cut or refused. Tax is only noted: it is not taken
    // off the balance.
    Stmt(db,
         "INSERT INTO money_log(user_id, kind, source, game_id, amount, applied, tax, status, ip, type, balance, "
         "ret_code) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
        .bind(1, userId)
        .bind(2, std::string(column))
        .bind(3, a.Text("@SourceName"))
        .bind(4, a.Text("@GameID"))
        .bind(5, amount)
        .bind(6, applied)
        .bind(7, a.Int("@Tax"))
        .bind(8, a.Int("@Status"))
        .bind(9, a.Text("@IPAddress"))
        .bind(10, a.Int("@Type"))
        .bind(11, balance)
        .bind(12, ret)
        .run();
  }
  a.Set("@Balance", balance);
  a.Set("@RetCode", ret);
  // @ModifyAmount is declared by moneyArgs(true) only, so the clamp flag of a wrapper and the
  // argument of moneyArgs in its table entry must agree.
  if (clampToBalance) a.Set("@ModifyAmount", applied);
}

void goldWrite(sqlite3* db, Args& a, Result&) { writeMoney(db, a, "gold", false); }
void goldWriteModify(sqlite3* db, Args& a, Result&) { writeMoney(db, a, "gold", true); }
void chipWrite(sqlite3* db, Args& a, Result&) { writeMoney(db, a, "chip", false); }

// The trailing true marks an output, which writeMoney fills through Args::Set. Both forms share
// this list, so a new parameter reaches all three money procedures.
std::vector<ArgSpec> moneyArgs(bool modify) {
  std::vector<ArgSpec> v = {{"@UserID", ArgKind::Int},    {"@SourceName", ArgKind::Text},
                            {"@GameID", ArgKind::Text},   {"@Amount", ArgKind::Int},
                            {"@Tax", ArgKind::Int},       {"@Status", ArgKind::Int},
                            {"@IPAddress", ArgKind::Text}, {"@Type", ArgKind::Int},
                            {"@Balance", ArgKind::Int, true}, {"@RetCode", ArgKind::Int, true}};
  if (modify) v.push_back({"@ModifyAmount", ArgKind::Int, true});
  return v;
}

// Shared by the gold and chip records. The names must match those that betRecord asks for,
// including the spelling @IpAddress, which is @IPAddress in the money writes.
const std::vector<ArgSpec> kBetArgs = {
    {"@UserID", ArgKind::Int},     {"@GameID", ArgKind::Int},       {"@BetSecBefore", ArgKind::Int},
    {"@BetAmount", ArgKind::Int},  {"@BetZone", ArgKind::Text},     {"@ResultAmount", ArgKind::Int},
    {"@ResultZone", ArgKind::Text}, {"@Tax", ArgKind::Int},         {"@Odds", ArgKind::Float},
    {"@TransType", ArgKind::Text}, {"@IpAddress", ArgKind::Text},   {"@ServerName", ArgKind::Text},
};

}  // namespace

// Ties each procedure name to its parameters and its function. A new procedure needs an entry
// here, and each name that its function reads or sets must be in the entry's list. The map is
// built once, at the first call, and is constant afterwards.
const std::map<std::string, ProcDef>& Procedures() {
  static const std::map<std::string, ProcDef> procs = {
      {"WS_AllUser_CheckLogin", {{{"@UserID", ArgKind::Int}, {"@EPassword", ArgKind::Text}}, checkLogin}},
      {"WS_AllUser_GetMyInfo", {{{"@UserID", ArgKind::Int}}, getMyInfo}},
      {"WS_AllUser_LoginByIMei",
       {{{"@IMei", ArgKind::Text},
         {"@NickName", ArgKind::Text},
         {"@PartnerID", ArgKind::Int},
         {"@Version", ArgKind::Int},
         {"@IPAddress", ArgKind::Text},
         {"@deviceid", ArgKind::Text},
         {"@DeviceName", ArgKind::Text},
         {"@VrqAmount", ArgKind::Int}},
        loginByIMei}},
      {"WS_UTM_Insert",
       {{{"@UserID", ArgKind::Int},
         {"@Source", ArgKind::Text},
         {"@Medium", ArgKind::Text},
         {"@Term", ArgKind::Text},
         {"@Content", ArgKind::Text},
         {"@Campaign", ArgKind::Text}},
        utmInsert}},
      {"WS_AllUser_ChangeFace",
       {{{"@UserID", ArgKind::Int}, {"@Sex", ArgKind::Int}, {"@FaceID", ArgKind::Int}, {"@FaceUrl", ArgKind::Text}},
        changeFace}},
      {"WS_AllUser_ChangeNickName",
       {{{"@UserID", ArgKind::Int}, {"@NickName", ArgKind::Text}, {"@RetCode", ArgKind::Int, true}},
        changeNickName}},
      {"prGS_MachineUserLogin",
       {{{"@intGameID", ArgKind::Int},
         {"@chvServerName", ArgKind::Text},
         {"@intMaxBeans", ArgKind::Int},
         {"@intMinBeans", ArgKind::Int},
         {"@intUserID", ArgKind::Int, true},
         {"@chvPwd", ArgKind::Text, true},
         {"@intLevels1", ArgKind::Int, true},
         {"@intLevels2", ArgKind::Int, true},
         {"@intLevels3", ArgKind::Int, true}},
        robotLogin}},
      {"prGS_MachineUserLogout",
       {{{"@intGameID", ArgKind::Int}, {"@chvServerName", ArgKind::Text}, {"@intUserID", ArgKind::Int}},
        robotLogout}},
      {"Game_CasinoOnline_Verify",
       {{{"@GameID", ArgKind::Int}, {"@ServerName", ArgKind::Text}, {"@Type", ArgKind::Int}}, roomPing}},
      {"Game_AllUser_SetGameStatus",
       {{{"@UserID", ArgKind::Int},
         {"@GameID", ArgKind::Text},
         {"@ServerName", ArgKind::Text},
         {"@IsOnline", ArgKind::Int},
         {"@IsChip", ArgKind::Int}},
        setGameStatus}},
      {"Game_BetRecord_Write", {kBetArgs, goldBetRecord}},
      {"Game_ChipBetRecord_Write", {kBetArgs, chipBetRecord}},
      {"Game_BetCount_Write",
       {{{"@UserID", ArgKind::Int},
         {"@GameID", ArgKind::Int},
         {"@BetSecBefore", ArgKind::Int},
         {"@PlayCount", ArgKind::Int}},
        betCount}},
      {"Game_Money_WriteMoney", {moneyArgs(false), goldWrite}},
      {"Game_Money_WriteMoney_GetModifyAmount", {moneyArgs(true), goldWriteModify}},
      {"Game_Chip_Write", {moneyArgs(false), chipWrite}},
  };
  return procs;
}

// Can run on an existing file, as each table is made only if it is absent. For the same reason a
// column added here does not appear in a file that already has the table. The defaults let the
// inserts name just a few columns, and imei may be NULL many times although it is UNIQUE.
void CreateSchema(sqlite3* db) {
  Exec(db,
       "CREATE TABLE IF NOT EXISTS accounts("
       " user_id INTEGER PRIMARY KEY, nickname TEXT NOT NULL DEFAULT '', face_id INTEGER NOT NULL DEFAULT 0,"
       " face_url TEXT NOT NULL DEFAULT '', sex INTEGER NOT NULL DEFAULT 0, pwd_salt BLOB, pwd_hash BLOB,"
       " imei TEXT UNIQUE, device_id TEXT NOT NULL DEFAULT '', device_name TEXT NOT NULL DEFAULT '',"
       " partner_id INTEGER NOT NULL DEFAULT 0, version INTEGER NOT NULL DEFAULT 0, ip TEXT NOT NULL DEFAULT '',"
       " gold INTEGER NOT NULL DEFAULT 0, bank INTEGER NOT NULL DEFAULT 0, chip INTEGER NOT NULL DEFAULT 0,"
       " chip_bank INTEGER NOT NULL DEFAULT 0, vip INTEGER NOT NULL DEFAULT 0, user_words TEXT NOT NULL DEFAULT '',"
       " code INTEGER NOT NULL DEFAULT 0, is_guest INTEGER NOT NULL DEFAULT 0, grade INTEGER NOT NULL DEFAULT 0,"
       " charm INTEGER NOT NULL DEFAULT 0, currency TEXT NOT NULL DEFAULT 'SAR',"
       " utm_source TEXT NOT NULL DEFAULT '', pay_amount REAL NOT NULL DEFAULT 0,"
       " is_robot INTEGER NOT NULL DEFAULT 0, robot_busy INTEGER NOT NULL DEFAULT 0,"
       " robot_game INTEGER NOT NULL DEFAULT 0, robot_server TEXT NOT NULL DEFAULT '');"
       "CREATE TABLE IF NOT EXISTS utm(user_id INTEGER, source TEXT, medium TEXT, term TEXT, content TEXT,"
       " campaign TEXT);"
       "CREATE TABLE IF NOT EXISTS money_log(id INTEGER PRIMARY KEY, user_id INTEGER, kind TEXT, source TEXT,"
       " game_id TEXT, amount INTEGER, applied INTEGER, tax INTEGER, status INTEGER, ip TEXT, type INTEGER,"
       " balance INTEGER, ret_code INTEGER);"
       "CREATE TABLE IF NOT EXISTS bet_records(id INTEGER PRIMARY KEY, is_chip INTEGER, user_id INTEGER,"
       " game_id INTEGER, bet_sec_before INTEGER, bet_amount INTEGER, bet_zone TEXT, result_amount INTEGER,"
       " result_zone TEXT, tax INTEGER, odds REAL, trans_type TEXT, ip TEXT, server_name TEXT);"
       "CREATE TABLE IF NOT EXISTS bet_counts(user_id INTEGER, game_id INTEGER, bet_sec_before INTEGER,"
       " play_count INTEGER);"
       "CREATE TABLE IF NOT EXISTS game_status(user_id INTEGER PRIMARY KEY, game_id TEXT, server_name TEXT,"
       " is_online INTEGER, is_chip INTEGER);"
       "CREATE TABLE IF NOT EXISTS room_pings(game_id INTEGER, server_name TEXT, type INTEGER, last_ping INTEGER,"
       " PRIMARY KEY(game_id, server_name));");
}

// A single account of whatever kind is enough to skip the seeding, so changed balances survive a
// restart and deleted demo players do not come back.
void SeedWhenEmpty(sqlite3* db) {
  {
    Stmt st(db, "SELECT count(*) FROM accounts");
    if (st.step() && st.i(0) > 0) return;
  }
  for (int i = 0; i < kDemoCount; ++i) {
    // Ids and names run in step: i = 0 gives 1001 and demo1, i = 3 gives 1004 and demo4.
    std::int64_t id = kDemoFirstUserId + i;
    Stmt(db, "INSERT INTO accounts(user_id, nickname, gold, chip, vip, grade) VALUES(?1, ?2, ?3, ?4, 1, 1)")
        .bind(1, id)
        .bind(2, gofmt::Sprintf("demo%d", i + 1))
        .bind(3, kDemoGold)
        .bind(4, kDemoChip)
        .run();
    setPassword(db, id, "demo");
  }
  for (int i = 0; i < kRobotCount; ++i) {
    std::int64_t id = kRobotFirstUserId + i;
    // The remainders spread the looks and levels without randomness, so every new file has the
    // same robots. For i = 13: id 900014, Robot14, face 1, sex 1, vip 3, grade 4, charm 91. No
    // password is set, so a robot can't log in before robotLogin picks it.
    Stmt(db,
         "INSERT INTO accounts(user_id, nickname, face_id, sex, gold, chip, vip, grade, charm, is_robot) "
         "VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, 1)")
        .bind(1, id)
        .bind(2, gofmt::Sprintf("Robot%02d", i + 1))
        .bind(3, std::int64_t{i % 12})
        .bind(4, std::int64_t{i % 2})
        .bind(5, kRobotGold)
        .bind(6, std::int64_t{i % 5})
        .bind(7, std::int64_t{1 + i % 10})
        .bind(8, std::int64_t{i * 7 % 100})
        .run();
  }
}

// Replaces the balance instead of adding to it, with no check of the amount and no money_log row.
// An unknown user id changes nothing.
void SetGold(sqlite3* db, std::int64_t userId, std::int64_t amount) {
  Stmt(db, "UPDATE accounts SET gold=?1 WHERE user_id=?2").bind(1, amount).bind(2, userId).run();
}

}  // namespace baloot::devplatform::dbengine
