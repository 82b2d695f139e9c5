// Untrusted text on its way to the terminal: what is escaped and what stays byte for byte.
#include "common/console.h"
#include "platform/console.h"

#include "capture.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

struct PrintableCase {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const PrintableCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintableTest : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, EscapesControlsOnly) {
    EXPECT_EQ(console::Printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintableTest,
    testing::Values(PrintableCase{"OrdinaryLine", "0x40=0x06 ; [Registers] ~", "0x40=0x06 ; [Registers] ~"},
                    PrintableCase{"Empty", "", ""}, PrintableCase{"TabStays", "0x40=0x06\t", "0x40=0x06\t"},
                    PrintableCase{"EscapeSequence", "\x1b[40;8m06", "\\x1B[40;8m06"},
                    PrintableCase{"NulBellBackspace", std::string("a\0b\a\b", 5), "a\\x00b\\x07\\x08"},
                    PrintableCase{"LineEnds", "a\r\nb", "a\\x0D\\x0Ab"},
                    PrintableCase{"LastC0AndDel", "\x1f\x7f", "\\x1F\\x7F"},
                    PrintableCase{"C1AsUtf8",
                                  "\xc2\x9b"
                                  "2J\xc2\x80\xc2\x9f",
                                  "\\xC2\\x9B2J\\xC2\\x80\\xC2\\x9F"},
                    PrintableCase{"FirstAfterC1Stays", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
                    PrintableCase{"Cyrillic", "тест.cfg", "тест.cfg"},
                    PrintableCase{"Chinese", "配置/测试.cfg", "配置/测试.cfg"},
                    PrintableCase{"FourBytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                    // A terminal in an 8-bit code page takes 0x80 .. 0x9F alone as C1 controls.
                    PrintableCase{"LoneC1Bytes",
                                  "\x9b"
                                  "2J\x80",
                                  "\\x9B2J\\x80"},
                    PrintableCase{"OtherInvalidBytesStay", "\xff\xfe\xa0", "\xff\xfe\xa0"},
                    PrintableCase{"CutSequenceBeforeEscape", "\xd1\x1b", "\xd1\\x1B"},
                    PrintableCase{"CutSequenceAtTheEnd", "a\xe6\x88", "a\xe6\\x88"},
                    // Not UTF-8 (overlong, surrogate): their bytes are judged one by one.
                    PrintableCase{"OverlongC1", "\xe0\x82\x9b", "\xe0\\x82\\x9B"},
                    PrintableCase{"Surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
                    PrintableCase{"AboveUnicode", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"}),
    ParamName());

// The reason a failed run gives its caller: the last line printed red, as printed and without its
// blanks; lines in the normal colour never replace it.
TEST(LastRedLineTest, IsTheLastRedLineAsPrintedWithoutItsBlanks) {
    const Captured c = Capture([] {
        console::Red("first\n");
        console::RedErr("\n  %s of %d bytes\n  the chip holds %s \n\n", "3", 53, "part of it");
        std::printf("normal text\n");
        console::Red("   \n");
        return 0;
    });
    EXPECT_EQ(c.out, "first\nnormal text\n   \n");
    EXPECT_EQ(c.err, "\n  3 of 53 bytes\n  the chip holds part of it \n\n");
    EXPECT_EQ(platform::LastRedLine(), "the chip holds part of it");
    console::NoteRedLine(" Configuration operation failed - Hardware and Software CRC doesn't match ! \n");
    EXPECT_EQ(platform::LastRedLine(),
              "Configuration operation failed - Hardware and Software CRC doesn't match !");
}

} // namespace
