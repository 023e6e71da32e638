// Virtual zones: the zone table and its operations.
#include "krvsim.h"

uint32_t kr_debug_print_krvsim = 0x87;

kr_vzone_t *vzone_table[KR_VZONE_TABLE_SIZE];
uint8_t kr_num_vzones;
