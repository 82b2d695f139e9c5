// The per-part record's pure parts: the URI as messages show it, a run's row in the table, and the
// text a row is kept in while the database is away.
#include "records/database.h"
#include "records/run_row.h"

#include "cfg_test_support.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MaskCase {
    const char* name;
    const char* uri;
    const char* shown;
};

class MaskedUriTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskedUriTest, NoPasswordIsShown) {
    EXPECT_EQ(MaskedUri(GetParam().uri), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaskedUriTest,
    testing::Values(
        MaskCase{"UserAndPassword", "postgresql://line3:s3cret@db1:5432/parts?sslmode=require",
                 "postgresql://line3:****@db1:5432/parts?sslmode=require"},
        MaskCase{"ShortPrefix", "postgres://u:p@db1/parts", "postgres://u:****@db1/parts"},
        MaskCase{"PasswordParameter", "postgresql://db1/parts?user=u&password=s3cret&sslmode=require",
                 "postgresql://db1/parts?user=u&password=****&sslmode=require"},
        MaskCase{"EncodedParameterName", "postgresql://db1/parts?pass%77ord=s3cret",
                 "postgresql://db1/parts?pass%77ord=****"},
        MaskCase{"Both", "postgresql://u:a@db1/p?password=b", "postgresql://u:****@db1/p?password=****"},
        MaskCase{"PasswordWithColonAndPercent", "postgresql://u:a:b%40c@db1/p", "postgresql://u:****@db1/p"},
        MaskCase{"UserOnly", "postgresql://u@db1/p", "postgresql://u@db1/p"},
        // An "@" after the host is no user part; a parameter merely ending in "password" is another.
        MaskCase{"AtInAParameter", "postgresql://db1/p?application_name=a@b",
                 "postgresql://db1/p?application_name=a@b"},
        MaskCase{"OtherParameter", "postgresql://db1/p?passwordx=1", "postgresql://db1/p?passwordx=1"},
        MaskCase{"SeveralHosts", "postgresql://u:pw@db1:5432,db2:5433/p",
                 "postgresql://u:****@db1:5432,db2:5433/p"},
        // Every parameter whose name ends in "password".
        MaskCase{"SslPassword", "postgresql://u@db1/p?sslkey=k.pem&sslpassword=k3y&sslmode=verify-full",
                 "postgresql://u@db1/p?sslkey=k.pem&sslpassword=****&sslmode=verify-full"},
        MaskCase{"UpperCaseName", "postgresql://db1/p?SSLPASSWORD=k3y",
                 "postgresql://db1/p?SSLPASSWORD=****"},
        // A raw "@" or "/" in the password: all of it up to the last "@" before the parameters.
        MaskCase{"RawAt", "postgresql://u:p@ss@db1/p", "postgresql://u:****@db1/p"},
        MaskCase{"RawSlash", "postgresql://u:pa/ss@db1/p", "postgresql://u:****@db1/p"},
        MaskCase{"RawBothAndParameters", "postgresql://u:a/b@c@db1:5432/p?password=x&application_name=a@b",
                 "postgresql://u:****@db1:5432/p?password=****&application_name=a@b"},
        MaskCase{"RawAtWithoutColon", "postgres://u@pw@db1/p", "postgres://****@db1/p"}),
    ParamName());

TEST(MisreadUriTest, ARawAtOrSlashInTheUserPartIsRefused) {
    for (const char* uri :
         {"postgresql://u:p@ss@db1/p", "postgresql://u:pa/ss@db1/p", "postgres://u@x@db1/p"}) {
        EXPECT_NE(MisreadUri(uri), "") << uri;
    }
    for (const char* uri : {"postgresql://u:p%40s%2Fs@db1/p", "postgresql://u@db1:5432,db2/p",
                            "postgresql://db1/p?application_name=a@b&password=x/y@z", "postgresql:///p"}) {
        EXPECT_EQ(MisreadUri(uri), "") << uri;
    }
}

TEST(OneLineTest, TheServersMessageIsOneEscapedLineWithoutThePassword) {
    const std::string uri = "postgresql://u:hunter22@db1/p?password=other%2Dpw";
    EXPECT_EQ(OneLine("connection to server failed: FATAL:  no\n\tIs the server running?\n", uri),
              "connection to server failed: FATAL: no Is the server running?");
    EXPECT_EQ(OneLine("bad value \"hunter22\" and \"other-pw\" and \"other%2Dpw\"", uri),
              "bad value \"****\" and \"****\" and \"****\"");
    EXPECT_EQ(OneLine("name \"x\x1b[2Jy\"\n", uri), "name \"x\\x1B[2Jy\"");
    // A short password only where libpq quotes it as a token, never inside other words.
    EXPECT_EQ(OneLine("invalid percent-encoded token: \"a%zz\" for a", "postgresql://u:a%zz@db1/p"),
              "invalid percent-encoded token: \"****\" for a");
}

RunIdentity Identity() {
    return {"0b5f8c2e-8a1d-4c6e-9f00-1234567890ab", "STATION-7", "0042-1187"};
}

TEST(RunRowTest, TheColumnsTakeTheRecordTyped) {
    RunRecord record;
    record.bridgeSerial = "TQ0001A";
    record.chipModel = ChipModel::TQ4702;
    record.slaveAddress = 0x1B;
    record.fileCrcKnown = true;
    record.fileCrc = 0x5082;
    record.chipCrcKnown = true;
    record.chipCrc = 0x5083;
    record.outcome = RunOutcome::Mismatch;
    const RunRow row = MakeRunRow(Identity(),
                                  {"2024-03-05T14:07:09.123Z", "korv47xx -CRC a.cfg", "a.cfg", "crc",
                                   "Hardware and Software CRC doesn't match", 1},
                                  record);
    const RunRow expected = {"0b5f8c2e-8a1d-4c6e-9f00-1234567890ab",
                             "2024-03-05T14:07:09.123Z",
                             "korv47xx -CRC a.cfg",
                             "TQ0001A",
                             "TQ4702",
                             "27",
                             "a.cfg",
                             "20610",
                             "20611",
                             "1",
                             "mismatch",
                             "0042-1187",
                             "STATION-7",
                             "crc",
                             "Hardware and Software CRC doesn't match"};
    EXPECT_EQ(row, expected);
}

size_t Column(const char* name) {
    const int index = RunColumnIndex(name);
    EXPECT_GE(index, 0) << name;
    return static_cast<size_t>(index);
}

// What a run did not learn is NULL, not an empty text or a zero: a query counts it as unknown. A run
// that ended with 0 has no reason, whatever red line it printed on the way.
TEST(RunRowTest, WhatIsUnknownIsNull) {
    RunRecord record;
    record.outcome = RunOutcome::NoBridge;
    const RunRow row = MakeRunRow({"id", "", ""}, {"t", "korv47xx -DF", nullptr, "", "", 1}, record);
    for (const char* column : {"station", "bridge_serial", "chip_model", "slave_address", "cfg_file",
                               "file_crc", "chip_crc", "part_serial", "job", "reason"}) {
        EXPECT_FALSE(row[Column(column)].has_value()) << column;
    }
    EXPECT_EQ(row[Column("exit_status")], "1");
    EXPECT_EQ(row[Column("outcome")], "no-bridge");
    const RunRow passed = MakeRunRow({"id", "", ""}, {"t", "c", nullptr, "dump", "asked twice", 0}, {});
    EXPECT_FALSE(passed[Column("reason")].has_value());
}

// A table made by an earlier release gets the columns added since with ALTER TABLE ... ADD COLUMN,
// which a table holding rows takes only for a column that may be NULL; and the log only ever grows at
// its end.
TEST(RunRowTest, AColumnAddedSinceTheFirstReleaseMayBeNull) {
    const size_t firstRelease = Column("part_serial");
    for (size_t i = firstRelease; i < runColumnCount; ++i) {
        EXPECT_EQ(std::string(runColumns[i].sqlType).find("NOT NULL"), std::string::npos)
            << runColumns[i].name;
        EXPECT_TRUE(runColumns[i].inLog) << runColumns[i].name;
    }
    for (size_t i = 0; i < runColumnCount; ++i) {
        EXPECT_EQ(RunColumnIndex(runColumns[i].name), static_cast<int>(i)) << "a name used twice";
    }
}

// The server takes UTF-8 only: a name in another encoding is kept readable, not the cause of a lost row.
TEST(RunRowTest, TextsAreValidUtf8) {
    const RunRow row =
        MakeRunRow({"id", "st\xe9", "p\xe9"},
                   {"t", "korv47xx -CF caf\xe9.cfg", "caf\xe9.cfg", "program", "r\xe9", 1}, RunRecord{});
    EXPECT_EQ(row[Column("command_line")], "korv47xx -CF caf\\xE9.cfg");
    EXPECT_EQ(row[Column("cfg_file")], "caf\\xE9.cfg");
    EXPECT_EQ(row[Column("part_serial")], "p\\xE9");
    EXPECT_EQ(row[Column("station")], "st\\xE9");
    EXPECT_EQ(row[Column("reason")], "r\\xE9");
    const RunRow kept =
        MakeRunRow({"id", "st", "\xc3\xa9"}, {"t", "c", "\xe2\x82\xac.cfg", "", "", 1}, RunRecord{});
    EXPECT_EQ(kept[Column("cfg_file")], "\xe2\x82\xac.cfg");
    EXPECT_EQ(kept[Column("part_serial")], "\xc3\xa9");
}

TEST(RunRowTest, EachRunIdIsANewVersion4Uuid) {
    const std::string first = NewRunId();
    const std::string second = NewRunId();
    for (const std::string& id : {first, second}) {
        // Version 4, variant 10xx.
        EXPECT_TRUE(cfgtest::HasShape(id, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx")) << id;
        EXPECT_NE(std::string("89ab").find(id.at(19)), std::string::npos) << id;
    }
    EXPECT_NE(first, second);
}

TEST(RowTextTest, AKeptRowComesBackAsItWas) {
    RunRecord record;
    record.chipModel = ChipModel::TQ4702;
    record.slaveAddress = 0x1B;
    const char* hostile = "x'); DROP TABLE korv47xx_runs; --\\n\n\r=a\\";
    const RunRow row = MakeRunRow({"id-1", "st", hostile},
                                  {"t", "korv47xx -CF \"a\nb.cfg\"", hostile, "program", hostile, 1}, record);
    RunRow back;
    ASSERT_TRUE(ParseRowText(RowText(row), back)) << RowText(row);
    EXPECT_EQ(back, row);
    // Kept on Windows: CR LF line ends.
    std::string crlf;
    for (char c : RowText(row)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    ASSERT_TRUE(ParseRowText(crlf, back));
    EXPECT_EQ(back, row);
}

TEST(RowTextTest, WhatIsNoRowIsRefused) {
    RunRow row;
    for (const char* text :
         {"", "time_utc=t\n", "run_id=\n", "run_id=a\nnope=1\n", "run_id=a\nno equals\n",
          "run_id=a\nrun_id=b\n", "run_id=a\ncfg_file=bad\\x\n", "run_id=a\ncfg_file=end\\"}) {
        EXPECT_FALSE(ParseRowText(text, row)) << text;
    }
    EXPECT_TRUE(ParseRowText("run_id=a\ncfg_file=\n", row));
    EXPECT_EQ(row[Column("cfg_file")], "");
}

// A row an earlier release kept (its columns in another order, without job or reason) goes in as it
// was kept.
TEST(RowTextTest, ARowAnEarlierReleaseKeptIsRead) {
    RunRow row;
    ASSERT_TRUE(ParseRowText("run_id=a\ntime_utc=2024-03-05T14:07:09Z\nstation=OLD-1\ncommand_line=c\n"
                             "exit_status=0\noutcome=ok\npart_serial=P\n",
                             row));
    EXPECT_EQ(row[Column("station")], "OLD-1");
    EXPECT_EQ(row[Column("part_serial")], "P");
    EXPECT_EQ(row[Column("time_utc")], "2024-03-05T14:07:09Z");
    EXPECT_FALSE(row[Column("job")].has_value());
    EXPECT_FALSE(row[Column("reason")].has_value());
}

} // namespace
