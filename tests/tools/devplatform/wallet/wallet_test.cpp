#include "devplatform/wallet/wallet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "servers/insecureframe/gate/Utils/utils.h"

namespace baloot::devplatform::wallet {
namespace {

namespace Utils = insecureframe::gate::Utils;

const std::string kKey = "stand-in-key-0123456789ABCDE";

// Status 0 with an empty body means that no usable answer arrived, for example because the
// connection failed.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One request over a fresh connection, written by hand so that a test can
// send any header it likes.
HttpAnswer send(int port, const std::string& method, const std::string& target, const std::string& body,
                const std::map<std::string, std::string>& headers) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};  // a hung stand-in fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  HttpAnswer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return answer;
  }
  // Connection: close makes the server end the connection after its answer, which is how the read
  // loop below knows it has everything.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // send may take just part of the text, so the loop goes on from what was accepted. MSG_NOSIGNAL
  // turns a connection closed by the server into an error return instead of a signal that would
  // kill the test.
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[4096];
  // Ends at 0 when the server closes, or at -1 on an error or the receive timeout; whatever
  // arrived until then is still parsed.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // In "HTTP/1.1 200 OK" the code takes the three characters from offset 9, hence the need for
  // more than 12 characters.
  if (raw.size() > 12) answer.status = std::stoi(raw.substr(9, 3));
  auto end = raw.find("\r\n\r\n");
  if (end != std::string::npos) answer.body = raw.substr(end + 4);
  return answer;
}

class WalletStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wallet.Start()); }

  // The wallet's code for an operation, signed with `key` at time `t`.
  std::int64_t operate(const std::string& body, const std::string& key = kKey, const std::string& t = "1700000000000") {
    HttpAnswer a =
        send(wallet.port(), "POST", "/api/inner/operatingWallet", body,
             {{"Content-Type", "application/json; charset=UTF-8"}, {"SN", Utils::Sign(body, key, t)}, {"t", t}});
    // Refusals also come with status 200; the verdict is the code in the body. -1 stands for a
    // body that can't be decoded.
    EXPECT_EQ(a.status, 200);
    auto rsp = Utils::DecodeUserInfoRsp(a.body);
    return rsp ? rsp->code : -1;
  }

  WalletStandIn wallet{kKey};
};

// A request with a single change for game type 1. Type 1 adds gold and type 2 deducts it; the
// amount itself is not negative.
std::string change(std::int64_t gold, std::int64_t type, std::int64_t uid) {
  return Utils::Marshal(Utils::WalletReq{1, {{gold, type, uid}}});
}

