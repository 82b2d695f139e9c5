// Names table-driven cases after their "name" field.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct ParamName {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& p) const {
        return p.param.name;
    }
};
