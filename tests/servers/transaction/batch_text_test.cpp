// The exact batch each transaction sends.
#include <functional>

#include "db_fixture.h"
#include "servers/transaction/changeface.h"
#include "servers/transaction/checkuserpassword.h"
#include "servers/transaction/trans_changenickname.h"
#include "servers/transaction/trans_gameroom_ping.h"
#include "servers/transaction/trans_getmyinfo.h"
#include "servers/transaction/trans_login.h"
#include "servers/transaction/trans_robot_login.h"
#include "servers/transaction/trans_robot_logout.h"
#include "servers/transaction/trans_setgamestatus.h"
#include "servers/transaction/trans_write_bet_record.h"
#include "servers/transaction/writebetrecordsetcount.h"
#include "servers/transaction/writemoney.h"

namespace baloot::transaction::test {
namespace {

// The run function performs a single transaction, and want holds the whole text it must send,
// compared byte for byte. The what label only tells the cases apart in failure messages.
struct Case {
  const char* what;
  std::function<void()> run;
  std::string want;
};

const std::string kMoneyHead =
    "declare @UserID INT; set @UserID=1001; declare @SourceName NVARCHAR(64); set @SourceName=N'Room A'; declare "
    "@GameID VARCHAR(64); set @GameID='37'; declare @Amount BIGINT; set @Amount=-100; declare @Tax BIGINT; set "
    "@Tax=5; declare @Status TINYINT; set @Status=1; declare @IPAddress VARCHAR(16); set @IPAddress='10.0.0.1'; "
    "declare @Type INT; set @Type=3701; declare @Balance BIGINT; set @Balance=0; declare @RetCode TINYINT; set "
    "@RetCode=0;";
// Begins with a space because it directly follows the procedure name. It ends without one, so that
// a case can append either the closing select or a further output parameter.
const std::string kMoneyArgs = " @UserID,@SourceName,@GameID,@Amount,@Tax,@Status,@IPAddress,@Type,@Balance OUTPUT,"
                               "@RetCode OUTPUT";

// Takes two values in this order: the odds, then the procedure name. Gold and chip records differ
// in nothing else. The odds are written in their shortest form, 1.0 as 1 and 0.25 as 0.25,
// although the variable is DECIMAL(18, 4). The order here is not that of the C++ call: the 30 for
// @BetSecBefore is the tenth argument there but the third variable here.
const std::string kBet =
    "declare @UserID INT; set @UserID=1001; declare @GameID INT; set @GameID=37; declare @BetSecBefore INT; set "
    "@BetSecBefore=30; declare @BetAmount BIGINT; set @BetAmount=100; declare @BetZone VARCHAR(512); set "
    "@BetZone='bet'; declare @ResultAmount BIGINT; set @ResultAmount=190; declare @ResultZone VARCHAR(1024); set "
    "@ResultZone='win'; declare @Tax BIGINT; set @Tax=0; declare @Odds DECIMAL(18, 4); set @Odds=%s; declare "
    "@TransType VARCHAR(32); set @TransType=''; declare @IpAddress VARCHAR(16); set @IpAddress=''; declare "
    "@ServerName NVARCHAR(32); set @ServerName=N'Room A'; exec %s "
    "@UserID,@GameID,@BetSecBefore,@BetAmount,@BetZone,@ResultAmount,@ResultZone,@Tax,@Odds,@TransType,@IpAddress,"
    "@ServerName";

// Any change to a variable's name, type, order or spacing fails here, so a deliberate change to a
// batch has to be made in the expected text as well.
TEST(BatchText, EveryTransactionWritesItsExactBatch) {
  // One scripted database serves all the cases, so its list of batches keeps growing from case to
  // case.
  ScriptedDb db;
  const std::vector<Case> cases = {
      {"password login",
       [] {
         auto t = NewCheckUserPassword();
         t.IN.UserID = 1001;
         // The quote must come out doubled, pa'ss as 'pa''ss', or it would end the SQL literal
         // early.
         t.IN.Password = "pa'ss";
         t.DoAction();
       },
       "declare @UserID INT; set @UserID=1001; declare @EPassword VARCHAR(64); set @EPassword='pa''ss'; exec "
       "WS_AllUser_CheckLogin @UserID,@EPassword"},
      {"profile reload",
       [] {
         auto t = NewTransGetMyInfo();
         t.In.UserID = 42;
         t.DoAction();
       },
       "declare @UserID INT; set @UserID=42; exec WS_AllUser_GetMyInfo @UserID"},
      {"device login",
       [] {
         auto t = NewTransLogin();
         // The values are positional. The empty sixth one and those after "Pixel" do not appear in
         // the batch.
         t.In = trans_login_in{"im1", "Ali", 3, 7, "1.2.3.4", "", "dev", "Pixel", "", "", 0, "", "", 0};
         // The amount is an argument of the call and not part of In; it becomes @VrqAmount, the
         // last variable.
         t.DoAction(500);
       },
       "declare @IMei VARCHAR(64); set @IMei='im1'; declare @NickName NVARCHAR(32); set @NickName=N'Ali'; declare "
       "@PartnerID INT; set @PartnerID=3; declare @Version INT; set @Version=7; declare @IPAddress VARCHAR(32); set "
       "@IPAddress='1.2.3.4'; declare @deviceid VARCHAR(64); set @deviceid='dev'; declare @DeviceName NVARCHAR(32); "
       "set @DeviceName=N'Pixel'; declare @VrqAmount INT; set @VrqAmount=500; exec WS_AllUser_LoginByIMei "
       "@IMei,@NickName,@PartnerID,@Version,@IPAddress,@deviceid,@DeviceName,@VrqAmount"},
      {"stored gold", [] { NewTransLogin().ChangeCoin(5000, 77); }, "update Money set Amount=5000 where  UserId=77"},
      {"referrer record",
       [] {
         auto t = NewTransLogin();
         // The user id is taken from Out, where a login answer would have put it. No login runs
         // here, so it is set by hand.
         t.Out.UserID = 9;
         // Only key=value pieces are used: fb becomes @Source, spring becomes @Campaign and the
         // bare x is dropped. Parts that are absent are still sent, as empty strings.
         t.In.Referrer = "utm_source=fb&utm_campaign=spring&x";
         t.UTMInsert();
       },
       "declare @UserID INT; set @UserID=9; declare @Source NVARCHAR(128); set @Source=N'fb'; declare @Medium "
       "NVARCHAR(128); set @Medium=N''; declare @Term NVARCHAR(128); set @Term=N''; declare @Content NVARCHAR(256); "
       "set @Content=N''; declare @Campaign NVARCHAR(128); set @Campaign=N'spring'; exec WS_UTM_Insert "
       "@UserID,@Source,@Medium,@Term,@Content,@Campaign"},
      {"face change",
       [] {
         auto t = NewChangeFace();
         // In order: user, sex, face and URL. The procedure's return value would not come back as
         // a row by itself, so the batch stores it in @RETURN_VALUE and selects it at the end.
         t.IN = changeFace_in{5, 1, 3, "http://x/a.png"};
         t.DoAction();
       },
       "declare  @RETURN_VALUE int; declare @UserID INT; set @UserID=5; declare @Sex INT; set @Sex=1; declare "
       "@FaceID INT; set @FaceID=3; declare @FaceUrl VARCHAR(1024); set @FaceUrl='http://x/a.png'; exec "
       "@RETURN_VALUE = WS_AllUser_ChangeFace @UserID,@Sex,@FaceID,@FaceUrl ;select  @RETURN_VALUE"},
      {"nickname change",
       [] {
         auto t = NewTransChangeNickName();
         // @RetCode is an OUTPUT parameter, so its value reaches the client only through the
         // closing select.
         t.In = trans_changeNickName_in{42, "Ali"};
         t.DoAction();
       },
       "declare @UserID INT; set @UserID=42; declare @NickName NVARCHAR(32); set @NickName=N'Ali'; declare @RetCode "
       "INT; set @RetCode=0; exec WS_AllUser_ChangeNickName @UserID,@NickName,@RetCode OUTPUT ;select @RetCode"},
      {"robot logon",
       [] {
         auto t = NewTransRobotLogin();
         // The upper limit of 100000000000 is far above the 32-bit maximum of 2147483647, which is
         // why both bean limits are BIGINT. The final false leaves no trace in the batch. The five
         // outputs are selected in the order in which they are declared.
         t.In = trans_robot_login_in{37, "baloot", 100000000000, 1000, false};
         t.DoAction();
       },
       "declare @intGameID INT; set @intGameID=37; declare @chvServerName NVARCHAR(128); set "
       "@chvServerName=N'baloot'; declare @intMaxBeans BIGINT; set @intMaxBeans=100000000000; declare @intMinBeans "
       "BIGINT; set @intMinBeans=1000; declare @intUserID INT; set @intUserID=0; declare @chvPwd VARCHAR(32); set "
       "@chvPwd=''; declare @intLevels1 INT; set @intLevels1=0; declare @intLevels2 INT; set @intLevels2=0; declare "
       "@intLevels3 INT; set @intLevels3=0; exec prGS_MachineUserLogin @intGameID,@chvServerName,@intMaxBeans,"
       "@intMinBeans,@intUserID OUTPUT,@chvPwd OUTPUT,@intLevels1 OUTPUT,@intLevels2 OUTPUT,@intLevels3 OUTPUT "
       ";select @intUserID,@chvPwd,@intLevels1,@intLevels2,@intLevels3"},
      {"robot logoff",
       [] {
         auto t = NewTransRobotLogout();
         // Logging off has no output parameters, so this batch ends after the exec with no select.
         t.In = trans_robot_logout_in{37, "baloot", 900001};
         t.DoAction();
       },
       "declare @intGameID INT; set @intGameID=37; declare @chvServerName NVARCHAR(128); set "
       "@chvServerName=N'baloot'; declare @intUserID INT; set @intUserID=900001; exec prGS_MachineUserLogout "
       "@intGameID,@chvServerName,@intUserID"},
      {"room ping", [] { DoGameRoomPing(37, 2, "Room A"); },
       "declare @GameID INT; set @GameID=37; declare @ServerName NVARCHAR(32); set @ServerName=N'Room A'; declare "
       "@Type TINYINT; set @Type=2; exec Game_CasinoOnline_Verify @GameID,@ServerName,@Type"},
      {"game status", [] { Trans_SetGameStatus(1001, 37, 1, "baloot", true); },
       "declare @UserID INT; set @UserID=1001; declare @GameID VARCHAR(64); set @GameID='37'; declare @ServerName "
       "NVARCHAR(32); set @ServerName=N'baloot'; declare @IsOnline TINYINT; set @IsOnline=1; declare @IsChip INT; "
       "set @IsChip=1; exec Game_AllUser_SetGameStatus @UserID,@GameID,@ServerName,@IsOnline,@IsChip"},
      {"gold bet record", [] { WriteBetRecordAction(1001, 37, "", 100, 190, 0, 1.0, "bet", "win", 30, "", "Room A"); },
       gofmt::Sprintf(kBet, "1", "Game_BetRecord_Write")},
      {"chip bet record",
       [] { WriteChipBetRecordAction(1001, 37, "", 100, 190, 0, 0.25, "bet", "win", 30, "", "Room A"); },
       gofmt::Sprintf(kBet, "0.25", "Game_ChipBetRecord_Write")},
      {"set count", [] { WriteBetRecordSetCount(1001, 37, 30, 3); },
       "declare @UserID INT; set @UserID=1001; declare @GameID INT; set @GameID=37; declare @BetSecBefore INT; set "
       "@BetSecBefore=30; declare @PlayCount INT; set @PlayCount=3; exec Game_BetCount_Write "
       "@UserID,@GameID,@BetSecBefore,@PlayCount"},
      {"gold write", [] { WriteMoneySync(1001, 37, -100, 5, 1, 3701, "Room A", "10.0.0.1"); },
       kMoneyHead + " exec Game_Money_WriteMoney" + kMoneyArgs + " ;select @Balance,@RetCode"},
      {"chip write", [] { WriteChipSync(1001, 37, -100, 5, 1, 3701, "Room A", "10.0.0.1"); },
       kMoneyHead + " exec Game_Chip_Write" + kMoneyArgs + " ;select @Balance,@RetCode"},
      {"gold write with the applied amount",
       [] { WriteMoneySyncWithModifyAmount(1001, 37, -100, 5, 1, 3701, "Room A", "10.0.0.1"); },
       kMoneyHead.substr(0, kMoneyHead.size() - 1) +
           "; declare @ModifyAmount BIGINT; set @ModifyAmount=0; exec Game_Money_WriteMoney_GetModifyAmount" +
           kMoneyArgs + ",@ModifyAmount OUTPUT ;select @Balance,@RetCode,@ModifyAmount"},
  };
  for (const auto& c : cases) {
    // Taken before the call, so the check below counts only what this case sent.
    std::size_t before = db.batches.size();
    c.run();
    // This has to be an ASSERT. If a case sent nothing, Last() would still hold the previous
    // case's batch, and the comparison would report a misleading difference.
    ASSERT_EQ(db.batches.size(), before + 1) << c.what;
    EXPECT_EQ(db.Last(), c.want) << c.what;
  }
}

// The database is fresh, so an empty list at the end proves that neither call reached it.
TEST(BatchText, CallsWithoutABatch) {
  ScriptedDb db;
  Trans_SetGameStatus(0, 37, 1, "baloot", false);  // user 0 is refused
  auto t = NewTransLogin();
  // With the default empty referrer, the source and content that come back are both empty.
  EXPECT_EQ(t.UTMInsert(), (std::pair<std::string, std::string>{}));  // no referrer, no call
  EXPECT_TRUE(db.batches.empty());
}

}  // namespace
}  // namespace baloot::transaction::test
