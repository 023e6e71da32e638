// Internet checksums of IPv4 packets the data path builds or rewrites in
// place: the header checksum, and the completion of a TCP or UDP checksum
// whose field holds the folded pseudo-header sum (what the host's checksum
// offload leaves there). Both start at the IPv4 header and trust the caller
// that the header and segment lie in the buffer.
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
// The folded one's-complement sum of the IPv4 pseudo-header of 'iph' for
// its protocol and the segment length the total length gives.
uint16_t kr_ip_pseudo_sum(const uint8_t *iph);
