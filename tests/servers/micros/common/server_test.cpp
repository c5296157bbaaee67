// What one peer's connection can make our RPC service hold: no buffer from an
// announced length, no frame left open past the read deadline, no connection
// from a peer the service does not admit, no pile of answers never read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servers/micros/common/codec.h"
#include "servers/micros/common/server.h"
#include "servers/micros/common/settings.h"
#include "logcapture.h"
#include "support.h"
#include "wait.h"

namespace baloot::micros::common {
namespace {

using namespace std::chrono_literals;

// A frame's bytes as the head announces them, fed to a buffer in pieces: the
// room it offers follows the bytes that came, not the length announced.
TEST(FrameBufferRoom, GrowsWithTheBytesThatCameNotWithTheAnnouncedLength) {
  Message big;
  big.servicePath = "svc";
  big.serviceMethod = "Echo";
  big.payload.assign(6u << 20, 'x');
  const std::string frame = EncodeMessage(big);

  FrameBuffer buf;
  std::size_t fed = 0;
  Message got;
  std::string err;
  int r = 0;
  while (fed < frame.size()) {
    auto [p, n] = buf.Prepare();
    // Held in all: what came plus the room offered for the next read.
    EXPECT_LE(buf.Buffered() + n, 2 * buf.Buffered() + (256u << 10)) << "after " << fed << " bytes";
    const std::size_t take = std::min({n, frame.size() - fed, std::size_t{48} << 10});
    std::copy_n(frame.data() + fed, take, p);
    buf.Commit(take);
    fed += take;
    ASSERT_GE(r = buf.Next(got, err), 0) << err;
    if (fed < frame.size()) {
      EXPECT_EQ(r, 0);
    }
  }
  ASSERT_EQ(r, 1);
  EXPECT_EQ(got.payload, big.payload);
  EXPECT_EQ(buf.Buffered(), 0u);
}

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the server ends the connection: true when it did (end of
// stream or reset), false when the read timed out first.
bool EndsByServer(int fd, std::string* got = nullptr) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (got) got->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    return n == 0 || errno == ECONNRESET;
  }
}

std::string Request(std::uint64_t seq, const std::string& payload) {
  Message m;
  m.seq = seq;
  m.servicePath = "svc";
  m.serviceMethod = "Echo";
  m.payload = payload;
  return EncodeMessage(m);
}

class RpcServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->AddService("svc", {{"Echo", [this](const std::string& payload, std::string* reply, const std::string&) {
                                  ++calls_;
                                  if (reply) *reply = payload;
                                  return std::string();
                                }}});
  }
  void serve() {
    std::string err;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, err)) << err;
    server_->Serve();
  }
  void TearDown() override {
    server_->Stop();
    server_->Join();
    SetRpcReadDeadline(30s);
    SetRpcMaxPendingAnswers(1000);
  }
  // Waits (bounded) for a line holding `text`.
  bool logged(const std::string& text) {
    for (int i = 0; i < 500 && !logs_.Has(text); ++i) std::this_thread::sleep_for(10ms);
    return logs_.Has(text);
  }

  testsupport::LogCapture logs_;
  std::shared_ptr<RpcServer> server_ = RpcServer::Create();
  std::atomic<int> calls_{0};
};

