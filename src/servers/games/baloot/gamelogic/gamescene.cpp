/*
 * Holds the state of one table through a match: it resets the state per match and per deal, moves
 * the bidding from the first bid to a contract or the doubling phase, and renders the scene for
 * each recipient. Bids go through two methods, one for bids that may change the buyer and one for
 * answers to a standing bid; both edit the players' offers, WhoseTurn, Phase and FinalClub
 * together, and their return value tells the caller whether the bidding is finished. For output,
 * getSceneViews writes the shared and per-chair pieces once, and getScene joins the pieces a given
 * viewer may see. frameSceneViewParts can escape those pieces into message form beforehand, so the
 * join works on them too.
 */
#include "servers/games/baloot/gamelogic/gamescene.h"

#include "log/log.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/jsontext.h"
#include "servers/insecureframe/message/basemsg.h"

namespace baloot::gamelogic {

namespace message = insecureframe::message;

namespace {

// Converts a chair to an index without checking it. Callers must have ruled out -1, which
// WhoseTurn and BuyChair hold when no chair is meant.
std::size_t at(std::int64_t chair) { return static_cast<std::size_t>(chair); }

// Room for the scene's texts as a deal grows them, so that they are written
// without growing.
constexpr std::size_t kPlayerTextSize = 768;
// These sizes are reservations, not limits: a longer text still comes out whole, at the price of a
// reallocation.
constexpr std::size_t kHeadTextSize = 192;
constexpr std::size_t kTailTextSize = 512;

}  // namespace

// Banker and GameIndex are set here because initData leaves both alone. The chat limit looks at
// the raw target, not at ScoreToWin.
GameScene newGameScene(std::int64_t table, std::int64_t target, std::int64_t surrenders, RandomSource& random) {
  GameScene scene;
  scene.Banker = random.Intn(CHAIR_COUNT);
  scene.initData(table, target, surrenders);
  scene.GameIndex = 0;
  scene.robotSendChatMaxCount = target == -1 ? 6 : 12;
  return scene;
}

// Resets what belongs to a whole match and ends with gameInit for the first deal. A new deal in
// the same match must call gameInit alone, or the action log, score history and surrender count
// would be lost.
void GameScene::initData(std::int64_t table, std::int64_t target, std::int64_t surrenders) {
  userActions.clear();
  scoreHistory.clear();
  robotChatList.clear();
  statics.clear();
  LeftSurrenderCount = surrenders;
  robotSendChatCount = 0;
  // The sign of ScoreToWin tells points from deals: a target of 152 stays 152, a target of 2
  // becomes -2, and 0 or a negative target is kept as given. getSceneViews relies on the negative
  // form.
  if (target > 2) {
    ScoreToWin = target;
  } else if (target == 1 || target == 2) {
    ScoreToWin = -target;  // a number of deals
  } else {
    ScoreToWin = target;
  }
  Index = 0;
  for (auto& p : Players) p.initData(0, 0, 0);
  tableId = table;
  maxDoublingTime = -1;
  gameInit(-1);
}

// Resets what belongs to one deal. Index, the action log, the score history, Banker and GameIndex
// carry over from deal to deal. whoseTurn may be -1, which leaves the deal without a first chair
// until one is set.
void GameScene::gameInit(std::int64_t whoseTurn) {
  BuyChair = -1;
  BuyAction = -1;
  Phase = Phase_Free;
  PhaseIndex = 0;
  WhoseTurn = whoseTurn;
  FirstActionChair = whoseTurn;
  LastTurn = -1;
  PublicCard = NO_CARD;
  RoundType = CardType_Invalid;
  // 4 is one past the last chair and so matches none; SawaChair below uses the same value.
  RoundWinner = 4;
  GameOutCardHistory.clear();
  RoundIndex = 0;
  BaseTimes = 1;
  TrumpType = CardType_Invalid;
  IsBO1 = false;
  FinalClub = Suit_Invalid;
  IsClose = false;
  ShowAllCards = false;
  LastWinChair = -1;
  reshuffleResult = -1;
  reshufflePhase = 0;
  isCorrectEnd = false;
  isEnterAshkal = false;
  DoublingDetails.clear();
  CorrectMode = Correct_Invaild;
  SawaChair = 4;
  CorrectResult = -1;
  CorrectCards.clear();
  CanCorrect = false;
  buyPhase = Phase_FirstBuy;
  currentRoundDoubling = 0;
  isSendChat = false;
  for (auto& p : Players) p.gameInit();
}

// Logs the action and advances Index with it. Index is sent to clients in the scene and restarts
// only in initData, so it keeps rising across the deals of a match.
void GameScene::addAction(std::int64_t chair, std::int64_t action, std::int64_t data, std::vector<std::int64_t> ext) {
  userActions.push_back(userAction{chair, action, data, std::move(ext)});
  ++Index;
}

// Replaces the chair's choices instead of adding to them, so a second offer to the same chair
// discards the first. An empty result leaves IsReshuffleTime as it was.
void GameScene::offer(std::int64_t chair, std::initializer_list<std::int64_t> list, bool withAshkal) {
  PlayerInfo& p = Players[at(chair)];
  // Into the room the chair's list already has: every bid offers anew.
  p.CanAction.assign(list.begin(), list.end());
  if (withAshkal) p.CanAction.push_back(Action_Buy_Ashkal);
  if (!p.CanAction.empty()) p.IsReshuffleTime = true;
}

void GameScene::clearAllActions() {
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) clearAction(c);
}