TEST_F(WalletStandInTest, SignedOperationsMoveGoldAndBadOnesMoveNothing) {
  struct Case {
    const char* what;
    std::string body;
    std::string key;
    std::int64_t code;
    std::int64_t gold5001;  // afterwards
    std::int64_t gold5002;
  };
  // The rows share one wallet and build on each other, so their order matters. User 5001 goes from
  // 100000 to 99700 and then to 101000; user 5002 is emptied by "whole balance". In the last row
  // 5001 could pay its 1000, but 5002 has 0 left and can't pay 1, so neither balance moves.
  const Case cases[] = {
      {"deduct", change(300, 2, 5001), kKey, Code_Success, 99700, 50000},
      {"add", change(1300, 1, 5001), kKey, Code_Success, 101000, 50000},
      {"wrong key", change(1000, 2, 5001), "stand-in-key-0123456789ABCDF", Code_SignError, 101000, 50000},
      {"beyond the balance", change(50001, 2, 5002), kKey, Code_NotEnoughGold, 101000, 50000},
      {"whole balance", change(50000, 2, 5002), kKey, Code_Success, 101000, 0},
      {"unknown user", change(1, 1, 6000), kKey, Code_NoUser, 101000, 0},
      {"unknown type", change(1, 3, 5001), kKey, Code_BadRequest, 101000, 0},
      {"negative amount", change(-5, 1, 5001), kKey, Code_BadRequest, 101000, 0},
      {"not JSON", "gold please", kKey, Code_BadRequest, 101000, 0},
      {"no change", R"({"gameType":1,"userWallets":[]})", kKey, Code_BadRequest, 101000, 0},
      {"one change refused, none made", Utils::Marshal(Utils::WalletReq{1, {{1000, 2, 5001}, {1, 2, 5002}}}), kKey,
       Code_NotEnoughGold, 101000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(operate(c.body, c.key), c.code);
    EXPECT_EQ(wallet.Balance(5001), c.gold5001);
    EXPECT_EQ(wallet.Balance(5002), c.gold5002);
  }
}

TEST_F(WalletStandInTest, SignatureMustCoverTheTimeHeaderSent) {
  const std::string body = change(10, 2, 5001);
  auto code = [&](const std::map<std::string, std::string>& headers) {
    auto rsp = Utils::DecodeUserInfoRsp(send(wallet.port(), "POST", "/api/inner/operatingWallet", body, headers).body);
    return rsp ? rsp->code : -1;
  };
  const std::string sn = Utils::Sign(body, kKey, "1700000000000");
  // One millisecond off the signed time is enough for a refusal.
  EXPECT_EQ(code({{"sn", sn}, {"t", "1700000000001"}}), Code_SignError);
  EXPECT_EQ(code({{"sn", sn}}), Code_SignError);
  EXPECT_EQ(code({{"t", "1700000000000"}}), Code_SignError);
  // An empty time is refused even though the signature was correctly computed over it.
  EXPECT_EQ(code({{"sn", Utils::Sign(body, kKey, "")}, {"t", ""}}), Code_SignError);
  EXPECT_EQ(wallet.Balance(5001), 100000);
  // The same signature passes with its own time, so the refusals above were due to the headers.
  // The lower-case name works as well as the "SN" used by operate.
  EXPECT_EQ(code({{"sn", sn}, {"t", "1700000000000"}}), Code_Success);
  EXPECT_EQ(wallet.Balance(5001), 99990);
}

TEST_F(WalletStandInTest, LookupAnswersFromItsUsers) {
  wallet.AddUser({7001, 17001, "added", "face.png", 1, 42});
  // Sent without signature headers, which a lookup doesn't need. The unknown id 8888 is left out
  // of the answer, and the others come in the order asked.
  HttpAnswer a = send(wallet.port(), "POST", "/api/inner/listUserBasic", R"({"uidSet":[7001,5001,8888]})", {});
  EXPECT_EQ(a.status, 200);
  auto rsp = Utils::DecodeUserInfoRsp(a.body);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->code, Code_Success);
  ASSERT_EQ(rsp->data.size(), 2u);
  EXPECT_EQ(rsp->data[0].userId, 7001);
  EXPECT_EQ(rsp->data[0].avatar, "face.png");
  EXPECT_EQ(rsp->data[0].goldCoins, 42);
  EXPECT_EQ(rsp->data[1].userId, 5001);

  auto bad = Utils::DecodeUserInfoRsp(send(wallet.port(), "POST", "/api/inner/listUserBasic", "[", {}).body);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code, Code_BadRequest);
  // Routing mistakes are told by HTTP status: 404 for an unknown path, 405 for a known path with
  // the wrong method.
  EXPECT_EQ(send(wallet.port(), "POST", "/api/other", "{}", {}).status, 404);
  EXPECT_EQ(send(wallet.port(), "GET", "/api/inner/listUserBasic", "", {}).status, 405);
}

TEST_F(WalletStandInTest, RecordsRequestsAsReceivedAndCanBeScripted) {
  send(wallet.port(), "POST", "/api/inner/listUserBasic", R"({"uidSet":[5001]})", {{"X-Probe", "One"}});
  auto got = wallet.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/inner/listUserBasic");
  EXPECT_EQ(got[0].body, R"({"uidSet":[5001]})");
  // Header names are stored in lower case, while values keep their case.
  EXPECT_EQ(got[0].headers.at("x-probe"), "One");

  wallet.SetRawReply("scripted");
  // A scripted reply replaces the handling altogether: this unsigned deduction gets the text back
  // and moves no gold.
  EXPECT_EQ(send(wallet.port(), "POST", "/api/inner/operatingWallet", change(5, 2, 5001), {}).body, "scripted");
  EXPECT_EQ(wallet.Balance(5001), 100000);
  // nullopt brings normal handling back, and the next deduction of 5 counts.
  wallet.SetRawReply(std::nullopt);
  EXPECT_EQ(operate(change(5, 2, 5001)), Code_Success);
  EXPECT_EQ(wallet.Balance(5001), 99995);
}

}  // namespace
}  // namespace baloot::devplatform::wallet
