#!/usr/bin/python3
# Prints the bucket vectors of binding_table_test.cpp: Bob Jenkins' lookup2
# mix applied once to the binding key (MAC, VLAN) and to the static filter's
# key (LTL, VLAN), seed 0x2acb6d73, 2048 buckets. Written from the hash's
# description, sharing nothing with the data path's code.
M = 0xFFFFFFFF
GOLDEN = 0x9E3779B9
SEED = 0x2ACB6D73


def mix(a, b, c):
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return c


def binding(mac, vlan):
    a = (GOLDEN + mac[0] + (mac[1] << 8) + (mac[2] << 16) + (mac[3] << 24)) & M
    b = (GOLDEN + mac[4] + (mac[5] << 8) + ((vlan & 0xFF) << 16)) & M
    return mix(a, b, SEED) & 2047


def filt(ltl, vlan):
    a = (GOLDEN + ltl) & M
    b = (GOLDEN + ((vlan & 0xFF) << 16) + (0x100 if ltl else 0)) & M
    return mix(a, b, SEED) & 2047


MACS = [(0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC), (0x00, 0x00, 0x00, 0x00, 0x00, 0x00),
        (0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), (0x02, 0x00, 0x00, 0x00, 0x01, 0x2C)]
for mac in MACS:
    for vlan in (1, 10, 266, 522, 4094):
        print("{{0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x}, %d, %d}," % (mac + (vlan, binding(mac, vlan))))
for ltl in (0, 17, 50, 560):
    for vlan in (1, 10, 266):
        print("{%d, %d, %d}," % (ltl, vlan, filt(ltl, vlan)))
