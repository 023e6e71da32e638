// Shared pieces of the codec tests: a fixture that owns the agent heap and
// checks that nothing is left in it, and an independent reader of 16-bit TLV
// arrays for checking what travels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "krheap.h"

using bytes = std::vector<uint8_t>;

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, kr_heap_init());
        ASSERT_EQ(0, kr_agent_heap_init());
    }
    void TearDown() override
    {
        for (void *p : owned_)
            if (p != nullptr) kr_heap_free(kr_agent_heap, p);
        EXPECT_EQ(0u, kr_agent_heap->objects) << "blocks left in the agent heap";
        kr_agent_heap_exit();
        kr_heap_exit(1);
    }
    // Frees 'p' into the agent heap at the end of the test.
    template <class T>
    T *own(T *p)
    {
        owned_.push_back(static_cast<void *>(p));
        return p;
    }

private:
    std::vector<void *> owned_;
};

// Decodes 'a' with a codec set's X_to_struct: the record, which the caller
// frees (or own()s), or none after a failed expectation.
template <class T, class A>
T *decode_with(uint32_t (*to_struct)(T **, const A *, int32_t, uint32_t), const bytes &a)
{
    T *r = nullptr;
    EXPECT_EQ(0u, to_struct(&r, a.data(), int32_t(a.size()), 0));
    return r;
}

// Encodes 'record' with a codec set's X_to_tlv into a fresh vector.
template <class T, class Fn>
bytes encode_with(Fn to_tlv, const T &record)
{
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    uint32_t rc = to_tlv(&record, &buf, &alloc, 0, &used, 0);
    EXPECT_EQ(0u, rc);
    bytes out;
    if (rc == 0) out.assign(buf, buf + used);
    if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
    return out;
}

struct tlv_item {
    uint16_t type;
    bytes value;
};

// The TLVs of a 16-bit array, read by hand; fails the test on a malformed array.
inline std::vector<tlv_item> tlv_items(const bytes &a)
{
    std::vector<tlv_item> items;
    if (a.size() < 4) {
        ADD_FAILURE() << "array shorter than its count";
        return items;
    }
    uint32_t count = (uint32_t(a[0]) << 24) | (uint32_t(a[1]) << 16) | (uint32_t(a[2]) << 8) | a[3];
    size_t pos = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (pos + 4 > a.size()) {
            ADD_FAILURE() << "TLV header " << i << " past the end";
            return items;
        }
        uint16_t type = uint16_t((a[pos] << 8) | a[pos + 1]);
        uint16_t len = uint16_t((a[pos + 2] << 8) | a[pos + 3]);
        if (pos + 4 + len > a.size()) {
            ADD_FAILURE() << "TLV " << i << " value past the end";
            return items;
        }
        items.push_back({type, bytes(a.begin() + pos + 4, a.begin() + pos + 4 + len)});
        pos += 4 + len;
    }
    EXPECT_EQ(a.size(), pos) << "bytes after the last counted TLV";
    return items;
}

inline std::vector<uint16_t> tlv_types(const bytes &a)
{
    std::vector<uint16_t> t;
    for (const tlv_item &i : tlv_items(a)) t.push_back(i.type);
    return t;
}

// The value of the first TLV of 'type'; fails the test when there is none.
inline bytes tlv_value(const bytes &a, uint16_t type)
{
    for (const tlv_item &i : tlv_items(a))
        if (i.type == type) return i.value;
    ADD_FAILURE() << "no TLV " << type;
    return {};
}

// The TLVs of a 32-bit array (u32 count, u32 types and lengths), read by hand.
inline std::vector<tlv_item> tlv32_items(const bytes &a)
{
    auto be32 = [&](size_t p) {
        return (uint32_t(a[p]) << 24) | (uint32_t(a[p + 1]) << 16) | (uint32_t(a[p + 2]) << 8) | a[p + 3];
    };
    std::vector<tlv_item> items;
    if (a.size() < 4) {
        ADD_FAILURE() << "array shorter than its count";
        return items;
    }
    uint32_t count = be32(0);
    size_t pos = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (pos + 8 > a.size()) {
            ADD_FAILURE() << "TLV header " << i << " past the end";
            return items;
        }
        uint32_t type = be32(pos), len = be32(pos + 4);
        if (len > a.size() - pos - 8) {
            ADD_FAILURE() << "TLV " << i << " value past the end";
            return items;
        }
        items.push_back({uint16_t(type), bytes(a.begin() + pos + 8, a.begin() + pos + 8 + len)});
        pos += 8 + len;
    }
    EXPECT_EQ(a.size(), pos) << "bytes after the last counted TLV";
    return items;
}

inline std::vector<uint16_t> tlv32_types(const bytes &a)
{
    std::vector<uint16_t> t;
    for (const tlv_item &i : tlv32_items(a)) t.push_back(i.type);
    return t;
}

inline bytes tlv32_value(const bytes &a, uint16_t type)
{
    for (const tlv_item &i : tlv32_items(a))
        if (i.type == type) return i.value;
    ADD_FAILURE() << "no TLV " << type;
    return {};
}

// A record of type T with room for 'extra' bytes of counted elements after
// its fixed part, zeroed.
template <class T>
struct block_of {
    explicit block_of(size_t extra = 0) : storage(sizeof(T) + extra, 0) {}
    T *operator->() { return reinterpret_cast<T *>(storage.data()); }
    T &operator*() { return *reinterpret_cast<T *>(storage.data()); }
    std::vector<uint8_t> storage;
};