// True when the buyer has more than 100 points and the chair before him, which stands for the
// other side, has fewer than 100. Both limits are strict: 101 against 99 allows doubling, 100
// against 60 does not. BuyChair must be a real chair.
bool GameScene::canDoubleInSun() const {
  return Players[at(BuyChair)].TotalScore > 100 && Players[at(prevChair(BuyChair))].TotalScore < 100;
}

// Gives both neighbours of the buyer the choice to double and takes all choices from the buyer and
// his partner. WhoseTurn becomes -1 because two chairs may answer, in either order. BuyChair must
// be set first.
void GameScene::openDoubling() {
  clearAction(BuyChair);
  clearAction(partnerOf(BuyChair));
  offer(prevChair(BuyChair), {Action_Buy_Pass, Action_Buy_Double});
  offer(nextChair(BuyChair), {Action_Buy_Pass, Action_Buy_Double});
  WhoseTurn = -1;
  Phase = Phase_Double;
  PhaseIndex = 0;
}

// Handles a bid that can make `chair` the new buyer. Returns 1 when the contract stands and no
// doubling was opened here, and 0 when the bid was refused, more answers are awaited, or the
// doubling phase has begun. The other bid method takes its two arguments in the opposite order,
// and the compiler cannot catch a swap.
std::int64_t GameScene::resetBuyActionOfChangeBuyChair(std::int64_t bid, std::int64_t chair) {
  if (chair < 0 || chair >= CHAIR_COUNT || (BuyAction == -1 && bid != Action_Buy_Pass && bid != Action_Buy_Hokum &&
                                            bid != Action_Buy_Sun && bid != Action_Buy_Ashkal)) {
    log::Debug("GameScene.resetBuyActionOfChangeBuyChair refused bid %d of chair %d", bid, chair);
    return 0;
  }
  clearAction(chair);
  if (bid == Action_Buy_Pass) {
    // Bidding starts with the chair after Banker, so Banker speaks last and his pass closes the
    // first round. The next chair is counted from WhoseTurn, not from `chair`.
    if (chair == Banker && Phase == Phase_FirstBuy) {
      Phase = Phase_SecondBuy;
      PhaseIndex = 0;
    }
    WhoseTurn = nextChair(WhoseTurn);
    clearAllActions();
    offer(WhoseTurn, {Action_Buy_Pass, Action_Buy_Hokum, Action_Buy_Sun}, isAshkalChair(WhoseTurn));
    return 0;
  }
  if (bid == Action_Buy_Hokum) {
    BuyAction = Action_Buy_Hokum;
    BuyChair = chair;
    for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
      if (c == chair) continue;
      offer(c, {Action_Buy_Pass, Action_Buy_Sun}, isAshkalChair(c));
      // Wipes earlier answers. resetBuyActionOfNotChangeBuyChair reads a LastActionData of 0 as
      // "has passed", so a pass from before the Hokum bid would otherwise count as an answer to
      // it.
      Players[at(c)].LastAction = Action_Invalid;
      Players[at(c)].LastActionData = -1;
    }
    WhoseTurn = -1;
    return 0;
  }
  if (bid == Action_Buy_Sun || bid == Action_Buy_Ashkal) {
    // Set before the branches below because the offer to the Hokum buyer reads it: once Ashkal has
    // been called, he is not offered it again.
    if (bid == Action_Buy_Ashkal) isEnterAshkal = true;
    const std::int64_t before = prevChair(chair);
    bool only = false;
    bool settled = false;
    // With no Hokum standing, the bid takes the contract at once. The same holds when the Hokum
    // buyer's partner calls Ashkal. Otherwise the Hokum buyer may still answer with Sun, so
    // nothing is settled. `only` records whether the chair before the bidder is the single one
    // that can be left with a choice.
    if (BuyAction != Action_Buy_Hokum) {
      BuyAction = bid;
      BuyChair = chair;
      clearAllActions();
      only = true;
      settled = true;
    } else if (chair == partnerOf(BuyChair) && bid == Action_Buy_Ashkal) {
      BuyAction = Action_Buy_Ashkal;
      BuyChair = chair;
      clearAllActions();
      only = true;
      settled = true;
    } else {
      // Saved first, because BuyChair is overwritten with the new bidder a few lines down.
      const std::int64_t hokumBuyer = BuyChair;
      clearAllActions();
      offer(hokumBuyer, {Action_Buy_Pass, Action_Buy_Sun}, isAshkalChair(hokumBuyer) && !isEnterAshkal);
      only = before == hokumBuyer;
      WhoseTurn = hokumBuyer;
      BuyAction = bid;
      BuyChair = chair;
    }
    const std::int64_t firstBidder = nextChair(Banker);
    // After an Ashkal, the chair before the bidder may take the contract over with Sun. If he
    // does, the right moves on to the chair before him, and so on until the first bidder, whose
    // Sun cannot be overcalled this way. WhoseTurn names a chair only if he alone has to answer;
    // with the Hokum buyer also waiting it is -1.
    if (bid == Action_Buy_Ashkal || (isEnterAshkal && bid == Action_Buy_Sun && chair != firstBidder)) {
      WhoseTurn = only ? before : -1;
      offer(before, {Action_Buy_Pass, Action_Buy_Sun});
      settled = false;
    }
    if (!settled) return 0;
  }
  // Bids are numbered one above contracts: Action_Buy_Sun 2 gives Suit_Sun 1, Action_Buy_Ashkal 3
  // gives Suit_Ashkal 2.
  FinalClub = BuyAction - 1;
  TrumpType = CardType_Invalid;
  if (BuyAction == Action_Buy_Hokum) return 1;
  if (canDoubleInSun()) {
    openDoubling();
    return 0;
  }
  return 1;
}

