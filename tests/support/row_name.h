// The name generator of parameterised suites whose rows carry a name field:
// each case is listed as suite/test/ROW, the same in every build, so that a
// failing case can be named and run again on its own. GoogleTest refuses a
// name outside [A-Za-z0-9_] and a name given twice within a suite.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct row_name {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};
