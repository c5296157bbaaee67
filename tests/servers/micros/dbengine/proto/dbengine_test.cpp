/*
 * Checks the row encoding in both directions, then the client calls Execute and ExecuteRs against
 * an in-process pool. A test first registers handlers under "dbengine", then calls; the string a
 * handler returns is the error, and its output argument carries the encoded reply. A failure shows
 * in two places: an empty result and the pool's count of removed clients.
 */
#include "servers/micros/dbengine/proto/dbengine.h"

#include <gtest/gtest.h>

#include <limits>

#include "devplatform/dbengine/localpool.h"

namespace baloot::micros::dbengine::proto {
namespace {

using devplatform::dbengine::LocalPool;

// The kind of a cell must survive as well as its value: 5000 has to come back signed and the
// largest uint64 unsigned. The second, empty row must not be dropped.
TEST(DbengineRecords, RowsKeepEveryValueKind) {
  ResponseRs in;
  in.Data = {
      {std::int64_t{5000}, std::int64_t{-3}, std::string("O'Neil"), Blob{'1', '2', '.', '5'}, 0.25, true,
       std::monostate{}, std::numeric_limits<std::uint64_t>::max(), Unsupported{}},
      {},
  };
  ResponseRs out;
  ASSERT_TRUE(DecodeResponseRs(EncodeResponseRs(in), out));
  EXPECT_EQ(out.Data, in.Data);
}

TEST(DbengineRecords, RefusesMalformedRows) {
  ResponseRs out;
  // The literals are split around "Data" because a hex escape takes in each hex digit that
  // follows, so "\xa4Data" would swallow the D and the a.
  EXPECT_FALSE(DecodeResponseRs("\x81\xa4" "Data" "\x01", out));       // not a list
  EXPECT_FALSE(DecodeResponseRs("\x81\xa4" "Data" "\x91\x81\x01\x02", out));  // a row that is a map
  EXPECT_FALSE(DecodeResponseRs("\xc1", out));
  EXPECT_TRUE(DecodeResponseRs("\x81\xa4" "Data" "\xc0", out));
  EXPECT_TRUE(out.Data.empty());
}

class DbengineClient : public ::testing::Test {
 protected:
  void SetUp() override { SetClientPool(&pool_); }
  void TearDown() override { SetClientPool(nullptr); }
  // Both methods share one handler that notes the batch name before it looks at `err`, so failed
  // calls are recorded too. With an error set, the reply is left unwritten.
  void serve(std::string jsonReply, ResponseRs rowsReply, std::string err = "") {
    auto answer = [this, err](const std::string& payload, std::string* reply, std::string encoded) {
      Request req;
      EXPECT_TRUE(common::DecodeRecord(payload, req));
      batches_.push_back(req.Name);
      if (!err.empty()) return err;
      *reply = std::move(encoded);
      return std::string();
    };
    std::string j = common::EncodeRecord(Response{std::move(jsonReply)});
    std::string r = EncodeResponseRs(rowsReply);
    pool_.Add("dbengine", {
                              {"Execute", [answer, j](const std::string& p, std::string* out,
                                                      const std::string&) { return answer(p, out, j); }},
                              {"ExecuteRs", [answer, r](const std::string& p, std::string* out,
                                                        const std::string&) { return answer(p, out, r); }},
                          });
  }
  LocalPool pool_;
  std::vector<std::string> batches_;
};

TEST_F(DbengineClient, SendsTheBatchAndReturnsTheReply) {
  serve("[{\"A\":1}]", ResponseRs{{{std::int64_t{7}, std::string("x")}}});
  EXPECT_EQ(Execute("exec P"), "[{\"A\":1}]");
  std::vector<Row> rows = ExecuteRs("exec Q");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{std::int64_t{7}, std::string("x")}));
  EXPECT_EQ(batches_, (std::vector<std::string>{"exec P", "exec Q"}));
  EXPECT_EQ(pool_.Removed(), 0);
}

TEST_F(DbengineClient, FailedCallGivesEmptyResultAndDropsTheClient) {
  serve("[]", ResponseRs{}, "sql error");
  EXPECT_EQ(Execute("exec P"), "");
  EXPECT_EQ(pool_.Removed(), 1);
  EXPECT_TRUE(ExecuteRs("exec P").empty());
  EXPECT_EQ(pool_.Removed(), 2);
}

TEST_F(DbengineClient, CellsOfOtherKindsAreMarkedNotAFailure) {
  // One row: 7, a map, an array, an ext value, "x".
  const std::string reply = "\x81\xa4" "Data" "\x91\x95\x07\x81\x01\x02\x91\x01\xd4\x05\x01\xa1x";
  // After the 7 come 81 01 02 (map), 91 01 (array) and d4 05 01 (ext); the decoder must step over
  // each by its full length to find "x".
  pool_.Add("dbengine", {{"ExecuteRs", [reply](const std::string&, std::string* out, const std::string&) {
                            *out = reply;
                            return std::string();
                          }}});
  std::vector<Row> rows = ExecuteRs("exec P");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{std::int64_t{7}, Unsupported{}, Unsupported{}, Unsupported{}, std::string("x")}));
  EXPECT_EQ(pool_.Removed(), 0);
}

TEST_F(DbengineClient, UndecodableReplyIsAFailure) {
  pool_.Add("dbengine", {{"ExecuteRs", [](const std::string&, std::string* out, const std::string&) {
                            *out = "\x81\xa4" "Data" "\x01";
                            // The handler reports success, so the removed client below can come
                            // only from the failed decoding.
                            return std::string();
                          }}});
  EXPECT_TRUE(ExecuteRs("exec P").empty());
  EXPECT_EQ(pool_.Removed(), 1);
}

}  // namespace
}  // namespace baloot::micros::dbengine::proto
