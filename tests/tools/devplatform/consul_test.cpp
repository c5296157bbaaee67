#include "devplatform/consul/consul.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "servers/micros/common/consul.h"
#include "support.h"

namespace baloot::devplatform {
namespace {

namespace mc = micros::common::consul;
using namespace std::chrono_literals;

using testsupport::Eventually;

class ConsulStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(consul.Start()); }
  ConsulStandIn consul;
  std::string err;
};

TEST_F(ConsulStandInTest, KeysAreWrittenReadAndListed) {
  ASSERT_TRUE(mc::KvPut(consul.address(), "zelkor/db", "db", "", err)) << err;
  ASSERT_TRUE(mc::KvPut(consul.address(), "zelkor/db/tcp@10.0.0.1:6001", "a=1", "", err)) << err;
  // This key shares the text "zelkor/db" but not "zelkor/db/", so the listing below must leave it
  // out. The explicit length 2 keeps the bytes after the leading NUL, where a plain C string would
  // end.
  ASSERT_TRUE(mc::KvPut(consul.address(), "zelkor/dbx/tcp@10.0.0.2:6001", std::string("\0\xff", 2), "", err)) << err;

  auto got = mc::KvGet(consul.address(), "zelkor/dbx/tcp@10.0.0.2:6001", err);
  ASSERT_TRUE(got.has_value()) << err;
  EXPECT_EQ(got->value, std::string("\0\xff", 2));
  EXPECT_FALSE(mc::KvGet(consul.address(), "zelkor/none", err).has_value());
  // An absent key gives no value and an empty error, which tells it apart from a failed request.
  EXPECT_EQ(err, "");

  auto list = mc::List(consul.address(), "zelkor/db/");
  ASSERT_TRUE(list.ok) << list.err;
  ASSERT_EQ(list.pairs.size(), 1u);
  EXPECT_EQ(list.pairs[0].key, "zelkor/db/tcp@10.0.0.1:6001");
  EXPECT_EQ(list.pairs[0].value, "a=1");
  EXPECT_GT(list.index, 0u);
  auto empty = mc::List(consul.address(), "zelkor/nothing/");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.pairs.empty());
}

TEST_F(ConsulStandInTest, BlockingQueryReturnsOnChange) {
  auto first = mc::List(consul.address(), "zelkor/svc/");
  ASSERT_TRUE(first.ok);
  std::promise<mc::ListResult> p;
  auto f = p.get_future();
  // The callback holds p by reference, so the test has to wait on f before p leaves scope. The
  // order of the query and the Put doesn't matter: either way the index ends up past first.index,
  // which releases the query.
  mc::ListAsync(consul.address(), "zelkor/svc/", first.index, 60s, [&p](mc::ListResult r) { p.set_value(std::move(r)); });
  consul.Put("zelkor/svc/tcp@127.0.0.1:1", "");
  auto r = f.get();
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_GT(r.index, first.index);
  ASSERT_EQ(r.pairs.size(), 1u);
  EXPECT_EQ(r.pairs[0].key, "zelkor/svc/tcp@127.0.0.1:1");
}

TEST_F(ConsulStandInTest, BlockingQueryWithoutChangeEndsAfterItsWait) {
  auto first = mc::List(consul.address(), "zelkor/");
  std::promise<mc::ListResult> p;
  auto f = p.get_future();
  mc::ListAsync(consul.address(), "zelkor/", first.index, 50ms, [&p](mc::ListResult r) { p.set_value(std::move(r)); });
  auto r = f.get();
  ASSERT_TRUE(r.ok) << r.err;
  // A wait that runs out is a normal answer: ok is true and the index stays where it was.
  EXPECT_EQ(r.index, first.index);
}

TEST_F(ConsulStandInTest, ExpiredSessionDeletesItsEntries) {
  // Long enough to outlast the checks of the entry while the session holds it.
  std::string s = mc::SessionCreate(consul.address(), 500ms, err);
  ASSERT_NE(s, "") << err;
  ASSERT_TRUE(mc::KvPut(consul.address(), "zelkor/x/tcp@1.2.3.4:5", "", s, err)) << err;
  // Written without a session, so this neighbour must survive the expiry that removes the entry
  // above.
  consul.Put("zelkor/x", "x");
  EXPECT_EQ(consul.SessionOf("zelkor/x/tcp@1.2.3.4:5"), s);
  EXPECT_TRUE(Eventually([&] { return !consul.Get("zelkor/x/tcp@1.2.3.4:5").has_value(); }));
  EXPECT_TRUE(consul.Get("zelkor/x").has_value());
  // Once expired, the session can be neither renewed nor used to write the key again.
  EXPECT_FALSE(mc::SessionRenew(consul.address(), s));
  EXPECT_FALSE(mc::KvPut(consul.address(), "zelkor/x/tcp@1.2.3.4:5", "", s, err));
}

TEST_F(ConsulStandInTest, EntryHeldByAnotherSessionIsNotTaken) {
  std::string a = mc::SessionCreate(consul.address(), 60s, err);
  std::string b = mc::SessionCreate(consul.address(), 60s, err);
  ASSERT_TRUE(mc::KvPut(consul.address(), "k", "1", a, err)) << err;
  // The key belongs to session a, so b's write is refused, while a may still overwrite its own
  // entry: "1" becomes "3", never "2".
  EXPECT_FALSE(mc::KvPut(consul.address(), "k", "2", b, err));
  EXPECT_TRUE(mc::SessionRenew(consul.address(), a));
  ASSERT_TRUE(mc::KvPut(consul.address(), "k", "3", a, err)) << err;
  EXPECT_EQ(consul.Get("k"), std::optional<std::string>("3"));
}

TEST_F(ConsulStandInTest, AgentRegistrationIsKept) {
  std::string body = R"({"ID":"svc_1.2.3.4_6001","Name":"svc","Address":"1.2.3.4","Port":6001})";
  ASSERT_TRUE(mc::AgentRegister(consul.address(), body, err)) << err;
  auto got = nlohmann::json::parse(consul.AgentService("svc_1.2.3.4_6001"));
  EXPECT_EQ(got["Port"], 6001);
  EXPECT_FALSE(mc::AgentRegister(consul.address(), "not json", err));
}

TEST(ConsulClient, Base64RoundTripAndRefusal) {
  // Lengths 0 to 4 cover each padding case: one byte needs two pad characters, two need one, three
  // need none.
  for (std::string s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\x01\xfe\xff", 4)}) {
    EXPECT_EQ(mc::Base64Decode(mc::Base64Encode(s)), std::optional<std::string>(s));
  }
  EXPECT_EQ(mc::Base64Encode("rpcx_path"), "cnBjeF9wYXRo");
  EXPECT_FALSE(mc::Base64Decode("cnB*").has_value());
  // Three characters are not a whole group of four, so the text is refused even though each
  // character is valid.
  EXPECT_FALSE(mc::Base64Decode("cnB").has_value());
}

}  // namespace
}  // namespace baloot::devplatform