// Handles an answer that leaves BuyChair as it is: a pass, or the Hokum buyer's confirmation or
// switch to Sun. Returns 0 while answers are missing or when refused, 1 when this call has opened
// a further step (confirming, choosing trump, doubling), and 2 when the contract is settled with
// nothing left to ask. A bid from Hokum to Ashkal must already stand.
std::int64_t GameScene::resetBuyActionOfNotChangeBuyChair(std::int64_t chair, std::int64_t bid) {
  if (chair < 0 || chair >= CHAIR_COUNT || BuyChair < 0 || BuyChair >= CHAIR_COUNT || BuyAction < Action_Buy_Hokum ||
      BuyAction > Action_Buy_Ashkal) {
    log::Debug("GameScene.resetBuyActionOfNotChangeBuyChair refused bid %d of chair %d", bid, chair);
    return 0;
  }
  clearAction(chair);
  std::int64_t result = 0;
  if (bid == Action_Buy_Pass) {
    if (isEnterAshkal) {
      // On the Ashkal path an open choice at any chair means waiting. The passing chair's own list
      // was cleared above, so it does not block.
      for (const auto& p : Players) {
        if (!p.CanAction.empty()) return 0;
      }
      FinalClub = BuyAction - 1;
      TrumpType = CardType_Invalid;
      result = 2;
    } else {
      for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
        const PlayerInfo& p = Players[at(c)];
        // A chair still blocks when it has choices and its last answer is not a pass (0). The
        // buyer is skipped, as the others are answering his bid.
        if (c != BuyChair && !p.CanAction.empty() && p.LastActionData != 0) return 0;
      }
      clearAllActions();
      if (BuyAction == Action_Buy_Hokum) {
        // Hokum is not final when the others have passed: the buyer must confirm it or switch to
        // Sun, and FinalClub is written only then.
        offer(BuyChair, {Action_Buy_ConfirmHokum, Action_Buy_SwitchSun});
        WhoseTurn = BuyChair;
        return 1;
      }
      FinalClub = BuyAction - 1;
      TrumpType = CardType_Invalid;
      result = 2;
    }
  } else if (bid == Action_Buy_ConfirmHokum) {
    WhoseTurn = -1;
    FinalClub = BuyAction - 1;
    // In the second round the public card does not fix the trump, so the buyer picks a suit in a
    // phase of its own. FinalClub is already Hokum by then, while TrumpType waits for his choice.
    if (Phase == Phase_SecondBuy) {
      Phase = Phase_ChooseTrump;
      PhaseIndex = 0;
      WhoseTurn = BuyChair;
      clearAction(BuyChair);
      return 1;
    }
    // In the first round the public card's suit becomes trump: card 20 gives 20 / 8 = 2, hearts.
    // This must come before the sorting, which orders the hands by the trump.
    TrumpType = isValidCard(PublicCard) ? PublicCard / 8 : CardType_Invalid;
    for (auto& p : Players) sortBySortValue(p.HandCards, TrumpType);
    for (auto& p : Players) {
      p.LastAction = Action_Invalid;
      p.LastActionData = -1;
    }
    openDoubling();
    return 1;
  } else if (bid == Action_Buy_SwitchSun) {
    clearAllActions();
    BuyAction = Action_Buy_Sun;
    TrumpType = CardType_Invalid;
    FinalClub = Suit_Sun;
    result = 2;
  }
  // A settled contract without trump goes to the doubling phase only if the scores allow it. The
  // result then drops from 2 to 1, since answers are awaited again.
  if (result == 2 && FinalClub != Suit_Hokum && canDoubleInSun()) {
    openDoubling();
    return 1;
  }
  return result;
}

