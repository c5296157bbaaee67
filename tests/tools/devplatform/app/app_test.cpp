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
#include "support.h"

namespace baloot {
namespace {

namespace Utils = insecureframe::gate::Utils;

const std::string kKey = "dev-key-under-test-0123456789";

// The child with its standard output on a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& key) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::setenv("DEVPLATFORM_WALLET_KEY", key.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Output up to and including the line that starts with `prefix`; all of
  // it when the child ends first.
  std::string ReadUntil(const std::string& prefix) {
    char c;
    while (::read(out_, &c, 1) == 1) {
      text_ += c;
      if (c != '\n') continue;
      auto start = text_.rfind('\n', text_.size() - 2);
      start = start == std::string::npos ? 0 : start + 1;
      if (text_.compare(start, prefix.size(), prefix) == 0) break;
    }
    return text_;
  }

  // The exit status after SIGTERM.
  int Terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string text_;
};

TEST(DevPlatform, ServesTheRegistryTheServicesAndTheWalletUntilSigterm) {
  testsupport::TempDir dir;
  const int consulPort = testsupport::FreePort();
  const int rpcPort = testsupport::FreePort();
  const int walletPort = testsupport::FreePort();
  Child child({DEVPLATFORM_BIN, "--consul-port", std::to_string(consulPort), "--rpc-port", std::to_string(rpcPort),
               "--wallet-port", std::to_string(walletPort), "--db", dir / "dev.db"},
              kKey);
  const std::string out = child.ReadUntil("wallet");
  const std::string rpc = "tcp@127.0.0.1:" + std::to_string(rpcPort);
  for (const std::string& line :
       {"consul           http://127.0.0.1:" + std::to_string(consulPort) + "\n",
        "dbengine         " + rpc + " (database " + (dir / "dev.db") + ")\n", "platformconfig   " + rpc + "\n",
        "privateroom      " + rpc + "\n",
        "wallet           http://127.0.0.1:" + std::to_string(walletPort) + "/ (signing key: DEVPLATFORM_WALLET_KEY)\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
  }
  EXPECT_EQ(out.find(kKey), std::string::npos);

  const std::string consulAddr = "127.0.0.1:" + std::to_string(consulPort);
  auto listed = micros::common::consul::List(consulAddr, "zelkor/dbengine/");
  ASSERT_TRUE(listed.ok) << listed.err;
  ASSERT_EQ(listed.pairs.size(), 1u);
  EXPECT_EQ(listed.pairs[0].key, "zelkor/dbengine/" + rpc);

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
  ASSERT_TRUE(Utils::SetWalletSettings({"http://127.0.0.1:" + std::to_string(walletPort) + "/", "another-key"}));
  EXPECT_EQ(Utils::PostData(Utils::Marshal(Utils::WalletReq{1, {{10, Utils::WalletType_Add, 5001}}})),
            Utils::WalletCode_Failed);

  int status = child.Terminate();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DevPlatform, RefusesUnknownOptions) {
  Child child({DEVPLATFORM_BIN, "--nonsense", "1"}, kKey);
  EXPECT_EQ(child.ReadUntil("consul"), "");  // it serves nothing
  int status = child.Terminate();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace baloot
