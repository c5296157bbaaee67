// The envelope read from and written to clients.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "servers/common/common.h"
#include "servers/insecureframe/message/basemsg.h"

namespace baloot::insecureframe::message {
namespace {

TEST(Envelope, ReadsFramesLikeTheClientsSendThem) {
  struct Case {
    std::string frame;
    bool ok;
    std::string msg;
    std::string data;
  };
  // Keys match in any letter case, null reads as empty text and unknown keys are skipped. An
  // object that gives neither field becomes a message with an empty Msg and the whole frame as
  // Data, as {"x":1} shows. A value of another kind, a non-object or broken text is refused.
  const std::vector<Case> cases = {
      {R"({"Msg":"ping","Data":"x"})", true, "ping", "x"},
      {R"({"msg":"Frame_Sit","DATA":"{\"a\":1}"})", true, "Frame_Sit", R"({"a":1})"},
      {R"({"Msg":"login","Data":null,"Other":5})", true, "login", ""},
      {R"({})", true, "", "{}"},
      {R"({"x":1})", true, "", R"({"x":1})"},
      {R"({"Msg":"a","Data":{"UserId":1}})", false, "", ""},
      {R"({"Msg":5})", false, "", ""},
      {R"([1,2])", false, "", ""},
      {"not json", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto m = Unmarshal(c.frame);
    ASSERT_EQ(m.has_value(), c.ok) << c.frame;
    if (!m) continue;
    EXPECT_EQ(m->Msg, c.msg) << c.frame;
    EXPECT_EQ(m->Data, c.data) << c.frame;
  }
}

// The two envelope fields as a plain record for DecodeRecord, against which Unmarshal is compared.
// Fields pairs each JSON key with the member it fills.
struct TwoFields {
  std::string Msg;
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("Msg", Msg);
    v("Data", Data);
  }
};

// The common frames are read without a JSON tree; every frame must still
// read exactly as the JSON reader of the two fields reads it: the same
// refusals, the same texts, whatever the keys' order, spacing, escapes or
// bytes.
TEST(Envelope, ReadsEveryFrameAsTheJsonReaderDoes) {
  // If both fields come out empty, the whole frame is passed on as Data. So {"Msg":"","Data":""}
  // gives an empty Msg and the frame's own text, just as {} does.
  auto reference = [](const std::string& frame) -> std::optional<BaseMsg> {
    TwoFields e;
    if (!DecodeRecord(frame, e)) return std::nullopt;
    if (e.Msg.empty() && e.Data.empty()) return BaseMsg{"", frame};
    return BaseMsg{e.Msg, e.Data};
  };
  // Frames at the edges of the plain form. Repeated keys and keys in differing case matter most,
  // as there the reader's order of assignment decides which value stays.
  std::vector<std::string> frames = {
      R"({"Msg":"CMD_ACTION","Data":"{\"Action\":6,\"Param\":12}"})",
      R"({"Data":"{\"Action\":6,\"Param\":12}","Msg":"CMD_ACTION"})",
      " \t\r\n{ \"Msg\" :\t\"a\" ,\n\"Data\"\r: \"b\" } \n",
      R"({"Msg":"a"})",
      R"({"Data":"b"})",
      R"({"Msg":"","Data":""})",
      R"({"Msg":null,"Data":"x"})",
      R"({"Msg":"a","Data":null})",
      R"({"Msg":nul,"Data":"x"})",
      R"({"Msg":nullx,"Data":"x"})",
      R"({"Msg":"a","Msg":"b"})",
      R"({"Msg":"a","Data":"d","Msg":null})",
      R"({"Data":"d","Data":null,"Msg":"a"})",
      R"({"Msg":"a","msg":"b"})",
      R"({"msg":"a","Msg":"b"})",
      R"({"Msgx":"a"})",
      R"({"Ms":"a"})",
      R"({"Msg":"a","Data":"b","Other":1})",
      R"({"Msg":"a","Data":"b",})",
      R"({"Msg":"a",,"Data":"b"})",
      R"({"Msg":"a" "Data":"b"})",
      R"({"Msg":"a","Data":"b"} x)",
      R"({"Msg":"a","Data":"b"}})",
      R"({"Msg":"a","Data":"b")",
      R"({"Msg":"a","Data":"b)",
      R"({"Msg":"a\)",
      R"({"Msg":"\"\\\/\b\f\n\r\t","Data":"q\"uo\\te"})",
      R"({"Msg":"\u0041\u00e9\ud83c\udccf","Data":"\u0000"})",
      R"({"Msg":"\ud800","Data":"x"})",
      R"({"Msg":"\x","Data":"x"})",
      R"({"Msg":"\'","Data":"x"})",
      R"({"Msg":'a',"Data":"x"})",
      R"({"Msg":5,"Data":"x"})",
      R"({"Msg":"a","Data":[1]})",
      R"({"Msg":"a","Data":{"k":"v"}})",
      R"({Msg:"a"})",
      "{\"Msg\":\"\xd8\xb9\xd9\x84\",\"Data\":\"\xe2\x82\xac\"}",
      "{\"Msg\":\"bad \xc3\",\"Data\":\"x\"}",
      "{\"Msg\":\"a\",\"Data\":\"\xff\"}",
      "\xef\xbb\xbf{\"Msg\":\"a\"}",
      "{}",
      " { } ",
      "{",
      "}",
      "",
      "null",
      R"("Msg")",
      "[]",
  };
  // Every byte raw in a string, and after a backslash.
  for (int b = 0; b < 256; ++b) {
    // Built from a count and a char, so that the zero byte is kept; a C string would end at it.
    const std::string c(1, static_cast<char>(b));
    frames.push_back("{\"Msg\":\"x" + c + "y\",\"Data\":\"d\"}");
    frames.push_back("{\"Msg\":\"m\",\"Data\":\"x\\" + c + "y\"}");
    // The same byte outside a string, between a value and the comma, where JSON allows only space,
    // tab, line feed and carriage return.
    frames.push_back("{\"Msg\":\"m\"" + c + ",\"Data\":\"d\"}");
  }
  for (const auto& f : frames) {
    const auto want = reference(f);
    const auto got = Unmarshal(f);
    // Agreement on refusal comes first, since the texts exist only for an accepted frame. The
    // frame is escaped so that raw control bytes stay out of the failure message.
    ASSERT_EQ(got.has_value(), want.has_value()) << log::Escape(f);
    if (!got) continue;
    EXPECT_EQ(got->Msg, want->Msg) << log::Escape(f);
    EXPECT_EQ(got->Data, want->Data) << log::Escape(f);
  }
}