// True once a player entitled to ask for a reshuffle has answered, whether with Reshuffle_Pass (1)
// or Reshuffle_Confirm (2); 0 and -1 are no answer. Both checks below use it to stop a second
// request.
bool GameScene::answerIsIn() const {
  for (const auto& p : Players) {
    if (p.CanDoReshuffle && p.ReshuffleAction > 0) return true;
  }
  return false;
}

bool GameScene::canReshuffle(std::int64_t bid, std::int64_t chair) const {
  if (bid <= 0 || answerIsIn()) return false;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (c != chair && Players[at(c)].needReshuffle()) return true;
  }
  return false;
}

// Moves to the reshuffle phase if a chair other than BuyChair passes the zero-score check. A pass
// (0) never triggers it. The loop does not stop at the first hit, so the check is called on all
// three other chairs.
bool GameScene::isEnterReshuffle(std::int64_t bid) {
  if (bid <= 0 || answerIsIn()) return false;
  bool any = false;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (c != BuyChair && Players[at(c)].isAllZeroScoreCard()) any = true;
  }
  if (!any) return false;
  // Keeps the interrupted phase; it has to be read before Phase is overwritten.
  reshufflePhase = Phase;
  Phase = Phase_Reshuffle;
  PhaseIndex = 0;
  return true;
}

// Chairs 0 and 2 form one side, 1 and 3 the other. Returns the lowest robot chair of the side with
// more robots: robots at 1, 2 and 3 count 1 against 2, which gives chair 1. Equal counts,
// including no robots at all, give -1.
std::int64_t GameScene::getControlRobot() const {
  std::array<int, 2> robots{};
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) robots[at(c % 2)] += Players[at(c)].isRobot ? 1 : 0;
  if (robots[0] == robots[1]) return -1;
  const std::int64_t side = robots[0] > robots[1] ? 0 : 1;
  for (std::int64_t c = side; c < CHAIR_COUNT; c += 2) {
    if (Players[at(c)].isRobot) return c;
  }
  return -1;
}

