// The flow field catalogue: names built from the tokens, groups, the
// type, key and parameter lists held against the table, sizes, the
// derivation registry, show, and the catalogue's life.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "flow_field.h"
#include "netflow_env.h"

namespace {

using netflow_test::FlowLib;

// Every test starts with the base environment up and the catalogue filled on top of it, and the
// stop runs in the opposite order. Tests that need to see the catalogue empty derive from FlowLib
// directly and call flow_field_init and flow_field_exit themselves.
class Catalogue : public FlowLib {
protected:
    void SetUp() override
    {
        FlowLib::SetUp();
        flow_field_init();
    }
    void TearDown() override
    {
        // The catalogue goes before the base environment, because its stop gives back heap objects
        // and list heads; the Life test below counts both.
        flow_field_exit();
        FlowLib::TearDown();
    }
};

TEST_F(Catalogue, NamesFromTheTokens)
{
    // The three names are checked separately since none follows from another by a change of case:
    // id 10 is "paksect" in the short name, "Packet Section" in the long one, and has its words in
    // another order for the CLI.
    struct Case {
        uint32_t id;
        const char *short_name, *long_name, *cli_name;
    };
    const Case cases[] = {
        {2, "l2 src vlan id", "Layer 2 Source VLAN ID", "datalink source-vlan-id"},
        {156, "flows", "Counter Flows", "counter flows"},
        {146, "flow pzb class id", "Flow PZB Class ID", "flow class"},
        {10, "datalink header paksect", "Datalink Header Packet Section", "datalink section header"},
        {111, "trns src port", "Trns Source Port", "transport source-port"},
        {158, "bytes long", "Counter Bytes Long", "counter bytes long"},
        {1, "reserved", "Reserved", "misc reserved"},
        {176, "hardware field", "Hardware Field", ""},
        {12, "datalink dot1q vlan", "Datalink Dot1q VLAN", "datalink dot1q vlan"},
        {113, "icmp ipv4 type", "ICMP IPv4 Type", "transport icmp ipv4 type"},
        {174, "time first", "Timestamp First", "timestamp sys-uptime first"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(flow_field_get_short_name(c.id), c.short_name);
        EXPECT_STREQ(flow_field_get_long_name(c.id), c.long_name);
        // Id 176 has short and long names but an empty CLI name. EXPECT_STREQ tells an empty
        // string from a null pointer, so the getter must return "" here.
        EXPECT_STREQ(flow_field_get_cli_name(c.id), c.cli_name);
    }
    // Two ids share one CLI name, so that name alone does not identify a field.
    EXPECT_STREQ(flow_field_get_cli_name(130), "interface name");
    EXPECT_STREQ(flow_field_get_cli_name(137), "interface name");
    EXPECT_STREQ(flow_field_get_desc(1), "Reserved for client use only");
    EXPECT_STREQ(flow_field_get_desc(166), "Total number of bytes (64 bit counter) (updated)");
}

TEST_F(Catalogue, Groups)
{
    struct Case {
        uint32_t id;
        const char *cli_name, *desc;
    };
    const Case cases[] = {
        {1, "layer2", "Layer 2 fields"},     {11, "icmp-ipv4", "IPv4 ICMP fields"},
        {14, "interface", "Interface fields"}, {18, "counter", "Counters"},
        {19, "timestamp", "Timestamps"},     {17, "v9-scope", "V9 scope fields"},
        {4, "mpls", "MPLS fields"},          {8, "trns", "Transport fields"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(flow_field_group_get_cli_name(c.id), c.cli_name);
        EXPECT_STREQ(flow_field_group_get_desc(c.id), c.desc);
    }
    // Group 4 has names in the table above, yet no field may belong to it; the loop walks the
    // whole id range to hold that.
    for (uint32_t id = 1; id <= FLOW_FIELD_MAX; id++) EXPECT_NE(flow_field_get_group(id), 4u) << id;
    // Group 0 is also what flow_field_get_group returns for an absent id, so passing that answer
    // on gives empty strings and not a null pointer.
    for (uint32_t g : {0u, 20u}) {
        EXPECT_STREQ(flow_field_group_get_cli_name(g), "");
        EXPECT_STREQ(flow_field_group_get_desc(g), "");
    }
}

// The lists of types, parameter kinds and key eligibility, written
// out here again so that a slip in the table shows.
TEST_F(Catalogue, TypesParametersAndKeysAsListed)
{
    // Both ends of a range are included: {20, 23} yields 20, 21, 22 and 23, and {38, 38} yields
    // the single id 38.
    auto ids = [](std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        std::set<uint32_t> s;
        for (auto [a, b] : ranges)
            for (uint32_t i = a; i <= b; i++) s.insert(i);
        return s;
    };
    // Ids in none of these sets are expected to be plain FLOW_FIELD_TYPE_UINT. The sets must stay
    // disjoint, because the loop below lets the last matching set win.
    const std::pair<uint32_t, std::set<uint32_t>> types[] = {
        {FLOW_FIELD_TYPE_COUNTER, ids({{156, 173}})},
        {FLOW_FIELD_TYPE_UINT_X8, ids({{38, 38}, {69, 69}, {109, 109}})},
        {FLOW_FIELD_TYPE_HEX, ids({{148, 148}, {176, 176}})},
        {FLOW_FIELD_TYPE_CHUNK, {1, 10, 11, 40, 41, 81, 82, 106, 107}},
        {FLOW_FIELD_TYPE_BITMASK, {25, 26, 37, 61, 63, 68, 80, 84, 85, 99, 108, 125, 126, 147}},
        {FLOW_FIELD_TYPE_MAC, ids({{20, 23}})},
        {FLOW_FIELD_TYPE_IP_MASK, {76, 79, 102, 105}},
        {FLOW_FIELD_TYPE_IPV4_ADDR, {50, 51, 74, 75, 77, 78, 151}},
        {FLOW_FIELD_TYPE_IPV6_ADDR, {52, 53, 100, 101, 103, 104}},
        {FLOW_FIELD_TYPE_FWD_STATUS, {48}},
        {FLOW_FIELD_TYPE_INTERFACE, ids({{130, 134}})},
        {FLOW_FIELD_TYPE_DIRECTION, {139}},
        {FLOW_FIELD_TYPE_BOOLEAN, {49}},
        {FLOW_FIELD_TYPE_TIME_EARLIEST, {174}},
        {FLOW_FIELD_TYPE_TIME_LATEST, {175}},
        {FLOW_FIELD_TYPE_STRING, {137, 138, 145}},
    };
    // The parameter kind is independent of the type: 130 is an interface field that takes a packet
    // section size, and 125 is a bitmask that takes TCP flags. Ids listed nowhere here expect
    // FLOW_FIELD_PARAM_NONE.
    const std::pair<uint32_t, std::set<uint32_t>> params[] = {
        {FLOW_FIELD_PARAM_SIZE_LONG, {176}},
        {FLOW_FIELD_PARAM_PAKSECT_SIZE, {1, 10, 11, 40, 41, 81, 82, 106, 107, 130}},
        {FLOW_FIELD_PARAM_MIN_MASK_IPV4, {75, 76, 78, 79}},
        {FLOW_FIELD_PARAM_MIN_MASK_IPV6, {101, 102, 104, 105}},
        {FLOW_FIELD_PARAM_TCP_FLAGS, {125}},
    };
    std::set<uint32_t> not_key = ids({{30, 31}, {35, 36}, {59, 60}, {65, 66}, {71, 72}, {91, 92}, {96, 97}, {156, 175}});
    // Seven pairs give 14 ids and 156 to 175 gives 20, together 34. A set swallows duplicates
    // silently, so the count catches an overlapping or mistyped range before it is used.
    ASSERT_EQ(not_key.size(), 34u);
    for (uint32_t id = 1; id <= FLOW_FIELD_MAX; id++) {
        SCOPED_TRACE(id);
        uint32_t type = FLOW_FIELD_TYPE_UINT, param = FLOW_FIELD_PARAM_NONE;
        for (const auto &[t, s] : types)
            if (s.count(id) != 0) type = t;
        for (const auto &[p, s] : params)
            if (s.count(id) != 0) param = p;
        EXPECT_EQ(flow_field_get_type(id), type);
        EXPECT_EQ(flow_field_get_param(id), param);
        EXPECT_EQ(flow_field_is_key(id), not_key.count(id) != 0 ? 0u : 1u);
        // Non-key use is open to every field, while key use is denied to the 34 ids above. The two
        // answers are therefore not opposites, and a field eligible as a key is eligible as a
        // non-key too.
        EXPECT_EQ(flow_field_is_non_key(id), 1u);
        EXPECT_GE(flow_field_get_group(id), 1u);
        EXPECT_NE(flow_field_get_desc(id)[0], '\0');
        EXPECT_EQ(strchr(flow_field_get_desc(id), '\n'), nullptr) << "one line";
    }
}

TEST_F(Catalogue, SizesNarrowerOrWiderThanThePacketField)
{
    // Size 0 does not mean that a field is absent: 130 and 176 are in the catalogue with size 0,
    // and both take a parameter in the lists above.
    const std::pair<uint32_t, uint32_t> sizes[] = {{5, 1},  {6, 1},  {7, 1},   {8, 1},   {19, 1},  {14, 1},  {15, 2},
                                                   {87, 3}, {39, 4}, {110, 4}, {131, 2}, {132, 2}, {133, 4}, {134, 4},
                                                   {100, 16}, {158, 8}, {130, 0}, {176, 0}};
    for (auto [id, size] : sizes) EXPECT_EQ(flow_field_get_size(id), size) << id;
}

TEST_F(Catalogue, AbsentIdsAnswerNothing)
{
    // The ids are the one below the first, the one just past 176, and the largest 32-bit value,
    // which would wrap to 0 if a range check added one to it.
    for (uint32_t id : {0u, 177u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(flow_field_get_group(id), 0u);
        EXPECT_EQ(flow_field_get_size(id), 0u);
        EXPECT_EQ(flow_field_get_param(id), 0u);
        EXPECT_EQ(flow_field_get_type(id), 0u);
        EXPECT_EQ(flow_field_is_key(id), 0u);
        EXPECT_EQ(flow_field_is_non_key(id), 0u);
        EXPECT_STREQ(flow_field_get_cli_name(id), "");
        EXPECT_STREQ(flow_field_get_long_name(id), "");
        EXPECT_STREQ(flow_field_get_short_name(id), "");
        EXPECT_STREQ(flow_field_get_desc(id), "");
        // Both show functions run inside one capture, so a single comparison proves that neither
        // prints anything for an absent id.
        testing::internal::CaptureStdout();
        flow_field_show(id);
        flow_field_show_internal(id);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST_F(Catalogue, Show)
{
    // Only one stdout capture can be open at a time in gtest, so each one is closed by
    // GetCapturedStdout before the next begins.
    testing::internal::CaptureStdout();
    flow_field_show(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "flow_field_info for field \"datalink source-vlan-id\" :-\n"
              "    long name                - Layer 2 Source VLAN ID\n"
              "    short name               - l2 src vlan id\n"
              "    size                     - 2\n"
              "    alignment                - 2\n");
    const std::pair<uint32_t, const char *> types[] = {{74, "IPv4 Address"}, {38, "Decimal, 8 octet units"},
                                                       {10, "Hexadecimal"},  {49, "Invalid Type"},
                                                       {137, "Invalid Type"}, {175, "Decimal"}};
    for (auto [id, name] : types) {
        testing::internal::CaptureStdout();
        flow_field_show_internal(id);
        const std::string out = testing::internal::GetCapturedStdout();
        // The label in front and the newline behind make the match exact: "Decimal" expected for
        // 175 cannot be satisfied by the "Decimal, 8 octet units" that 38 prints.
        EXPECT_NE(out.find(std::string("    display type             - ") + name + "\n"), std::string::npos) << out;
    }
}

TEST_F(Catalogue, ParameterNames)
{
    // Value 7 reads "None" just as 0 does, so the caller gets printable text for it as well.
    const char *names[] = {"None", "Size Long", "Field Size", "Packet Section Size", "Minimum Mask (IPv4)",
                           "Minimum Mask (IPv6)", "TCP Flags", "None"};
    for (uint32_t k = 0; k < 8; k++) EXPECT_STREQ(flow_field_param_to_string(k), names[k]) << k;
}

TEST_F(Catalogue, TheSixDerivationsAndTheirPairs)
{
    // The rows are in the order in which the registry is walked, so this pins the sequence as well
    // as the content. Each source, 61, 84 and 25, has its DSCP derivation before its precedence
    // one.
    const std::tuple<uint32_t, uint32_t, flow_field_convert_func_t> want[] = {
        {61, 63, flow_field_tos_to_dscp}, {61, 62, flow_field_tos_to_prec}, {84, 85, flow_field_tos_to_dscp},
        {84, 86, flow_field_tos_to_prec}, {25, 26, flow_field_tos_to_dscp}, {25, 27, flow_field_tos_to_prec},
    };
    flow_field_convert_st *e = flow_field_get_first_convert();
    for (const auto &[src, dst, fn] : want) {
        // A registry that ends early stops the test here, instead of repeating the same failure
        // for each remaining row.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(flow_field_convert_get_src_field(e), src);
        EXPECT_EQ(flow_field_convert_get_dst_field(e), dst);
        EXPECT_EQ(flow_field_convert_get_function(e), fn);
        e = flow_field_get_next_convert(e);
    }
    // The walk must end right after the sixth entry, so an extra derivation fails here.
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(flow_field_convert_get_src_field(nullptr), 0u);
    EXPECT_EQ(flow_field_convert_get_function(nullptr), nullptr);

    // A derivation is identified by its source and destination; the function does not count. 61 to
    // 63 is already registered with flow_field_tos_to_dscp, so offering it with another function
    // is still refused.
    EXPECT_EQ(flow_field_add_convert(61, 63, flow_field_tos_to_prec), FLOW_STATUS_ALREADY_EXISTS);
    EXPECT_EQ(flow_field_add_convert(0, 63, flow_field_tos_to_prec), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_add_convert(61, 177, flow_field_tos_to_prec), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_add_convert(63, 61, flow_field_tos_to_prec), FLOW_STATUS_SUCCESS) << "the reverse pair is new";

    // 0xB9 is 1011 1001 in binary. Its top six bits, 101110, are DSCP 46 and its top three, 101,
    // are precedence 5. The lowest bit is set too, so a missing shift would change the result.
    uint8_t tos = 0xB9, out = 0;
    flow_field_tos_to_dscp(&tos, &out);
    EXPECT_EQ(out, 46);
    flow_field_tos_to_prec(&tos, &out);
    EXPECT_EQ(out, 5);
}

// The catalogue before its start, after its stop and through a second life.
class Life : public FlowLib {};

TEST_F(Life, EmptyBeforeInitAndAfterExitAndASecondCycleLeaksNothing)
{
    EXPECT_EQ(flow_field_get_first_convert(), nullptr);
    // Field 158 has size 8 once the catalogue is filled, so 0 here can only mean that its record
    // is not there.
    EXPECT_EQ(flow_field_get_size(158), 0u);
    // The counts are taken before the first start, and each stop must bring them back exactly;
    // anything the catalogue kept would show as a difference.
    const uint32_t objects = heap_objects(), heads = list_heads_out();
    // The second pass proves that the stop leaves a state from which the start works again, not
    // merely that memory was returned.
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        flow_field_init();
        EXPECT_EQ(flow_field_get_size(158), 8u);
        EXPECT_STREQ(flow_field_group_get_cli_name(1), "layer2");
        EXPECT_NE(flow_field_get_first_convert(), nullptr);
        flow_field_exit();
        EXPECT_EQ(heap_objects(), objects);
        EXPECT_EQ(list_heads_out(), heads);
        EXPECT_EQ(flow_field_get_first_convert(), nullptr);
        EXPECT_EQ(flow_field_get_size(158), 0u);
        EXPECT_STREQ(flow_field_get_long_name(2), "");
        EXPECT_STREQ(flow_field_group_get_cli_name(1), "");
    }
    // A derivation added while the catalogue is empty makes the registry again.
    EXPECT_EQ(flow_field_add_convert(25, 26, flow_field_tos_to_dscp), FLOW_STATUS_SUCCESS);
    // The first entry is the one just added, which shows that none of the built-in six survived
    // the last stop.
    EXPECT_EQ(flow_field_convert_get_dst_field(flow_field_get_first_convert()), 26u);
    // This stop has no matching start: it clears a registry that flow_field_add_convert alone
    // brought into being.
    flow_field_exit();
}

// A heap too small for the whole catalogue: the records that fit are
// registered, the others answer as absent, and the stop frees what was made.
TEST_F(Life, RecordsThatCannotBeAllocatedStayAbsent)
{
    // The agent heap is a global that the base fixture also relies on, so the real one is kept
    // aside and put back at the end.
    kr_heap_t *agent = kr_agent_heap;
    kr_agent_heap = kr_heap_create("small agent", 1024, 16384);
    ASSERT_NE(kr_agent_heap, nullptr);
    flow_field_init();
    uint32_t present = 0;
    for (uint32_t id = 1; id <= FLOW_FIELD_MAX; id++) {
        // Size alone would miss field 130, which is present with size 0, so a CLI name counts as a
        // sign of presence as well.
        if (flow_field_get_size(id) != 0 || flow_field_get_cli_name(id)[0] != '\0') present++;
        if (flow_field_info_list[id] == nullptr) {
            EXPECT_STREQ(flow_field_get_long_name(id), "") << id;
        }
    }
    // The two bounds together show that the heap ran out part of the way through. If all or none
    // of the records fitted, the test would say nothing about a partly filled catalogue.
    EXPECT_GT(present, 0u);
    EXPECT_LT(present, FLOW_FIELD_MAX);
    // The stop must come while the small heap is still the agent heap, since the records were made
    // there. Its object count then has to be 0 before it is destroyed.
    flow_field_exit();
    EXPECT_EQ(kr_agent_heap->objects, 0u);
    EXPECT_EQ(kr_heap_destroy(kr_agent_heap, 0), 0);
    kr_agent_heap = agent;
}

}  // namespace