TEST(Envelope, WritesBothKeysInOrderAndSurvivesBadUtf8) {
  EXPECT_EQ(Marshal(BaseMsg{"ping", ""}), R"({"Msg":"ping","Data":""})");
  // A lone 0xFF is not valid UTF-8 and is written as U+FFFD, the bytes EF BF BD, so the envelope
  // remains valid JSON.
  EXPECT_EQ(Marshal(BaseMsg{"a", "\xff"}), "{\"Msg\":\"a\",\"Data\":\"\xEF\xBF\xBD\"}");
}

// The envelope is written without building a JSON tree; it must stay byte
// for byte what the JSON library writes for the same two strings.
TEST(Envelope, WritesExactlyWhatTheJsonLibraryWrites) {
  // The ordered type keeps Msg before Data; the library's default object type sorts its keys and
  // would put Data first.
  auto library = [](const std::string& msg, const std::string& data) {
    nlohmann::ordered_json j;
    j["Msg"] = msg;
    j["Data"] = data;
    return common::DumpJson(j);
  };
  // The text with a zero byte is given its length, 7, or it would end after "nul".
  std::vector<std::string> texts = {
      "",
      R"({"Phase":3,"Name":"a\"b","Path":"c:\\d/e"})",
      "tab\tnew\nline\rcr\bbs\fff",
      std::string("nul\0mid", 7),
      "\x01\x1f\x7f end",
      "\xd8\xb9\xd9\x84\xd9\x8a \"quoted\" \x02",  // a name in Arabic beside characters to escape
      "\xe2\x82\xac\xf0\x9f\x83\x8f",
      "bad \xc3 utf8 \xff\xfe",
      "\xed\xa0\x80 surrogate",
  };
  // Between two ASCII letters a byte from 0x80 up can never complete a UTF-8 sequence, so the
  // upper half of the range tests replacement and the lower half escaping.
  for (int b = 0; b < 256; ++b) texts.push_back(std::string("x") + static_cast<char>(b) + "y");
  for (const auto& t : texts) {
    EXPECT_EQ(Marshal(BaseMsg{t, t}), library(t, t)) << log::Escape(t);
    EXPECT_EQ(Marshal(BaseMsg{"Table_GameScene", t}), library("Table_GameScene", t)) << log::Escape(t);
  }
}

