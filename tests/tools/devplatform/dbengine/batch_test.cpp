/*
 * Checks that ParseBatch reads the SQL text the database statement builder produces and refuses
 * everything outside a narrow grammar. Three forms are accepted: declarations with set values
 * followed by an exec, a bare exec, and one fixed gold update. The first test sends a built
 * statement through GenSql and back, so builder and parser have to agree on quoting and number
 * formats. The others feed handwritten text, including near misses of accepted batches and a very
 * long one.
 */
#include "devplatform/dbengine/batch.h"

#include <gtest/gtest.h>

#include "database/statement.h"

namespace baloot::devplatform::dbengine {
namespace {

namespace db = database;

TEST(ParseBatch, ReadsBackWhatTheBuilderWrites) {
  // Holds quotes, separators, comment marks and whole statements; all of it must come back as
  // plain data of one parameter.
  const std::string hostile = "x'; exec Game_Chip_Write 1 --; declare @A INT; set @A=1; /* ' ;select 1";
  db::Statement st = db::NewStatement();
  st.SetProcName("P_All");
  st.SetNeedReturnValue(true);
  // Outside the 32-bit range, so the value has to be carried as a 64-bit integer.
  st.AddParamter("@I", db::AdParamInput, db::AdBigint, 8, -9000000000LL);
  st.AddParamter("@N", db::AdParamInput, db::AdNVarChar, 32, hostile);
  // The value's own quotes stand right before the literal's closing one, so the parser must tell
  // data from the end.
  st.AddParamter("@V", db::AdParamInput, db::AdVarChar, 64, "ali'''");
  st.AddParamter("@C", db::AdParamInput, db::AdChar, 2, "ab");
  st.AddParamter("@D", db::AdParamInput, db::AdFloat, 8, 0.0001);
  st.AddParamter("@E", db::AdParamInput, db::AdFloat, 8, 1e21);
  st.AddParamter("@B", db::AdParamInput, db::AdBinary, 4, db::Bytes{0xde, 0xad});
  st.AddParamter("@T", db::AdParamInput, db::AdTinyInt, 1, 2);
  st.AddParamter("@O", db::AdParamOutput, db::AdInteger, 4, 0);
  st.AddParamter("@S", db::AdParamInputOutput, db::AdVarChar, 32, "");

  std::string err;
  auto b = ParseBatch(st.GenSql(), &err);
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->proc, "P_All");
  EXPECT_TRUE(b->returnValue);
  ASSERT_EQ(b->params.size(), 10u);
  EXPECT_EQ(b->params[0].value.i, -9000000000LL);
  EXPECT_EQ(b->params[1].value.s, hostile);
  EXPECT_EQ(b->params[1].type, SqlType::NVarChar);
  // The declared length is reported as it stands and does not cut the value, which is longer than
  // 32 characters.
  EXPECT_EQ(b->params[1].len, 32);
  EXPECT_EQ(b->params[2].value.s, "ali'''");
  EXPECT_EQ(b->params[3].value.s, "ab");
  EXPECT_DOUBLE_EQ(b->params[4].value.d, 0.0001);
  EXPECT_DOUBLE_EQ(b->params[5].value.d, 1e21);
  // Two bytes in a field declared as 4 come back as two, without padding.
  EXPECT_EQ(b->params[6].value.s, std::string("\xde\xad"));
  EXPECT_EQ(b->params[7].type, SqlType::TinyInt);
  EXPECT_FALSE(b->params[7].output);
  EXPECT_TRUE(b->params[8].output);
  EXPECT_TRUE(b->params[9].output);
  // The return value comes first, then the output parameters in order of declaration; the
  // input-output @S counts as one.
  EXPECT_EQ(b->selected, (std::vector<std::string>{"@RETURN_VALUE", "@O", "@S"}));
}

TEST(ParseBatch, ReadsTheOtherTwoForms) {
  auto bare = ParseBatch("exec Proc_NoArgs", nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->proc, "Proc_NoArgs");
  EXPECT_TRUE(bare->params.empty());
  // The two spaces before UserId are part of the accepted form; the list of refusals below has the
  // same update with one space.
  auto gold = ParseBatch("update Money set Amount=5000 where  UserId=77", nullptr);
  ASSERT_TRUE(gold);
  EXPECT_TRUE(gold->goldUpdate);
  EXPECT_EQ(gold->updateAmount, 5000);
  EXPECT_EQ(gold->updateUserId, 77);
}

TEST(ParseBatch, RefusesAnythingElse) {
  const char* base = "declare @A INT; set @A=1; exec P @A";
  // The base batch must pass by itself, so that a refusal of base plus a suffix is due to the
  // suffix.
  ASSERT_TRUE(ParseBatch(base, nullptr));
  // Many entries differ from a valid batch in one detail. In 'x'';drop the doubled quote is an
  // escaped one, so the literal runs on, whereas in 'x'; drop it ends and a foreign statement
  // follows. The N prefix has to match the declared type in both directions.
  const std::vector<std::string> bad = {
      "",
      "select * from accounts",
      "exec P; drop table accounts",
      "exec P --",
      std::string(base) + "; drop table accounts",
      std::string(base) + " --",
      std::string(base) + ",@B",
      "declare @A INT; set @A=1 or 1=1; exec P @A",
      "declare @A INT; set @A='1'; exec P @A",
      "declare @A VARCHAR(8); set @A='x'';drop table t; exec P @A",
      "declare @A VARCHAR(8); set @A='x'; drop table t; exec P @A",
      "declare @A VARCHAR(8); set @A=N'x'; exec P @A",
      "declare @A NVARCHAR(8); set @A='x'; exec P @A",
      "declare @A INT; set @B=1; exec P @A",
      "declare @A INT; set @A=1; exec P @B",
      "declare @A INT; set @A=1; declare @A INT; set @A=2; exec P @A,@A",
      "declare @A TEXT; set @A='x'; exec P @A",
      "declare @A INT; set @A=1; exec P @A OUTPUT",
      "declare @A INT; set @A=1; exec P @A OUTPUT ;select @A; drop table t",
      "declare @A VARBINARY(4); set @A =0x12zz; exec P @A",
      "declare @A DECIMAL(18, 4); set @A=NaN; exec P @A",
      "update Money set Amount=1 where  UserId=2 or 1=1",
      "update Money set Amount=1 where UserId=2",
      "declare ; declare @B INT; set @B=2; exec P @A,@B",
  };
  for (const auto& text : bad) {
    std::string err;
    EXPECT_FALSE(ParseBatch(text, &err)) << text;
    EXPECT_EQ(err.find("drop"), std::string::npos) << "the error must not quote the batch";
  }
}

// A peer may send any number of declarations: reading them stays linear
// (50,000 took minutes when each name was checked against every earlier one).
TEST(ParseBatch, ManyDeclarationsAreReadAndADuplicateAmongThemIsRefused) {
  constexpr int kCount = 50000;
  std::string decls = "declare ";
  std::string args;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "@P" + std::to_string(i);
    if (i > 0) {
      decls += "; declare ";
      args += ',';
    }
    decls += name + " INT; set " + name + "=" + std::to_string(i);
    args += name;
  }
  auto b = ParseBatch(decls + "; exec P " + args, nullptr);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->params.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(b->params.back().name, "@P" + std::to_string(kCount - 1));
  EXPECT_EQ(b->params.back().value.i, kCount - 1);

  // The extra declaration comes with an extra argument, so both counts are 50,001 and the repeated
  // name is what gets refused.
  const std::string dup = decls + "; declare @P17 INT; set @P17=1; exec P " + args + ",@P17";
  EXPECT_FALSE(ParseBatch(dup, nullptr));
}

}  // namespace
}  // namespace baloot::devplatform::dbengine
