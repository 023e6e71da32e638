#!/usr/bin/python3
"""The flow hash's expected values, from its formulas alone (for fm_hash_test).

  mix A B C                                        -> mix(A, B, C)
  flow LAYER DIR SIP DIP SPORT DPORT SMAC DMAC PROTO ETYPE -> hash1 hash2
  emb ADDR PORT PROTO                              -> the embryonic bucket

Numbers may be given in any base Python reads (0x...); MACs as 12 hex digits.
"""
import sys

M = 0xFFFFFFFF


def mix(a, b, c):
    a, b, c = a & M, b & M, c & M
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


def flow(layer, d, sip, dip, sport, dport, smac, dmac, proto, etype):
    if layer < 2:
        return 0, 0x20000
    if layer == 2:
        m1, m2 = (dmac, smac) if d == 0 else (smac, dmac)
        if d not in (0, 1):
            m1 = m2 = bytes(6)
        A, B = int.from_bytes(m1[2:6], 'big'), int.from_bytes(m2[2:6], 'big')
        h1, h2 = int.from_bytes(m1[0:2], 'big'), int.from_bytes(m2[0:2], 'big')
        x = (mix(A, B, h1 << 16 | h2) ^ mix(A, B, etype)) & 0x1FFFF
        y = ((mix(B, A, etype | h2 << 16) ^ mix(B, A, h1)) & 0x1FFFF) + 0x20000
        return x, y
    if d == 0:
        a, b, p, q = dip, sip, dport, sport
    elif d == 1:
        a, b, p, q = sip, dip, sport, dport
    else:
        a = b = p = q = 0
    if layer == 3:
        p = q = 0
    x = (mix(a, b, p << 16 | q) ^ mix(a, b, proto)) & 0x1FFFF
    y = ((mix(b, a, proto | q << 16) ^ mix(b, a, p)) & 0x1FFFF) + 0x20000
    return x, y


def main(argv):
    n = lambda s: int(s, 0)
    if argv[0] == 'mix':
        print(mix(n(argv[1]), n(argv[2]), n(argv[3])))
    elif argv[0] == 'flow':
        layer, d, sip, dip, sport, dport = (n(v) for v in argv[1:7])
        smac, dmac = bytes.fromhex(argv[7]), bytes.fromhex(argv[8])
        print(*flow(layer, d, sip, dip, sport, dport, smac, dmac, n(argv[9]), n(argv[10])))
    elif argv[0] == 'emb':
        addr, port, proto = n(argv[1]), n(argv[2]), n(argv[3])
        print((addr >> 10 ^ addr >> 20 ^ addr ^ port ^ port >> 10 ^ proto) & 0x3FFFF)
    else:
        sys.exit('unknown request ' + argv[0])


if __name__ == '__main__':
    main(sys.argv[1:])
