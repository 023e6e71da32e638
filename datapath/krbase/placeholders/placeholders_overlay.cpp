// PLACEHOLDERS for the overlay encapsulation's parts not built yet.
#include "kr_placeholders.h"
#include "krbd_neighbours.h"
#include "krporttable.h"

// ---- The layer-3 LISP stages ----------------------------------------------------------------------
// The stages let every frame go on.
#include "krlisp_neighbours.h"

uint32_t kr_l3lisp_preprocess_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_preprocess_stage");
    return 0;
}

uint32_t kr_l3lisp_encap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_encap_stage");
    return 0;
}

uint32_t kr_l3lisp_decap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_decap_stage");
    return 0;
}

uint32_t kr_l3lisp_drop_list_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_drop_list_stage");
    return 0;
}
