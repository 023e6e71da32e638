// Internet checksums of IP packets the data path builds or rewrites in
// place: the IPv4 header checksum, and the completion of a TCP or UDP
// checksum whose field holds the folded pseudo-header sum (what the host's
// checksum offload leaves there). The IPv4 calls start at the IPv4 header
// and trust the caller that the header and segment lie in the buffer.
#pragma once

#include <cstdint>

// The Internet checksum of 'len' bytes (an odd last byte as a word's high
// byte), ready to store: for a header or message whose checksum field is 0.
uint16_t kr_inet_checksum(const uint8_t *p, uint32_t len);
// Writes bytes 10-11 of the header (header length from IHL).
void kr_ip_hdr_checksum(uint8_t *iph);
// 0 after writing the TCP or UDP checksum over the segment the total length
// gives (a UDP result of 0 is stored as 0xFFFF); -1 for any other protocol,
// the packet untouched.
int kr_l4_checksum_complete(uint8_t *iph);
// The same behind the IPv6 header at 'ip6', of which 'room' bytes lie in
// the buffer: TCP or UDP right behind its 40 bytes (as the host hands an
// open checksum over), the segment its payload length gives. 0 after
// writing; -1 for another next header or a segment past 'room', the packet
// untouched.
int kr_l4_checksum_complete_v6(uint8_t *ip6, uint32_t room);
// kr_l4_checksum_complete for an IPv4 header of which 'room' bytes lie in
// the buffer: -1, the packet untouched, where its header or total length
// is short of the checksum field or reaches past 'room'.
int kr_l4_checksum_complete_v4(uint8_t *iph, uint32_t room);
// The folded one's-complement sum of the IPv4 pseudo-header of 'iph' for
// its protocol and the segment length the total length gives.
uint16_t kr_ip_pseudo_sum(const uint8_t *iph);
