#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "krbase64.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string encode(const Bytes &in)
{
    std::string out(4 * ((in.size() + 2) / 3) + 1, 'Z');
    int n = kr_base64_encode(out.data(), in.data(), (int)in.size());
    EXPECT_EQ(out[(size_t)n], '\0');
    out.resize((size_t)n);
    return out;
}

// The decoder's result and the bytes it wrote.
struct Decoded {
    int rc;
    Bytes bytes;
};

Decoded decode(const std::string &in)
{
    Bytes out(3 * in.size() / 4 + 1, 0xEE);
    int rc = kr_base64_decode(out.data(), in.data(), (int)in.size());
    EXPECT_EQ(out.back(), 0xEE) << "wrote past 3 * n / 4";
    out.resize(rc > 0 ? (size_t)rc : 0);
    return {rc, out};
}

// Runs coreutils' base64 on 'in'; false when it could not be run.
bool coreutils_encode(const Bytes &in, std::string *out)
{
    char path[] = "/tmp/krbase64_testXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    bool ok = write(fd, in.data(), in.size()) == (ssize_t)in.size();
    close(fd);
    std::string cmd = std::string("/usr/bin/base64 -w 0 ") + path;
    FILE *p = ok ? popen(cmd.c_str(), "r") : nullptr;
    out->clear();
    if (p != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
        ok = pclose(p) == 0;
    } else {
        ok = false;
    }
    unlink(path);
    return ok;
}

TEST(Base64, KnownVectors)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // RFC 4648 section 10.
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Bytes in(c.in, c.in + strlen(c.in));
        EXPECT_EQ(encode(in), c.out);
        Decoded d = decode(c.out);
        EXPECT_EQ(d.rc, (int)(strlen(c.out) / 4 * 3));
        d.bytes.resize(in.size());   // padding positions decode as zero bytes
        EXPECT_EQ(d.bytes, in);
    }
    char out[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(kr_base64_encode(out, reinterpret_cast<const uint8_t *>("x"), -3), 0);
    EXPECT_EQ(out[0], '\0');
}

TEST(Base64, MatchesCoreutils)
{
    if (access("/usr/bin/base64", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/base64";
    std::mt19937 rng(64);
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 70; n++) lengths.push_back(n);
    lengths.insert(lengths.end(), {255, 256, 257, 1000, 4096, 65537});
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        Bytes in(n);
        for (uint8_t &b : in) b = (uint8_t)rng();
        std::string want;
        ASSERT_TRUE(coreutils_encode(in, &want));
        EXPECT_EQ(encode(in), want);

        Decoded d = decode(want);
        ASSERT_EQ(d.rc, (int)((n + 2) / 3 * 3));
        for (size_t i = n; i < d.bytes.size(); i++) EXPECT_EQ(d.bytes[i], 0) << i;
        d.bytes.resize(n);
        EXPECT_EQ(d.bytes, in);
        EXPECT_EQ(kr_base64_is_encode_valid(want.data(), (int)want.size()), (int)n);
    }
}

TEST(Base64, DecodeTrimmingAndRefusals)
{
    struct Case {
        std::string in;
        int rc;
        Bytes bytes;
    };
    const Bytes foobar = {'f', 'o', 'o', 'b', 'a', 'r'};
    const Case cases[] = {
        {"Zm9vYmFy", 6, foobar},
        {" \t Zm9vYmFy \t\r\n", 6, foobar},
        {"Zm9vYmFy\n\n-", 6, foobar},
        {"Zm9vYmFy-\r", 6, foobar},
        // Input bytes count modulo 128.
        {"\xda\xed\xb9\xf6YmFy\xa0", 6, foobar},
        {"Zm=v", 3, {0x66, 0x60, 0x2f}},   // '=' inside a group is six zero bits
        {"Zg==", 3, {'f', 0, 0}},
        {"", 0, {}},
        {"   \t", 0, {}},
        {"\n", -1, {}},
        {"Zm9vY", -1, {}},
        {" Zm9vY \n", -1, {}},
        {"Zm9 vYmFy", -1, {}},
        {"Zm9v\nYmFy", -1, {}},
        {"Zm9v-mFy", -1, {}},
        {"Zm*v", -1, {}},
        {"Zm9vYm.y", -1, {}},
        {std::string("Zm\0v", 4), -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Decoded d = decode(c.in);
        EXPECT_EQ(d.rc, c.rc);
        if (c.rc >= 0) {
            EXPECT_EQ(d.bytes, c.bytes);
        }
    }
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(kr_base64_decode(out, "Zm9v", -4), -1);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(Base64, IsEncodeValid)
{
    struct Case {
        const char *in;
        int rc;
    };
    const Case cases[] = {
        {"Zm9v", 3},   {"Zm8=", 2},    {"Zg==", 1},    {"  Zm9vYg==\n", 4}, {"Zm=v", 3},
        {"", -1},      {"   ", -1},    {"Zm9", -1},    {"Zm*v", -1},        {"Zm9v Zm9v", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(kr_base64_is_encode_valid(c.in, (int)strlen(c.in)), c.rc);
    }
}

}  // namespace
