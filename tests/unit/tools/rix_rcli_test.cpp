// The output rule at the edges of the supervisor's buffer.
#include <gtest/gtest.h>

#include <string>

#include "fake_dp.h"

namespace {

struct RemoteBuffer {
    RemoteBuffer(long position)
    {
        memset(rix_rcli_buffer, 0, sizeof(rix_rcli_buffer));
        rix_rcli_buffer_ptr = rix_rcli_buffer + position;
        rix_rcli_print_len = 0;
    }
    ~RemoteBuffer()
    {
        rix_rcli_buffer_ptr = nullptr;
        rix_rcli_print_len = 0;
    }
    long position() const { return rix_rcli_buffer_ptr - rix_rcli_buffer; }
};

TEST(OutputRule, IdleStateWritesStandardOutputWhateverTheLength)
{
    std::string big(70000, 'a');
    EXPECT_EQ(capture_stdout([&] { kr_rcli_print("%s\n", big.c_str()); }), big + "\n");
    EXPECT_EQ(rix_rcli_print_len, 0);
}

TEST(OutputRule, TextsAtTheEndOfTheBuffer)
{
    std::string t300(300, 'b');
    {
        // 201 bytes remain: the text is cut to the 200 characters that fit.
        RemoteBuffer rb(49799);
        kr_rcli_print("%s", t300.c_str());
        EXPECT_EQ(std::string(rix_rcli_buffer + 49799), std::string(200, 'b'));
        EXPECT_EQ(rix_rcli_buffer[RIX_RCLI_BUFFER_SIZE - 1], '\0');
        EXPECT_EQ(rix_rcli_print_len, 300);
        // The cut leaves no room: every later text is dropped.
        kr_rcli_print("more\n");
        EXPECT_LT(RIX_RCLI_BUFFER_SIZE - rb.position(), RIX_RCLI_MIN_ROOM);
        EXPECT_EQ(std::string(rix_rcli_buffer + 49799), std::string(200, 'b'));
    }
    {
        // 200 bytes remain: even a short text is dropped.
        RemoteBuffer rb(49800);
        kr_rcli_print("0123456789");
        EXPECT_EQ(rb.position(), 49800);
        EXPECT_EQ(rix_rcli_buffer[49800], '\0');
    }
    {
        // A text of up to 200 characters is never cut.
        RemoteBuffer rb(49799);
        kr_rcli_print("%s", std::string(200, 'c').c_str());
        EXPECT_EQ(rb.position(), 49999);
        EXPECT_EQ(rix_rcli_print_len, 200);
    }
}

TEST(OutputRule, LongOutputIsKeptUpToTheMarginWithoutCookie)
{
    RemoteBuffer rb(0);
    std::string expect;
    for (int i = 0; i < 6000; i++) {   // 60,000 bytes of 10-byte lines
        kr_rcli_print("line %04d\n", i);
        if ((long)expect.size() <= RIX_RCLI_BUFFER_SIZE - RIX_RCLI_MIN_ROOM) {
            char l[16];
            snprintf(l, sizeof(l), "line %04d\n", i);
            expect += l;
        }
    }
    EXPECT_EQ(std::string(rix_rcli_buffer, (size_t)rb.position()), expect);
    EXPECT_EQ(rb.position(), 49800);
    EXPECT_EQ(rix_rcli_more_output, 0u);
}

}  // namespace
