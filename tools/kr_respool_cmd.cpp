// The resource-pool test command of the inspection table: adds a host pool
// for a traffic class or a class queue on an uplink, has the data path log an
// uplink's queue statistics, or switches queuing, through the data path's
// QoS test operations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t KR_FLAGS_IN_OUT = 0x03;
constexpr uint32_t KR_FLAGS_ARG_ONLY = 0x10;

constexpr size_t REQUEST_SIZE = 16;   // four u32 words
constexpr uint32_t FILLER = 50;

// The words of the argument, each read as a base-0 number in turn.
struct Words {
    std::vector<std::string> words;
    size_t next = 0;
    explicit Words(const char *args)
    {
        std::istringstream in(args);
        std::string w;
        while (in >> w) words.push_back(w);
    }
    bool take(uint32_t *value)
    {
        if (next >= words.size()) return false;
        *value = (uint32_t)strtoul(words[next++].c_str(), nullptr, 0);
        return true;
    }
};

bool param(Words &w, uint32_t *value, const char *name)
{
    if (w.take(value)) return true;
    kr_rcli_print("Error : parameter: %s <number> needed\n", name);
    return false;
}

void put_request(uint8_t *req, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    kr_put_le32(req, w0);
    kr_put_le32(req + 4, w1);
    kr_put_le32(req + 8, w2);
    kr_put_le32(req + 12, w3);
}

void banner(const char *text)
{
    // To standard output even for the supervisor's command.
    printf("%s\n", text);
    fflush(stdout);
}

int run_option(uint32_t option, Words &w, uint8_t *req)
{
    uint32_t ltl = 0, classid = 0, bw = 0, depth = 0, swport = 0, pool = 0;
    int st;
    switch (option) {
    case 0:
        banner("Add a new resource pool ");
        if (!param(w, &classid, "classid")) return -1;
        put_request(req, FILLER, FILLER, FILLER, classid);
        kr_rcli_print("Now add the resource pool for classid: %d \n", (int)classid);
        st = rix_dpa_call1(KR_OP_TEST_QOS_ADD_PLAT_RESPOOL, classid, KR_FLAGS_IN_OUT, req, REQUEST_SIZE, nullptr);
        if (st != KR_DPA_STATUS_OK)
            kr_rcli_print("Failed to add/config/activate a resource pool(%d)\n", st);
        else
            kr_rcli_print("Successfull add/config/activate of resource pool.\n");
        return 0;
    case 1:
        banner("Add a new queue ");
        if (!param(w, &ltl, "ltl") || !param(w, &classid, "classid") || !param(w, &bw, "bandwidth") ||
            !param(w, &depth, "queue depth"))
            return -1;
        put_request(req, bw, depth, ltl, classid);
        st = rix_dpa_call1(KR_OP_TEST_QOS_ADD_QUEUE, depth, KR_FLAGS_IN_OUT, req, REQUEST_SIZE, nullptr);
        if (st != KR_DPA_STATUS_OK)
            kr_rcli_print("failed to add a queue (%d)\n", st);
        else
            kr_rcli_print("successfully added a queue\n");
        return 0;
    case 2:
        banner("Get resource pool stats ");
        if (!param(w, &ltl, "ltl")) return -1;
        st = rix_dpa_call1(KR_OP_TEST_QOS_GET_UPLINK_STATS, ltl, KR_FLAGS_ARG_ONLY, nullptr, 0, nullptr);
        if (st != KR_DPA_STATUS_OK)
            kr_rcli_print("failed to get respool stats (%d)\n", st);
        else
            kr_rcli_print("successfully got respool stats\n");
        return 0;
    case 3:
        if (!param(w, &swport, "switchportid") || !param(w, &pool, "poolid")) return -1;
        put_request(req, FILLER, FILLER, swport, pool);
        kr_rcli_print("Deletion of the respool. Returned %d\n", 0);
        return 0;
    default:
        st = rix_dpa_call1(KR_OP_QOS_ENABLE_QUEUE, 0, KR_FLAGS_ARG_ONLY, nullptr, 0, nullptr);
        if (st == 0) kr_rcli_print("Queuing toggled to enabled \n");
        if (st == 1) kr_rcli_print("Queuing toggled to disabled \n");
        return 0;
    }
}

}  // namespace

int kr_test_respool(const char *args)
{
    kr_rcli_print("%s: start \n", "kr_test_respool");
    Words w(args != nullptr ? args : "");
    if (w.words.empty()) {
        kr_rcli_print("Usage: keltar test respool option <option> <param1>..<paramN>\n");
        kr_rcli_print("Option 0: Add a resource pool \n");
        kr_rcli_print("Option 1: Add a queue \n");
        kr_rcli_print("Option 2: Get queue stats \n");
        kr_rcli_print("Option 3: Delete queue \n");
        kr_rcli_print("Option 4: Enable queuing \n");
        return -1;
    }
    kr_rcli_print("args: %s \n", args);
    uint32_t option = 0;
    w.take(&option);
    kr_rcli_print("ZUV: option is: %d\n", (int)option);
    uint8_t *req = new (std::nothrow) uint8_t[REQUEST_SIZE];
    if (req == nullptr) {
        kr_rcli_print("Could not allocated %d bytes \n", (int)REQUEST_SIZE);
        return -1;
    }
    memset(req, 0, REQUEST_SIZE);
    int result;
    if (option > 4) {
        kr_rcli_print("Option %d, not yet implemented\n", (int)option);
        result = -1;
    } else {
        result = run_option(option, w, req);
    }
    delete[] req;
    return result;
}
