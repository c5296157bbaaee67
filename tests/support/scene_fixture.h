// A scene in the middle of a deal, for the scene's tests and its benchmark.
#pragma once

#include "servers/games/baloot/gamelogic/gamescene.h"

namespace baloot::testsupport {

// A Hokum deal in play, second trick: chair 2 has played, chair 1 is to play.
inline gamelogic::GameScene MidDealScene() {
  using namespace gamelogic;
  GameScene s;
  s.initData(7, 152, 3);
  s.Banker = 0;
  s.gameInit(3);
  s.Phase = Phase_Play;
  s.BuyChair = 3;
  s.BuyAction = Action_Buy_Hokum;
  s.FinalClub = Suit_Hokum;
  s.TrumpType = CardType_Heart;
  s.PublicCard = 23;
  s.RoundIndex = 2;
  s.RoundType = CardType_Spade;
  s.WhoseTurn = 1;
  s.Players[0].HandCards = {0, 1, 2, 3, 4, 5, 6};
  s.Players[1].HandCards = {8, 9, 10, 11, 12, 13, 14};
  s.Players[1].BigCards = {16};
  s.Players[1].CanGawah = true;
  s.Players[1].HaveBaloot = true;
  s.Players[1].ProjectTips = {1, 0, 0, 0};
  s.Players[1].LeftSendCards = {13, 14, 23};
  s.Players[2].HandCards = {16, 17, 18, 19, 20, 21};
  s.Players[2].CurrentCard = 24;
  s.Players[2].HaveBaloot = true;
  s.Players[2].LeftSendCards = {20, 21, 22};
  s.Players[3].HandCards = {25, 26, 27, 28, 29, 30, 31};
  s.GameOutCardHistory = {24};
  return s;
}

}  // namespace baloot::testsupport
