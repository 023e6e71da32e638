// The data-path build of the infrastructure tests: the platform layer started
// for the whole program, and a log statement that hands each line to the
// tests' capture the way the agent forwards its lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "dp_test_shim.h"
#include "kr_platform.h"

kr_log_forward_fn_t kr_log_forward = nullptr;
uint32_t kr_debug_log_file = 0;

void kr_log_emit(uint32_t module, uint32_t level, const char *fmt, ...)
{
    kr_log_entry_t e{};
    kr_platform_current_time(&e.sec, &e.usec);
    e.level = (uint16_t)level;
    e.module = module;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(e.text, sizeof e.text, fmt, ap);
    va_end(ap);
    kr_log_forward_fn_t forward = kr_log_forward;
    if (forward == nullptr) return;
    uint8_t wire[KR_LOG_ENTRY_SIZE];
    kr_log_entry_encode(&e, wire);
    forward(KR_LOG_OP_ADD_ENTRY, 0, 0, wire, KR_LOG_ENTRY_SIZE, nullptr);
}

namespace {

class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(platform_module_init(), 0); }
    void TearDown() override { platform_module_exit(); }
};

const ::testing::Environment *const platform_environment =
    ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

}  // namespace
