// The devplatform process itself: started on free ports, its endpoints are
// used as the server would use them, and it ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "servers/insecureframe/gate/Utils/utils.h"
#include "servers/micros/common/consul.h"
#include "servers/micros/common/settings.h"
#include "servers/micros/platformconfig/proto/platformconfig.h"
#include "servers/transaction/checkuserpassword.h"
#include "process.h"
#include "support.h"

namespace baloot {
namespace {

namespace Utils = insecureframe::gate::Utils;

// The child gets this key through its environment, and the test signs its own wallet requests with
// it.
const std::string kKey = "dev-key-under-test-0123456789";

TEST(DevPlatform, ServesTheRegistryTheServicesAndTheWalletUntilSigterm) {
  testsupport::TempDir dir;
  const int consulPort = testsupport::FreePort();
  const int rpcPort = testsupport::FreePort();
  const int walletPort = testsupport::FreePort();
  testsupport::Process child({DEVPLATFORM_BIN, "--consul-port", std::to_string(consulPort), "--rpc-port",
                              std::to_string(rpcPort), "--wallet-port", std::to_string(walletPort), "--privateroom-port",
                              std::to_string(testsupport::FreePort()), "--db",
                              dir / "dev.db"},
                             "", {{"DEVPLATFORM_WALLET_KEY", kKey}});
  ASSERT_TRUE(child.WaitStdout("wallet"));
  const std::string out = child.Stdout();
  const std::string rpc = "tcp@127.0.0.1:" + std::to_string(rpcPort);
  for (const std::string& line :
       {"consul           http://127.0.0.1:" + std::to_string(consulPort) + "\n",
        "dbengine         " + rpc + " (database " + (dir / "dev.db") + ")\n", "platformconfig   " + rpc + "\n",
        "privateroom      " + rpc + "\n",
        "wallet           http://127.0.0.1:" + std::to_string(walletPort) + "/ (signing key: DEVPLATFORM_WALLET_KEY)\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
  }
  // The wallet line names the environment variable; the value itself must not appear in the
  // output.
  EXPECT_EQ(out.find(kKey), std::string::npos);

  const std::string consulAddr = "127.0.0.1:" + std::to_string(consulPort);
  auto listed = micros::common::consul::List(consulAddr, "zelkor/dbengine/");
  ASSERT_TRUE(listed.ok) << listed.err;
  // An ASSERT, because the next line reads the first entry and an empty list has none.
  ASSERT_EQ(listed.pairs.size(), 1u);
  EXPECT_EQ(listed.pairs[0].key, "zelkor/dbengine/" + rpc);

  // Set before the login and config calls below, so that they look up their services in the
  // child's registry.
  micros::common::SetRegistryAddress(consulAddr);
  micros::common::SetRpcCallTimeoutSec(10);
  auto login = transaction::NewCheckUserPassword();
  login.IN.UserID = 1001;
  login.IN.Password = "demo";
  login.DoAction();
  EXPECT_TRUE(login.State);
  EXPECT_EQ(login.Out.RetCode, 1);
  micros::platformconfig::proto::SetConfig("k", "v");
  EXPECT_EQ(micros::platformconfig::proto::GetConfig("k"), "v");

  // Signed with the key from the environment, a wallet operation is accepted.
  ASSERT_TRUE(Utils::SetWalletSettings({"http://127.0.0.1:" + std::to_string(walletPort) + "/", kKey}));
  EXPECT_EQ(Utils::GetUserInfoData(5001).code, 200);
  EXPECT_EQ(Utils::PostData(Utils::Marshal(Utils::WalletReq{1, {{10, Utils::WalletType_Add, 5001}}})),
            Utils::WalletCode_Success);
  // Address and request stay as they were and only the key differs. After the success above, a
  // failure here can be put down to the signature.
  ASSERT_TRUE(Utils::SetWalletSettings({"http://127.0.0.1:" + std::to_string(walletPort) + "/", "another-key"}));
  EXPECT_EQ(Utils::PostData(Utils::Marshal(Utils::WalletReq{1, {{10, Utils::WalletType_Add, 5001}}})),
            Utils::WalletCode_Failed);

  auto status = child.Terminate();
  ASSERT_TRUE(status);
  // A process killed by SIGTERM itself would fail this check: the child has to catch the signal
  // and exit on its own. The exit code on the next line has a meaning only in that case.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(DevPlatform, RefusesUnknownOptions) {
  // The key is supplied here too, so that the refusal comes from the unknown option and not from a
  // missing key.
  testsupport::Process child({DEVPLATFORM_BIN, "--nonsense", "1"}, "", {{"DEVPLATFORM_WALLET_KEY", kKey}});
  // Waits without sending a signal, since the child has to end by itself. Its output is read after
  // that, when no more can follow.
  auto status = child.Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(child.Stdout(), "");  // it serves nothing
  EXPECT_TRUE(WIFEXITED(*status));
  // Status 2 tells the refusal apart from the 0 of an orderly end after SIGTERM.
  EXPECT_EQ(WEXITSTATUS(*status), 2);
}

}  // namespace
}  // namespace baloot