std::string GameScene::getPlayerLadderInfo() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : Players) {
    // Seats with userID 0 are left out, so the position in the list is not the chair number.
    if (p.userID != 0) list.push_back(GameUserLadderInfo{p.userID, p.LadderInfo});
  }
  return dumpText(list);
}

// Copies the client-visible state field by field; the action log, score history and table id are
// not carried over. A new client field has to be added here, in to_json and in getSceneViews.
GameScene GameScene::getCopy() const {
  GameScene copy;
  copy.Banker = Banker;
  copy.FirstActionChair = FirstActionChair;
  copy.Phase = Phase;
  copy.PhaseIndex = PhaseIndex;
  copy.BuyChair = BuyChair;
  copy.BuyAction = BuyAction;
  copy.FinalClub = FinalClub;
  copy.WhoseTurn = WhoseTurn;
  copy.LastTurn = LastTurn;
  for (std::size_t c = 0; c < Players.size(); ++c) {
    // Through JSON so that only what clients see survives, as in the scene text.
    copy.Players[c] = nlohmann::ordered_json(Players[c]).get<PlayerInfo>();
  }
  copy.Index = Index;
  copy.GameIndex = GameIndex;
  copy.ScoreToWin = ScoreToWin;
  copy.PublicCard = PublicCard;
  copy.RoundType = RoundType;
  copy.RoundWinner = RoundWinner;
  copy.RoundIndex = RoundIndex;
  copy.LeftSec = LeftSec;
  copy.BaseTimes = BaseTimes;
  copy.TrumpType = TrumpType;
  copy.IsBO1 = IsBO1;
  copy.IsClose = IsClose;
  copy.ShowAllCards = ShowAllCards;
  copy.LastWinChair = LastWinChair;
  copy.DoublingDetails = DoublingDetails;
  copy.GameOutCardHistory = GameOutCardHistory;
  copy.CorrectMode = CorrectMode;
  copy.SawaChair = SawaChair;
  copy.CorrectResult = CorrectResult;
  copy.CorrectCards = CorrectCards;
  copy.CorrectType = CorrectType;
  copy.CanCorrect = CanCorrect;
  copy.LeftSurrenderCount = LeftSurrenderCount;
  // Server-only fields take their zero values.
  copy.reshuffleResult = 0;
  // These differ from what gameInit and initData set (buyPhase is Phase_FirstBuy there,
  // maxDoublingTime is -1), so a copy is a snapshot to read, not a scene to play on.
  copy.buyPhase = 0;
  copy.maxDoublingTime = 0;
  copy.robotSendChatMaxCount = 0;
  return copy;
}

