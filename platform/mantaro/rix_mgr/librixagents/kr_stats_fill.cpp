// Port counters from the data path's port statistics.
#include "kr_stats_fill.h"

void kr_stats_port_from_dp(kr_stats_port_t *stats, const uint64_t words[KR_DP_PORT_STATS_WORDS])
{
    stats->rx_packets = words[0];
    stats->rx_word1 = words[1];
    stats->rx_word2 = words[2];
    stats->rx_word3 = words[3];
    stats->rx_bytes = words[4];
    stats->rx_drops = words[8];
    stats->rx_byte_rate = words[9] / 100;
    stats->rx_packet_rate = words[10] / 100;
    stats->tx_packets = words[11];
    stats->tx_word12 = words[12];
    stats->tx_word13 = words[13];
    stats->tx_word14 = words[14];
    stats->tx_bytes = words[15];
    stats->tx_drops = words[19];
    stats->tx_flood = words[20];
    stats->tx_byte_rate = words[21] / 100;
    stats->tx_packet_rate = words[22] / 100;
}
