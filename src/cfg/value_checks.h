// The chip's electrical rules applied to the CFG values.
#pragma once

#include "cfg/cfg_file.h"

#include <vector>

enum class RuleLevel { Error, Warning, Fatal };

struct ValueRule {
    RuleLevel level;
    // Whether the rule fires on the file's values for 0x40 + k (v[k]; 0 past the file's entries).
    bool (*fires)(const uint8_t* v);
    // The message, in pieces printed one after the other.
    std::vector<const char*> pieces;
};

// The rules the file breaks, in the order they are reported.
std::vector<const ValueRule*> BrokenRules(const CfgFile& cfg);

// The value report on standard error: its header, each broken rule in red, then the clean result or
// "Exceptions Found in" the file. Whether to go on is the command's question.
void ReportCfgValues(const CfgFile& cfg, const std::vector<const ValueRule*>& broken);