TEST_F(RpcServerLimits, AFrameNotCompleteWithinTheReadDeadlineClosesItsConnection) {
  SetRpcReadDeadline(300ms);
  serve();
  // The whole frame in two pieces well within the deadline is answered.
  const std::string frame = Request(1, "ping");
  int fd = testsupport::DialLoopback(server_->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, frame.substr(0, 10)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(SendAll(fd, frame.substr(10)));
  Message m = [&] {
    FrameBuffer in;
    Message out;
    std::string err;
    while (true) {
      auto [p, n] = in.Prepare();
      ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return out;
      in.Commit(static_cast<std::size_t>(got));
      if (in.Next(out, err) != 0) return out;
    }
  }();
  EXPECT_EQ(m.payload, "ping");

  // A head announcing 16 MiB, then silence: cut at the deadline.
  std::string head = frame.substr(0, kHeadSize);
  head[12] = 0x00;
  head[13] = static_cast<char>(0xff);
  head[14] = static_cast<char>(0xff);
  head[15] = static_cast<char>(0xf0);
  ASSERT_TRUE(SendAll(fd, head + "abc"));
  EXPECT_TRUE(EndsByServer(fd));
  EXPECT_TRUE(logged("did not complete a frame within"));
  ::close(fd);

  // So is a head cut short.
  fd = testsupport::DialLoopback(server_->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, frame.substr(0, 5)));
  EXPECT_TRUE(EndsByServer(fd));
  ::close(fd);
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(RpcServerLimits, APeerTheServiceDoesNotAdmitIsRefusedBeforeAnythingIsRead) {
  std::mutex mu;
  std::vector<std::string> asked;
  std::atomic<bool> allow{false};
  server_->SetAdmission([&](const std::string& peer) {
    std::lock_guard<std::mutex> l(mu);
    asked.push_back(peer);
    return allow.load();
  });
  serve();
  int fd = testsupport::DialLoopback(server_->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, Request(1, "ping")));
  std::string got;
  EXPECT_TRUE(EndsByServer(fd, &got));
  EXPECT_EQ(got, "");
  ::close(fd);
  EXPECT_EQ(calls_.load(), 0);
  {
    std::lock_guard<std::mutex> l(mu);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("127.0.0.1:", 0), 0u) << asked[0];
  }
  EXPECT_TRUE(logged("rpc server: connection from 127.0.0.1:"));

  allow = true;
  fd = testsupport::DialLoopback(server_->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, Request(2, "ping")));
  char c = 0;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 1);  // answered
  ::close(fd);
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(RpcServerLimits, APeerThatSendsAndNeverReadsIsClosedPastTheBound) {
  SetRpcMaxPendingAnswers(20);
  serve();
  // Large answers fill the socket buffers quickly; the rest wait in the
  // server until the bound closes the connection.
  int fd = testsupport::DialLoopback(server_->Port(), 4096);
  ASSERT_GE(fd, 0);
  const std::string payload(64u << 10, 'y');
  int sent = 0;
  for (; sent < 400; ++sent) {
    if (!SendAll(fd, Request(static_cast<std::uint64_t>(sent + 1), payload))) break;
  }
  EXPECT_TRUE(logged("requests unanswered or unread; connection closed"));
  EXPECT_TRUE(EndsByServer(fd));
  ::close(fd);
  EXPECT_LT(calls_.load(), 400);
}

// A handler still running when the server stops uses the service's world
// (here the fixture): the stop closes at once, and the join returns only
// once the handler has finished.
TEST_F(RpcServerLimits, TheJoinWaitsForTheHandlersUnderWay) {
  testsupport::Door door;
  server_->AddService("slow", {{"Hold", [&](const std::string&, std::string* reply, const std::string&) {
                                  door.Wait();
                                  ++calls_;
                                  if (reply) *reply = "late";
                                  return std::string();
                                }}});
  serve();
  int fd = testsupport::DialLoopback(server_->Port());
  ASSERT_GE(fd, 0);
  Message m;
  m.seq = 1;
  m.servicePath = "slow";
  m.serviceMethod = "Hold";
  ASSERT_TRUE(SendAll(fd, EncodeMessage(m)));
  ASSERT_TRUE(door.Arrived());

  server_->Stop();
  EXPECT_TRUE(EndsByServer(fd));
  auto joined = std::async(std::launch::async, [&] { server_->Join(); });
  EXPECT_TRUE(testsupport::StaysFalse(
      [&] { return joined.wait_for(0s) == std::future_status::ready; }));
  door.Open();
  joined.get();
  EXPECT_EQ(calls_.load(), 1);
  ::close(fd);
}

}  // namespace
}  // namespace baloot::micros::common
