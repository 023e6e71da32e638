// supervisor_config: what the supervisor connection sets on a host before the
// agent's link can come up, set through the data path's call channel: the
// switch domain and the card number (KR_HOST_ROOT names the host).
//
//   supervisor_config DOMAIN CARD [SUPERVISOR_MAC]
// With a MAC, that supervisor becomes the host's primary supervisor. It
// prints them and the MAC address the agent's device port takes (the
// card's MAC of index 4), where a supervisor sends the agent's frames.
#include <cstdio>
#include <cstdlib>

#include "kr_bytes.h"
#include "krdpa_indirect.h"

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: supervisor_config DOMAIN CARD [SUPERVISOR_MAC]\n");
        return 2;
    }
    char *end = nullptr;
    unsigned long domain = strtoul(argv[1], &end, 0);
    if (*end != '\0' || domain == 0 || domain > 0xFFFF) {
        fprintf(stderr, "supervisor_config: bad domain %s\n", argv[1]);
        return 2;
    }
    unsigned long card = strtoul(argv[2], &end, 0);
    if (*end != '\0' || card > 255) {
        fprintf(stderr, "supervisor_config: bad card %s\n", argv[2]);
        return 2;
    }
    uint8_t sup[6] = {};
    if (argc == 4) {
        unsigned v[6];
        char extra;
        if (sscanf(argv[3], "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &extra) != 6) {
            fprintf(stderr, "supervisor_config: bad MAC %s\n", argv[3]);
            return 2;
        }
        for (int i = 0; i < 6; i++) sup[i] = (uint8_t)v[i];
    }
    if (kr_dpa_api_init() != 0) {
        fprintf(stderr, "supervisor_config: no data path on this host\n");
        return 1;
    }
    uint8_t w[4];
    kr_put_le32(w, (uint32_t)domain);
    int a = kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr);
    kr_put_le32(w, (uint32_t)card);
    int b = kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr);
    uint8_t mac[6] = {};
    int c = kr_dpa_call_indirect1(75, 4, 1, mac, 6, nullptr);
    int d = argc == 4 ? kr_dpa_call_indirect1(400, 0, 3, sup, 6, nullptr) : 0;
    kr_dpa_api_exit();
    if (a != 0 || b != 0 || d != 0) {
        fprintf(stderr, "supervisor_config: the data path refused (%d, %d, %d)\n", a, b, d);
        return 1;
    }
    printf("domain %lu, card %lu", domain, card);
    if (c == 0) printf(", agent MAC %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (argc == 4) printf(", primary supervisor %s", argv[3]);
    printf("\n");
    return 0;
}