// Renders each chair twice, in full and masked, so that one call serves every recipient. Keys and
// their order match to_json; a change in one has to be made in the other.
SceneViews GameScene::getSceneViews(bool isLadderRoom) const {
  using namespace jsontext;
  std::int64_t phase = Phase;
  // Changes the phase in the text only; the member stays. With ScoreToWin -2 in a ladder room,
  // GameIndex 0 gives -2 < -1 and is sent as Phase_End, while GameIndex 1 gives -1 and stays
  // Phase_GameEnd.
  if (Phase == Phase_GameEnd && ScoreToWin <= -2 && ScoreToWin + GameIndex < -1 && isLadderRoom) phase = Phase_End;
  const bool hide = !(phase == Phase_GameEnd || phase == Phase_End || ShowAllCards);
  // The projects are compared when the second trick starts; until then a
  // declared project's cards are part of a hand another chair must not see.
  const bool hideProjectCards = hide && RoundIndex < 2;
  SceneViews v;
  v.dealOver = phase == Phase_GameEnd || phase == Phase_End;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = Players[at(c)];
    // A player who confirmed a reshuffle has his entry's second mask flag lifted for everyone
    // while that phase lasts. The project flag is unaffected.
    const bool shownForReshuffle =
        Phase == Phase_Reshuffle && p.CanDoReshuffle && p.ReshuffleAction == Reshuffle_Confirm;
    const PlayerMask mask{hideProjectCards, hide && !shownForReshuffle};
    v.own[at(c)].reserve(kPlayerTextSize);
    v.others[at(c)].reserve(kPlayerTextSize);
    appendJson(v.own[at(c)], p);
    appendJson(v.others[at(c)], p, &mask);
  }
  // The head ends with the opening bracket of the players' entries, the tail
  // starts with its closing one.
  std::string& h = v.head;
  h.reserve(kHeadTextSize);
  h += '{';
  field(h, "Banker", Banker);
  field(h, "FirstActionChair", FirstActionChair);
  field(h, "Phase", phase);
  field(h, "PhaseIndex", PhaseIndex);
  field(h, "BuyChair", BuyChair);
  field(h, "BuyAction", BuyAction);
  field(h, "FinalClub", FinalClub);
  field(h, "WhoseTurn", WhoseTurn);
  field(h, "LastTurn", LastTurn);
  appendKey(h, "Players");
  h += '[';
  std::string& t = v.tail;
  t.reserve(kTailTextSize);
  t += ']';
  field(t, "Index", Index);
  field(t, "GameIndex", GameIndex);
  field(t, "ScoreToWin", ScoreToWin);
  field(t, "PublicCard", PublicCard);
  field(t, "RoundType", RoundType);
  field(t, "RoundWinner", RoundWinner);
  field(t, "RoundIndex", RoundIndex);
  field(t, "LeftSec", LeftSec);
  field(t, "BaseTimes", BaseTimes);
  field(t, "TrumpType", TrumpType);
  field(t, "IsBO1", IsBO1);
  field(t, "IsClose", IsClose);
  field(t, "ShowAllCards", ShowAllCards);
  field(t, "LastWinChair", LastWinChair);
  appendKey(t, "DoublingDetails");
  appendArray(t, DoublingDetails);
  field(t, "GameOutCardHistory", GameOutCardHistory);
  field(t, "CorrectMode", CorrectMode);
  field(t, "SawaChair", SawaChair);
  field(t, "CorrectResult", CorrectResult);
  field(t, "CorrectCards", CorrectCards);
  field(t, "CorrectType", CorrectType);
  field(t, "CanCorrect", CanCorrect);
  field(t, "LeftSurrenderCount", LeftSurrenderCount);
  t += '}';
  return v;
}

// Joins ready pieces, plain or framed, without changing them. A viewer of -1 equals no chair, so a
// watcher receives the masked text of all four.
std::string GameScene::getScene(const SceneViews& v, std::int64_t chair, bool isPlayer, bool isOwnerWatch) {
  // A watcher has no hand of his own: while a deal runs he sees what every
  // watcher sees, the private-room owner included (an onlooker at a game
  // played for stakes could pass the cards on). Once the deal is over the
  // owner sees each chair as that chair does.
  const std::int64_t viewer = isPlayer && !isOwnerWatch ? chair : -1;
  const bool everyOwn = isOwnerWatch && v.dealOver;
  // Takes the longer text of each chair plus room for the commas, so the result fits whichever
  // variant is chosen and is allocated once.
  std::size_t size = v.head.size() + v.tail.size() + CHAIR_COUNT;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) size += std::max(v.own[at(c)].size(), v.others[at(c)].size());
  std::string out;
  out.reserve(size);
  out += v.head;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (c > 0) out += ',';
    out += everyOwn || c == viewer ? v.own[at(c)] : v.others[at(c)];
  }
  out += v.tail;
  return out;
}

// Escapes into f only the pieces this viewer needs and keeps those already there, so calls for
// several viewers share the work. f must start empty and be used with the same v and msg
// throughout, since filled pieces are not refreshed. An owner watching after the deal needs all
// four `own` pieces, which a single call does not fill.
void frameSceneViewParts(const SceneViews& v, std::string_view msg, std::int64_t viewer, SceneViews& f) {
  // The scene is ASCII throughout, so its parts escape on their own as
  // they would together; the commas getScene puts between them need none.
  // No part of a view is empty: an empty one is not framed yet.
  const auto frame = [](std::string& out, std::string_view part) {
    if (!out.empty()) return;
    out.reserve(part.size() + part.size() / 4);
    message::AppendEscaped(out, part);
  };
  f.dealOver = v.dealOver;
  if (f.head.empty()) {
    f.head = message::EnvelopeHead(msg);
    message::AppendEscaped(f.head, v.head);
  }
  // The outer test is needed although frame has its own: without it a second call would append the
  // envelope end again.
  if (f.tail.empty()) {
    frame(f.tail, v.tail);
    f.tail += message::kEnvelopeEnd;
  }
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (c == viewer) {
      frame(f.own[at(c)], v.own[at(c)]);
    } else {
      frame(f.others[at(c)], v.others[at(c)]);
    }
  }
}

