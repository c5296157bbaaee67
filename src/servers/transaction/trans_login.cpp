/*
 * Logs a device in, sets a money amount and records where an install came from. The login reply is
 * read by column position into Out. The referrer step parses In.Referrer and stores the result
 * under Out.UserID, so it has to follow a login that filled that field.
 */
#include "servers/transaction/trans_login.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

namespace {

// Gives one part more than there are separators, empty parts included: "a&&b" yields "a", "" and
// "b", and an empty string yields one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    if (p == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Fields that no pair sets stay empty and are sent that way.
struct Utm {
  std::string source, medium, term, content, campaign;
};

// Applies one referrer pair; later pairs overwrite earlier ones.
void applyPair(Utm& u, std::int64_t userId, const std::string& key, const std::string& value) {
  // This key sets two fields, so a later utm_source or utm_content replaces just its own half.
  if (key == "gclid") {
    u.source = "GoogleAd";
    u.content = value;
  } else if (key == "utm_source") {
    u.source = value;
  } else if (key == "utm_medium") {
    u.medium = value;
  } else if (key == "utm_term") {
    u.term = value;
  } else if (key == "utm_content") {
    u.content = value;
  } else if (key == "utm_campaign") {
    u.campaign = value;
  } else if (key == "adjust_external_click_id") {
    u.content = value;
    std::size_t us = value.find('_');
    // The part before the first underscore is appended: "abc_123" gives "Adjust_abc", while "abc"
    // gives plain "Adjust".
    u.source = us == std::string::npos ? "Adjust" : gofmt::Sprintf("%s_%s", "Adjust", value.substr(0, us));
  } else {
    log::Release("loginByIMei.UTMInsert userId=%d [%s]=[%s] not exist", userId, log::Escape(key), log::Escape(value));
    // An unknown key becomes the source itself: "utm_source=x&foo=1" ends with source "foo" and
    // content "1".
    u.source = key;
    u.content = value;
  }
}

}  // namespace

void trans_login::DoAction(std::int64_t coin) {
  State = false;
  Guard(log::releaseLevel, "transaction recover %v", [this, coin] {
    database::Statement st = database::NewStatement();
    st.SetProcName("WS_AllUser_LoginByIMei");
    st.AddParamter("@IMei", database::AdParamInput, database::AdVarChar, 64, In.IMei);
    st.AddParamter("@NickName", database::AdParamInput, database::AdNVarChar, 32, In.NickName);
    st.AddParamter("@PartnerID", database::AdParamInput, database::AdInteger, 4, In.PartnerID);
    st.AddParamter("@Version", database::AdParamInput, database::AdInteger, 4, In.Version);
    st.AddParamter("@IPAddress", database::AdParamInput, database::AdVarChar, 32, In.IpAddress);
    st.AddParamter("@deviceid", database::AdParamInput, database::AdVarChar, 64, In.Deviceid);
    st.AddParamter("@DeviceName", database::AdParamInput, database::AdNVarChar, 32, In.DeviceName);
    st.AddParamter("@VrqAmount", database::AdParamInput, database::AdInteger, 4, coin);
    // State is already true when read starts, so a bad column leaves State true with Out partly
    // filled.
    ReadFirstRow(st.GenSql(), State, [this](const RowReader& r) { read(r); });
  });
}

void trans_login::read(const RowReader& r) {
  // The indexes must match the procedure's column order. The first missing or wrongly typed column
  // throws, and later fields keep their old values: if column 7 is not bytes, Money is set but
  // PayAmount and everything after it is not.
  Out.RetCode = r.Int(0);
  Out.UserID = r.Int(1);
  Out.NickName = r.Text(2);
  Out.FaceID = r.Int(3);
  Out.FaceUrl = r.Text(4);
  Out.Password = r.Text(5);
  Out.Money = r.Int(6);
  Out.PayAmount = r.DecimalBytes(7);
  Out.VipLevel = r.Int(8);
  Out.ForbidTime = r.Text(9);
  Out.Bank = r.Int(10);
  Out.Sex = r.Int(11);
  Out.UserWords = r.Text(12);
  Out.Code = r.Int(13);
  Out.IsGuest = r.Int(14);
  Out.TeacherId = r.Int(15);
  Out.HigherUserID = r.Int(16);
  Out.Grade = r.Int(17);
  Out.Chip = r.Int(18);
  Out.ChipBank = r.Int(19);
  Out.ChipSend = r.Int(20);
  Out.AutoLoginChip = r.Int(21);
  // Only 1 counts as true; any other integer gives false.
  Out.IsReturn = r.Int(22) == 1;
  Out.IsRegister = r.Int(23) == 1;
  Out.Currency = r.Text(24);
  Out.CurrencyIsModify = r.Int(25);
  Out.UTMSource = r.Text(26);
  // The last column is optional: a row of 27 cells (0 to 26) leaves Charm alone, and one of 28
  // fills it. Without the size check the shorter row would throw.
  if (r.size() > 27) Out.Charm = r.Int(27);
}

void trans_login::ChangeCoin(std::int64_t amount, std::int64_t userid) {
  Guard(log::releaseLevel, "transaction recover %v", [amount, userid] {
    // The amount replaces the stored value rather than being added to it. The reply is dropped, so
    // the caller cannot tell whether the update worked.
    CenterDB.ExecSqlJson(gofmt::Sprintf("update Money set Amount=%d where  UserId=%d", amount, userid));
  });
}

std::pair<std::string, std::string> trans_login::UTMInsert() {
  if (In.Referrer.empty()) return {};
  // Declared outside the guarded body so that whatever was parsed can still be returned after a
  // failure inside it.
  Utm u;
  Guard(log::errorLevel, "transaction recover err %v", [this, &u] {
    for (const std::string& pair : split(In.Referrer, '&')) {
      std::vector<std::string> kv = split(pair, '=');
      // A pair needs exactly one '=': "k" and "k=a=b" are logged and skipped, while "k=" passes
      // with an empty value. Text is used as it stands, with no percent-decoding.
      if (kv.size() != 2) {
        log::Release("loginByIMei.UTMInsert userId=%d keys=%s is invalid", Out.UserID, log::Escape(pair));
        continue;
      }
      applyPair(u, Out.UserID, kv[0], kv[1]);
    }
    // The insert is sent even if every pair was skipped, then with empty fields.
    database::Statement st = database::NewStatement();
    st.SetProcName("WS_UTM_Insert");
    st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, Out.UserID);
    st.AddParamter("@Source", database::AdParamInput, database::AdNVarChar, 128, u.source);
    st.AddParamter("@Medium", database::AdParamInput, database::AdNVarChar, 128, u.medium);
    st.AddParamter("@Term", database::AdParamInput, database::AdNVarChar, 128, u.term);
    st.AddParamter("@Content", database::AdParamInput, database::AdNVarChar, 256, u.content);
    st.AddParamter("@Campaign", database::AdParamInput, database::AdNVarChar, 128, u.campaign);
    CenterDB.ExecSql(st.GenSql());
  });
  // Returned whether or not the insert succeeded.
  return {u.source, u.content};
}

trans_login NewTransLogin() { return trans_login{}; }

}  // namespace baloot::transaction
