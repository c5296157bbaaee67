/*
 * Checks the RPC frame codec against frames written out byte by byte, so a changed layout shows
 * even when encoder and decoder still agree with each other. A 16-byte head (magic, flags,
 * sequence, body length) is followed by path, method, metadata and payload, each behind a
 * big-endian 32-bit length. The tests share one sample request and derive replies, errors and
 * damaged frames from it.
 */
#include "servers/micros/common/codec.h"

#include <gtest/gtest.h>

#include <string>

namespace baloot::micros::common {
namespace {

// Takes ints so that values from 0x80 up need no cast at the call, and appends one by one so that
// a zero byte does not end the string.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

Message Request() {
  Message m;
  m.seq = 0x0102030405060708ull;
  m.servicePath = "db";
  m.serviceMethod = "Exec";
  m.payload = Bytes({0x80});  // empty MessagePack map
  return m;
}

TEST(Codec, RequestFrameIsByteExact) {
  // The body length 23 is (4+2) + (4+4) + 4 + (4+1): an empty metadata block still costs its four
  // length bytes.
  std::string want = Bytes({0x08, 0x00, 0x00, 0x30, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 23,  // head
                            0, 0, 0, 2, 'd', 'b',                                        // path
                            0, 0, 0, 4, 'E', 'x', 'e', 'c',                              // method
                            0, 0, 0, 0,                                                  // metadata
                            0, 0, 0, 1, 0x80});                                          // payload
  EXPECT_EQ(EncodeMessage(Request()), want);
}

TEST(Codec, ReplyFrameRepeatsSequencePathAndMethod) {
  Message r = MakeReply(Request());
  r.payload = Bytes({0x81, 0xa1, 'A', 0x01});
  // The head differs from the request's in the reply bit 0x80 and in the length, 26 = 6 + 8 + 4 +
  // 8.
  std::string want = Bytes({0x08, 0x00, 0x80, 0x30, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 26,
                            0, 0, 0, 2, 'd', 'b', 0, 0, 0, 4, 'E', 'x', 'e', 'c', 0, 0, 0, 0,
                            0, 0, 0, 4, 0x81, 0xa1, 'A', 0x01});
  EXPECT_EQ(EncodeMessage(r), want);
}

TEST(Codec, ErrorReplyCarriesStatusAndReservedKey) {
  Message req = Request();
  req.seq = 9;
  Message r = MakeErrorReply(req, "boom");
  std::string key = "__rpcx_error__";
  // Flag byte 0x81 is reply plus error. The text travels as metadata beside an empty payload: that
  // block holds 4 + 14 + 4 + 4 = 26 bytes, the body 6 + 8 + 30 + 4 = 48.
  std::string want = Bytes({0x08, 0x00, 0x81, 0x30, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 48,
                            0, 0, 0, 2, 'd', 'b', 0, 0, 0, 4, 'E', 'x', 'e', 'c', 0, 0, 0, 26, 0, 0, 0, 14}) +
                     key + Bytes({0, 0, 0, 4, 'b', 'o', 'o', 'm', 0, 0, 0, 0});
  std::string got = EncodeMessage(r);
  EXPECT_EQ(got, want);

  Message back;
  std::string err;
  ASSERT_TRUE(DecodeMessage(got, back, err)) << err;
  EXPECT_TRUE(back.isReply);
  EXPECT_TRUE(back.isError);
  EXPECT_EQ(back.seq, 9u);
  EXPECT_EQ(ErrorText(back), "boom");
}

TEST(Codec, HeartbeatAndItsAnswer) {
  Message hb;
  hb.heartbeat = true;
  hb.seq = 1;
  std::string want = Bytes({0x08, 0x00, 0x40, 0x30, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(EncodeMessage(hb), want);
  std::string answer = EncodeMessage(MakeReply(hb));
  // Heartbeat bit 0x40 plus reply bit 0x80; the sequence stays, so the sender can match the
  // answer.
  want[2] = static_cast<char>(0xc0);
  EXPECT_EQ(answer, want);
}

TEST(Codec, RoundTripKeepsEveryField) {
  Message m = Request();
  m.metadata = {{"a", "1"}, {"", ""}, {"k", std::string(3, '\0')}};
  m.oneway = true;
  Message back;
  std::string err;
  ASSERT_TRUE(DecodeMessage(EncodeMessage(m), back, err)) << err;
  EXPECT_EQ(back.seq, m.seq);
  EXPECT_TRUE(back.oneway);
  EXPECT_FALSE(back.isReply);
  EXPECT_EQ(back.serialize, SerializeType::MsgPack);
  EXPECT_EQ(back.servicePath, "db");
  EXPECT_EQ(back.serviceMethod, "Exec");
  EXPECT_EQ(back.metadata, m.metadata);
  EXPECT_EQ(back.payload, m.payload);
}

TEST(Codec, MalformedFramesAreRefused) {
  const std::string good = EncodeMessage(Request());
  struct Case {
    const char* name;
    std::string frame;
    std::string err;  // empty: any error text
  };
  std::string badMagic = good;
  badMagic[0] = 0x09;
  std::string tooLong = good;
  tooLong[12] = 0x01;
  tooLong[13] = 0x00;
  tooLong[14] = 0x00;
  tooLong[15] = 0x01;  // 16 MiB + 1
  std::string shortBody = good.substr(0, good.size() - 1);
  std::string pathOverruns = good;
  // The path now claims 127 bytes inside a body of 23.
  pathOverruns[19] = 0x7f;
  std::string trailing = good + "x";
  // Raises the body length from 23 to 24 to cover the added byte, so the refusal has to come from
  // what is left after the payload.
  trailing[15] = static_cast<char>(trailing[15] + 1);
  std::string badMeta = EncodeMessage([] {
    Message m = Request();
    // With this pair the metadata block takes 10 bytes, and its key length sits at offsets 34 to
    // 37.
    m.metadata = {{"a", "b"}};
    return m;
  }());
  badMeta[37] = 0x09;  // metadata key length now runs past its block
  const Case cases[] = {
      {"wrong magic", badMagic, "wrong magic number: 9"},
      {"over 16 MiB", tooLong, ""},
      {"short body", shortBody, ""},
      {"path longer than body", pathOverruns, ""},
      {"bytes after payload", trailing, ""},
      {"metadata pair overruns", badMeta, ""},
  };
  for (const auto& c : cases) {
    Message m;
    std::string err;
    EXPECT_FALSE(DecodeMessage(c.frame, m, err)) << c.name;
    EXPECT_FALSE(err.empty()) << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(err, c.err) << c.name;
    }
  }
}

// Only the head is passed in, so the length is judged without a body; 0x01000000 is just within
// the limit that one byte more exceeds.
TEST(Codec, HeadAtTheLimitIsAccepted) {
  std::string h = EncodeMessage(Request()).substr(0, kHeadSize);
  h[12] = 0x01;
  h[13] = h[14] = h[15] = 0;
  Message m;
  std::uint32_t len = 0;
  std::string err;
  ASSERT_TRUE(ParseHead(reinterpret_cast<const std::uint8_t*>(h.data()), m, len, err)) << err;
  EXPECT_EQ(len, kMaxMessageLength);
}

}  // namespace
}  // namespace baloot::micros::common
