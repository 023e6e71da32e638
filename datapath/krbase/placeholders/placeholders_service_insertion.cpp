// PLACEHOLDERS for the service insertion data path's parts not built yet:
// the segmentation and list stage, the layer-3 service interfaces, and the
// flow manager's clearing. One section each; whoever builds a section
// deletes it whole.
#include "kr_placeholders.h"

#include "krpacket.h"
#include "kr_platform_pkt.h"
#include "krsdp_neighbours.h"
#include "krsdptun.h"
