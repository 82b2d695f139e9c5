// The CFG file text a saved chip gives: the reader takes it back byte for byte, with its model.
#include "cfg/cfg_writer.h"

#include "cfg/cfg_file.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WriterCase {
    const char* name;
    ChipModel model;
    ChipModel readBack; // the model the reader finds in the text
};

class CfgWriterTest : public testing::TestWithParam<WriterCase> {};

TEST_P(CfgWriterTest, TheReaderReadsBackEveryByteAndTheModel) {
    // Distinct values, so a lost or reordered line shows.
    std::vector<uint8_t> values(0x35);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = static_cast<uint8_t>(0xFF - k * 5);
    }
    const std::string text = FormatCfgFile(values.data(), static_cast<int>(values.size()), GetParam().model,
                                           "saved, with Chip=TQ4700 in its comment");
    const CfgParse parse = ParseCfgText(text);
    ASSERT_TRUE(Accepted(parse));
    const CfgFile& cfg = parse.cfg;
    ASSERT_EQ(cfg.cfgPairCount, values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        EXPECT_EQ(cfg.cfgPairs[k].address, 0x40 + k);
        EXPECT_EQ(cfg.cfgPairs[k].value, values[k]) << k;
    }
    EXPECT_EQ(cfg.model, GetParam().readBack);
    EXPECT_EQ(text.find("; saved, with Chip=TQ4700 in its comment\n[Registers]\n0x40=0xFF\n0x41=0xFA\n"), 0u);
    EXPECT_NE(text.find("\n0x74=0xFB\n[Options]\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Models, CfgWriterTest,
                         testing::Values(WriterCase{"TQ4700", ChipModel::TQ4700, ChipModel::TQ4700},
                                         WriterCase{"TQ4703", ChipModel::TQ4703, ChipModel::TQ4703},
                                         WriterCase{"Unknown", ChipModel::Unknown, ChipModel::None}),
                         ParamName());

} // namespace
