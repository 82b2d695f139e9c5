/*
 * Checks that platform::PathBeside puts a file name in the folder of another path by cutting that
 * path after its last separator. Each platform has its own table. On Windows both slash kinds
 * split, and the name is always joined with a backslash. A drive prefix with no separator is
 * dropped. On Linux only '/' splits, so a backslash stays part of a name.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

namespace {

struct BesideCase {
    const char* file;
    const char* expected;
};

class PathBesideTest : public testing::TestWithParam<BesideCase> {};

TEST_P(PathBesideTest, SplitsAtTheLastSeparator) {
    EXPECT_EQ(platform::PathBeside(GetParam().file, "eeprom_write.txt"), GetParam().expected)
        << GetParam().file;
}

#ifdef _WIN32
// A drive letter with no separator, "D:x.cfg", keeps nothing of its folder, just like an empty
// path or a bare name.
INSTANTIATE_TEST_SUITE_P(
    Windows, PathBesideTest,
    testing::Values(BesideCase{"MyFile.cfg", "eeprom_write.txt"},
                    BesideCase{"D:\\My Folder\\MyFile.cfg", "D:\\My Folder\\eeprom_write.txt"},
                    BesideCase{"D:/My Folder/MyFile.cfg", "D:/My Folder\\eeprom_write.txt"},
                    BesideCase{"a\\b/c.cfg", "a\\b\\eeprom_write.txt"},
                    BesideCase{"a/b\\c.cfg", "a/b\\eeprom_write.txt"},
                    BesideCase{"\\x.cfg", "\\eeprom_write.txt"}, BesideCase{"D:x.cfg", "eeprom_write.txt"},
                    BesideCase{"", "eeprom_write.txt"}));
#else
// "a\\b/c.cfg" splits at the slash and keeps the backslash in the folder name.
INSTANTIATE_TEST_SUITE_P(
    Linux, PathBesideTest,
    testing::Values(BesideCase{"MyFile.cfg", "eeprom_write.txt"},
                    BesideCase{"/home/me/My Folder/MyFile.cfg", "/home/me/My Folder/eeprom_write.txt"},
                    BesideCase{"sub/MyFile.cfg", "sub/eeprom_write.txt"},
                    BesideCase{"/x.cfg", "/eeprom_write.txt"}, BesideCase{"a\\b.cfg", "eeprom_write.txt"},
                    BesideCase{"a\\b/c.cfg", "a\\b/eeprom_write.txt"}, BesideCase{"", "eeprom_write.txt"}));
#endif

} // namespace
