// A private host root for one test program: created before the first test,
// removed after the last; devices and logs of the stand-in live below it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vmksim.h"

inline std::string &temp_root()
{
    static std::string root;
    return root;
}

class TempRootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vmksim_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        temp_root() = tmpl;
        setenv("KR_HOST_ROOT", tmpl, 1);
        vmksim_SetRoot(tmpl);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + temp_root() + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
};
