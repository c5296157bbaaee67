/*
 * Checks how records become MessagePack maps and are read back. A record names its members once,
 * in a Fields template that is handed a visitor, and encoding and decoding both go by those names.
 * The sample records cover plain fields, an embedded record flattened into its parent and one that
 * must stay nested; expected bytes are compared as hex text.
 */
#include "servers/micros/common/record.h"

#include <gtest/gtest.h>

namespace baloot::micros::common {
namespace {

struct Base {
  std::int64_t GameID = 0;
  std::string Name;
  template <class V>
  void Fields(V& v) {
    v("GameID", GameID);
    v("Name", Name);
  }
};

struct Flat {
  std::int32_t UserID = 0;
  Base Common;
  std::vector<std::int32_t> Cards;
  bool Ok = false;
  template <class V>
  void Fields(V& v) {
    v("UserID", UserID);
    v.Embed("Base", Common);
    v("Cards", Cards);
    v("Ok", Ok);
  }
};

// Both levels have a Name, so flattening would put the same key twice into one map.
struct Clash {
  std::string Name;
  Base Common;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v.Embed("Base", Common);
  }
};

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // Reading the bytes as unsigned keeps those from 0x80 up from giving a negative index into d.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Record, EmbeddedFieldsAreFlattenedInDeclarationOrder) {
  Flat f;
  f.UserID = 5;
  f.Common.GameID = 37;
  f.Common.Name = "a";
  f.Cards = {1, 2};
  f.Ok = true;
  // map of 5: UserID 5, GameID 37, Name "a", Cards [1 2], Ok true
  EXPECT_EQ(hex(EncodeRecord(f)),
            "85"
            "a6" + hex("UserID") + "05"
            "a6" + hex("GameID") + "25"
            "a4" + hex("Name") + "a161"
            "a5" + hex("Cards") + "920102"
            "a2" + hex("Ok") + "c3");
  Flat back;
  ASSERT_TRUE(DecodeRecord(EncodeRecord(f), back));
  EXPECT_EQ(back.UserID, 5);
  EXPECT_EQ(back.Common.GameID, 37);
  EXPECT_EQ(back.Common.Name, "a");
  EXPECT_EQ(back.Cards, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(back.Ok);
}

// On a clash the whole embedded record goes under the name given to Embed: the outer map has 2
// entries, Name and Base, and Base holds its own map of 2, so both values of Name survive.
TEST(Record, EmbeddedRecordWithClashingNameIsNested) {
  Clash c;
  c.Name = "outer";
  c.Common.GameID = 1;
  c.Common.Name = "inner";
  EXPECT_EQ(hex(EncodeRecord(c)), "82"
                                  "a4" + hex("Name") + "a5" + hex("outer") +
                                  "a4" + hex("Base") + "82" "a6" + hex("GameID") + "01" "a4" + hex("Name") + "a5" + hex("inner"));
  Clash back;
  ASSERT_TRUE(DecodeRecord(EncodeRecord(c), back));
  EXPECT_EQ(back.Name, "outer");
  EXPECT_EQ(back.Common.Name, "inner");
}

TEST(Record, DecodingIsLenient) {
  // nil list, 64-bit and 8-bit integer widths, bin for a text, an unknown key.
  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer> pk(buf);
  // The keys come in another order than Fields names them and Ok is absent: fields are matched by
  // name, and a missing one is no error.
  pk.pack_map(5);
  pk.pack(std::string("Cards"));
  pk.pack_nil();
  pk.pack(std::string("UserID"));
  pk.pack_int64(7);
  pk.pack(std::string("GameID"));
  pk.pack_uint8(37);
  pk.pack(std::string("Name"));
  pk.pack_bin(2);
  pk.pack_bin_body("xy", 2);
  pk.pack(std::string("Extra"));
  pk.pack_array(1);
  pk.pack(1);
  Flat f;
  // Preset so that nil is seen to clear the list instead of leaving the old value.
  f.Cards = {9};
  ASSERT_TRUE(DecodeRecord(std::string_view(buf.data(), buf.size()), f));
  EXPECT_TRUE(f.Cards.empty());
  EXPECT_EQ(f.UserID, 7);
  EXPECT_EQ(f.Common.GameID, 37);
  EXPECT_EQ(f.Common.Name, "xy");
}

TEST(Record, MalformedPayloadsAreRefused) {
  Flat f;
  EXPECT_FALSE(DecodeRecord("", f));
  EXPECT_FALSE(DecodeRecord("\x85", f));               // map of 5 with nothing in it
  EXPECT_FALSE(DecodeRecord("\xdd\xff\xff\xff\xff", f));  // array claiming 4G elements
  EXPECT_FALSE(DecodeRecord("\x81\xa6UserID\xa1x", f));   // text where a number belongs
  EXPECT_FALSE(DecodeRecord("\x05", f));                  // not a map
}

}  // namespace
}  // namespace baloot::micros::common