// Written in pieces (the head, Data's parts escaped one by one, the end)
// an envelope is Marshal's: an ASCII text cut anywhere, and whole texts in
// any script or of bad UTF-8.
TEST(Envelope, PiecesGiveTheSameBytesAsOneWrite) {
  // Assembles an envelope as a caller does who has Data in parts; each part is escaped without
  // sight of its neighbours.
  const auto pieces = [](const std::string& msg, const std::vector<std::string_view>& parts) {
    std::string out = EnvelopeHead(msg);
    for (auto p : parts) AppendEscaped(out, p);
    out += kEnvelopeEnd;
    return out;
  };
  // The nine control bytes are given with their length because the third is zero.
  const std::string ascii = std::string(R"({"a":"q\"b","c":"d\\e/"})") + std::string("\t\n\0\x01\x1f\x7f\b\f\r", 9);
  // The cut runs up to the full size, so the first and last rounds have one empty part.
  for (std::size_t cut = 0; cut <= ascii.size(); ++cut) {
    const std::string_view all(ascii);
    EXPECT_EQ(pieces("Table_GameScene", {all.substr(0, cut), all.substr(cut)}), Marshal("Table_GameScene", ascii))
        << cut;
  }
  // These go in whole: a cut inside a multibyte character could leave both halves invalid on their
  // own.
  for (const std::string t : {"\xd8\xb9\xd9\x84\xd9\x8a \"q\" \x02", "bad \xc3 utf8 \xff\xfe", "\xed\xa0\x80 s"}) {
    EXPECT_EQ(pieces(t, {t}), Marshal(t, t)) << log::Escape(t);
  }
}

struct Rec {
  std::int64_t UserId = 0;
  std::string Token;
  bool Flag = false;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("Token", Token);
    v("Flag", Flag);
  }
};

TEST(Envelope, RecordsDecodeLikeGo) {
  Rec r;
  // Matches keys in any case and skips the unknown x, whatever kind of value it has.
  EXPECT_TRUE(DecodeRecord(R"({"userid":7,"TOKEN":"t","flag":true,"x":[1]})", r));
  EXPECT_EQ(r.UserId, 7);
  EXPECT_EQ(r.Token, "t");
  EXPECT_TRUE(r.Flag);
  // An integer field takes only integer literals: 7.5 is refused, and so is 1e2 although it equals
  // 100. A quoted 7 is not converted.
  for (const char* bad : {R"({"UserId":"7"})", R"({"UserId":7.5})", R"({"UserId":1e2})", R"({"Token":3})", "[]", "{"}) {
    Rec b;
    EXPECT_FALSE(DecodeRecord(bad, b)) << bad;
  }
  Rec exact;
  // Both keys name the same field. The exactly spelled one, here also the later, decides.
  EXPECT_TRUE(DecodeRecord(R"({"userid":1,"UserId":2})", exact));
  EXPECT_EQ(exact.UserId, 2);
}

// One integer and one floating field, which the error texts call int64 and float64.
struct Row {
  std::int64_t RetCode = 0;
  double Rate = 0;
  template <class V>
  void Fields(V& v) {
    v("RetCode", RetCode);
    v("Rate", Rate);
  }
};

// The rules that the database rows and the table's actions read with.
TEST(Envelope, ReadRulesMatchKeysExactlyOrNameTheFieldsType) {
  struct Case {
    const char* text;
    ReadRules rules;
    std::string err;  // empty: read
    std::int64_t retCode;
    double rate;
  };
  // By default keys match in any case. With exactKeys a key in another case is merely unknown, so
  // reading succeeds and the fields keep their zeros. With typeInErrors the message also names the
  // field's type.
  const Case cases[] = {
      {R"({"retcode":3,"RATE":2})", {}, "", 3, 2},
      {R"({"retcode":3,"RATE":2.5})", {.exactKeys = true}, "", 0, 0},
      {R"({"RetCode":3,"Rate":2.5})", {.exactKeys = true}, "", 3, 2.5},
      {R"({"RetCode":"3"})", {}, "json: cannot unmarshal string into field RetCode", 0, 0},
      {R"({"RetCode":"3"})", {.typeInErrors = true}, "json: cannot unmarshal string into field RetCode of type int64",
       0, 0},
      {R"({"RetCode":1.5})", {.typeInErrors = true}, "json: cannot unmarshal number into field RetCode of type int64",
       0, 0},
      {R"({"Rate":true})", {.typeInErrors = true}, "json: cannot unmarshal boolean into field Rate of type float64", 0,
       0},
  };
  for (const auto& c : cases) {
    // A new row for each case, because a field without a matching key keeps what it held; the
    // second case counts on zeros.
    Row r;
    std::string err;
    // An empty expected text means success, and then err must stay empty too.
    EXPECT_EQ(DecodeRecord(c.text, r, &err, c.rules), c.err.empty()) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    if (c.err.empty()) {
      EXPECT_EQ(r.RetCode, c.retCode) << c.text;
      EXPECT_DOUBLE_EQ(r.Rate, c.rate) << c.text;
    }
  }
}

}  // namespace
}  // namespace baloot::insecureframe::message
