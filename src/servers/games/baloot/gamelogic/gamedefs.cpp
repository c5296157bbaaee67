/*
 * Turns the numeric codes of the Baloot rules into text for logs, ranks one project against
 * another, and moves the small records to and from JSON. The name functions each pair a table
 * indexed by the code with a fallback text and read it through nameAt, and the dump methods build
 * their log lines on those names. No function keeps state between calls. The position of an entry
 * is its only link to the constant it names, so tables and constants have to change together.
 */
#include "servers/games/baloot/gamelogic/gamedefs.h"

#include "log/log.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"

namespace baloot::gamelogic {

namespace {

// Returns names[i], or `other` when i lies outside 0..N-1. N comes from the array itself, so the
// bound follows the table when entries are added. Testing for a negative i before the cast
// matters: -1 cast to size_t would become a huge index.
template <std::size_t N>
std::string_view nameAt(const std::array<std::string_view, N>& names, std::int64_t i, std::string_view other) {
  if (i < 0 || i >= static_cast<std::int64_t>(N)) return other;
  return names[static_cast<std::size_t>(i)];
}

}  // namespace

std::string_view phaseName(std::int64_t phase) {
  static constexpr std::array<std::string_view, 13> names = {
      "Free", "Start", "FirstBuy", "SecondBuy", "ChooseTrump", "Reshuffle", "Double",
      "CloseOpen", "SendLeftCard", "Play", "GameEnd", "End", "Correct"};
  return nameAt(names, phase, "");
}

std::string_view contractName(std::int64_t suit) {
  static constexpr std::array<std::string_view, 3> names = {"Hokum", "Sun", "Ashkal"};
  // Suit_Invalid is 3, one past the table, so an unsettled contract takes the fallback.
  return nameAt(names, suit, "Invalid");
}

std::string_view buyActionName(std::int64_t bid) {
  static constexpr std::array<std::string_view, 11> names = {
      "Pass", "Hokum", "Sun", "Ashkal", "ConfirmHokum", "SwitchSun", "Double", "Triple", "Four", "Coffee", "Invalid"};
  return nameAt(names, bid, "Invalid");
}

std::string_view correctModeName(std::int64_t mode) {
  static constexpr std::array<std::string_view, 3> names = {"Normal", "Sawa", "Invaild"};
  return nameAt(names, mode, "Invaild");
}

std::string_view doublingTypeName(std::int64_t type) {
  // Sized by VALUE_DOUBLING_LEN rather than by the list: if that constant grows and no name is
  // added here, the new type prints as an empty text, not as the fallback.
  static constexpr std::array<std::string_view, VALUE_DOUBLING_LEN> names = {
      "Project_Sira",          "Project_Fifty",         "Project_Hundred",          "Project_FourHundred",
      "Project_Baloot",        "PublicCard_J",          "Call_Double",              "Call_Triple",
      "Call_Four",             "Call_Coffee",           "Doubling_Hokum_to_Sun",    "Doubling_Hokum_to_Ashkal",
      "Doubling_Ashkal_to_Sun", "Doubling_Sun_to_Sun",  "ConsecutiveWinOverFour"};
  return nameAt(names, type, "Invaild DoublingType");
}

std::string_view robotChatActionDesc(std::int64_t type) {
  static constexpr std::array<std::string_view, 11> names = {
      "有两次超过5秒没操作", "连续5回合没得分", "回合结束相差超过80分", "队友获得50项目或以上时",
      "玩家连续五回合得分", "拿到牌之后，我赢的分数高的概率很高", "手里的牌大部分都是10一下",
      "对手拿到了100-400项目", "发你好", "回你好", "机器人队友连续5回合赢"};
  return nameAt(names, type, "");
}

// Compares type, then rank, then suit, looking at the first card alone, so the order inside Cards
// decides the result. For two projects of one type starting with 12 and 4, both ranks are 4 (a
// jack), and suit 1 beats suit 0, so the first is bigger. Equal first cards give false both ways.
// An empty Cards makes front() undefined behaviour.
bool SingleProject::isBiggerThan(const SingleProject& other) const {
  if (Type != other.Type) return Type > other.Type;
  const std::int64_t mine = Cards.front();
  const std::int64_t theirs = other.Cards.front();
  if (mine % 8 != theirs % 8) return mine % 8 > theirs % 8;
  return mine / 8 > theirs / 8;
}

std::string SingleProject::getProjectHex() const {
  static constexpr std::array<std::string_view, 5> prefix = {"sira:", "50:", "100:", "400:", "baloot:"};
  // PROJECT_INVALID is 5, the default type, and has no prefix; the check keeps it from indexing
  // past the five entries.
  if (Type < 0 || Type > PROJECT_BALOOT) return "";
  return std::string(prefix[static_cast<std::size_t>(Type)]) + getCardsHex(Cards);
}

void DoublingData::dump() const {
  log::Debug("        type[%s] times:%d", doublingTypeName(DoublingType), DoublingTimes);
}

void userAction::dump() const {
  if (Action == Action_GameEnd) {
    // The end-of-game entry packs four numbers into Data, three decimal digits each for the lower
    // three: 12034005006 prints as [12,34,5,6]. The first is not cut to three digits, so it may
    // exceed 999.
    const std::int64_t d = Data;
    log::Debug("        ------  game end %s",
               gofmt::Sprintf("[%d,%d,%d,%d]", d / 1000000000, d / 1000000 % 1000, d / 1000 % 1000, d % 1000));
    return;
  }
  // Defaults for actions without a case below, such as Action_RoundStart: they are logged as "n/a"
  // with the raw number.
  std::string_view name = "n/a";
  std::string data = std::to_string(Data);
  switch (Action) {
    case Action_Buy:
      name = "buy";
      data = std::string(buyActionName(Data));
      break;
    case Action_ChooseTrump:
      name = "cho";
      data = std::string(nameAt(type_desc, Data, ""));
      break;
    case Action_Reshuffle:
      name = "shuffle";
      break;
    case Action_Double:
      name = "dbl";
      // Doubling answers share the numbering of the bids, so the same name table serves both: 0 is
      // "Pass", 6 is "Double", 9 is "Coffee".
      data = std::string(buyActionName(Data));
      break;
    case Action_CloseOrOpen:
      name = "clorop";
      // Only the close value is tested; any other number is logged as "open".
      data = Data == Action_Buy_Close ? "close" : "open";
      break;
    case Action_OutCard:
      name = "out";
      data = getCardHex(Data);
      break;
    case Action_Gawah:
      name = "gawah";
      break;
    case Action_CorrectionStart:
      name = "correctStart";
      data = std::string(correctModeName(Data));
      break;
    case Action_CorrectionFinish:
      name = "correctFinish";
      break;
    case Action_Sawa:
      name = "sawa";
      break;
    default:
      break;
  }
  log::Debug("        Chair[%d],Action[%s],Data[%s]", ChairId, name, data);
}

void to_json(nlohmann::ordered_json& j, const SingleProject& p) {
  j = nlohmann::ordered_json{{"Type", p.Type}, {"Score", p.Score}, {"Cards", p.Cards}};
}
// Missing keys take the defaults given here, while a present key of the wrong type makes value()
// throw. taskScore is not read, so p keeps whatever it held before.
void from_json(const nlohmann::ordered_json& j, SingleProject& p) {
  p.Type = j.value("Type", std::int64_t{PROJECT_INVALID});
  p.Score = j.value("Score", std::int64_t{0});
  p.Cards = j.value("Cards", std::vector<std::int64_t>{});
}
void to_json(nlohmann::ordered_json& j, const DoublingData& d) {
  j = nlohmann::ordered_json{{"DoublingType", d.DoublingType}, {"DoublingTimes", d.DoublingTimes}};
}
void from_json(const nlohmann::ordered_json& j, DoublingData& d) {
  d.DoublingType = j.value("DoublingType", std::int64_t{0});
  d.DoublingTimes = j.value("DoublingTimes", std::int64_t{0});
}
void to_json(nlohmann::ordered_json& j, const DoublingDetail& d) {
  j = nlohmann::ordered_json{{"RoundIndex", d.RoundIndex}, {"DoublingTotalTimes", d.DoublingTotalTimes}};
}
void from_json(const nlohmann::ordered_json& j, DoublingDetail& d) {
  d.RoundIndex = j.value("RoundIndex", std::int64_t{0});
  d.DoublingTotalTimes = j.value("DoublingTotalTimes", std::int64_t{0});
}

std::string getScoreHistoryDesc(const std::vector<perRoundScores>& scores) {
  std::string out;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (i > 0) out += ", ";
    out += '[';
    out += std::to_string(scores[i].positionScore0);
    out += ": ";
    out += std::to_string(scores[i].positionScore1);
    out += ']';
  }
  return out;
}

// Each entry ends in a space, the last one included: a single entry of type 8 with count 2 reads
// "[发你好: 2 ]", and an empty list gives "[]".
std::string getRobotChatDesc(const std::vector<robotChatAction>& actions) {
  std::string out = "[";
  for (const auto& a : actions) {
    out += robotChatActionDesc(a.chatType);
    out += ": ";
    out += std::to_string(a.count);
    out += ' ';
  }
  return out + "]";
}

}  // namespace baloot::gamelogic