SceneViews framedSceneViews(const SceneViews& v, std::string_view msg) {
  SceneViews f;
  // Viewer -1 fills the head, the tail and the four masked entries; viewers 0 to 3 then add their
  // own entries, which makes the set complete for any recipient.
  for (std::int64_t viewer = -1; viewer < CHAIR_COUNT; ++viewer) frameSceneViewParts(v, msg, viewer, f);
  return f;
}

// Builds all the views for a single recipient. To send to several, call getSceneViews once and
// join from that.
std::string GameScene::getScene(std::int64_t chair, bool isPlayer, bool isOwnerWatch, bool isLadderRoom) const {
  return getScene(getSceneViews(isLadderRoom), chair, isPlayer, isOwnerWatch);
}

void GameScene::dump(bool includeActions) const {
  log::Debug("====GameScene Table[%d] Index[%d] GameIndex[%d] ScoreToWin[%d]====", tableId, Index, GameIndex,
             ScoreToWin);
  log::Debug("    Phase[%s] Banker[%d] BuyChair[%d] BuyAction[%s] FinalClub[%d] Trump[%d] WhoseTurn[%d]",
             phaseName(Phase), Banker, BuyChair, BuyAction < 0 ? std::string_view("none") : buyActionName(BuyAction),
             FinalClub, TrumpType, WhoseTurn);
  for (const auto& d : DoublingDetails) d.dump();
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) Players[at(c)].dump(c);
  if (includeActions) {
    for (const auto& a : userActions) a.dump();
  }
}

void to_json(nlohmann::ordered_json& j, const GameUserLadderInfo& g) {
  j = nlohmann::ordered_json{{"UserID", g.UserID}, {"LadderInfo", g.LadderInfo}};
}

// Writes the state as it is: no masking and no replaced phase, unlike getSceneViews, so the text
// is not fit for an opponent.
void to_json(nlohmann::ordered_json& j, const GameScene& s) {
  j = nlohmann::ordered_json::object();
  j["Banker"] = s.Banker;
  j["FirstActionChair"] = s.FirstActionChair;
  j["Phase"] = s.Phase;
  j["PhaseIndex"] = s.PhaseIndex;
  j["BuyChair"] = s.BuyChair;
  j["BuyAction"] = s.BuyAction;
  j["FinalClub"] = s.FinalClub;
  j["WhoseTurn"] = s.WhoseTurn;
  j["LastTurn"] = s.LastTurn;
  j["Players"] = s.Players;
  j["Index"] = s.Index;
  j["GameIndex"] = s.GameIndex;
  j["ScoreToWin"] = s.ScoreToWin;
  j["PublicCard"] = s.PublicCard;
  j["RoundType"] = s.RoundType;
  j["RoundWinner"] = s.RoundWinner;
  j["RoundIndex"] = s.RoundIndex;
  j["LeftSec"] = s.LeftSec;
  j["BaseTimes"] = s.BaseTimes;
  j["TrumpType"] = s.TrumpType;
  j["IsBO1"] = s.IsBO1;
  j["IsClose"] = s.IsClose;
  j["ShowAllCards"] = s.ShowAllCards;
  j["LastWinChair"] = s.LastWinChair;
  j["DoublingDetails"] = s.DoublingDetails;
  j["GameOutCardHistory"] = s.GameOutCardHistory;
  j["CorrectMode"] = s.CorrectMode;
  j["SawaChair"] = s.SawaChair;
  j["CorrectResult"] = s.CorrectResult;
  j["CorrectCards"] = s.CorrectCards;
  j["CorrectType"] = s.CorrectType;
  j["CanCorrect"] = s.CanCorrect;
  j["LeftSurrenderCount"] = s.LeftSurrenderCount;
}

// Compact output with UTF-8 left unescaped. Invalid bytes, for instance in a text supplied by a
// user, become the replacement character; with the default handler dump would throw.
std::string dumpText(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace baloot::gamelogic
