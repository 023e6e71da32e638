// Printing builds and flow definitions, and freeing a decoded build.
#include "xty_build.h"

#include <array>
#include <cstdio>

#include "kr_bytes.h"
#include "krheap.h"
#include "krlog.h"

namespace {

constexpr uint32_t kStatusNull = 3;
constexpr uint32_t kRowBuckets = 13;

constexpr std::array<const char *, XTY_LAYERS> kLayers = {"2", "MPLS", "3"};
constexpr std::array<const char *, XTY_FEATURE_POINTS> kPoints = {"FIRST", "LAST"};

}  // namespace

const char *kr_nf_xty_layer_get_name(uint32_t layer) { return layer < kLayers.size() ? kLayers[layer] : "INVALID"; }

const char *kr_nf_xty_feature_point_get_name(uint32_t point)
{
    return point < kPoints.size() ? kPoints[point] : "INVALID";
}

void kr_nf_build_program_title(char (&title)[KR_NF_BUILD_TITLE_SIZE], const char *direction, const char *layer,
                               const char *point)
{
    snprintf(title, sizeof title, "%s program for layer %s in %s feature point", direction, layer, point);
}

uint32_t kr_nf_build_compiler_disassemble_program(const xty_build_program_st *program, const char *title)
{
    if (program == nullptr || program->code == nullptr || title == nullptr) return kStatusNull;
    kr_log_file_printf("%s: code_size[%d]\n", title, (int)program->code_size);
    // A tail shorter than a command is not one.
    for (uint32_t at = 0; at + XTY_BUILD_CMD_SIZE <= program->code_size; at += XTY_BUILD_CMD_SIZE) {
        const uint8_t *c = program->code + at;
        char line[256];
        snprintf(line, sizeof line, "%-40d offset: %3u size: %3u param: %3u", (int)kr_get_le32(c), kr_get_le32(c + 4),
                 kr_get_le32(c + 8), kr_get_le32(c + 12));
        kr_log_file_printf("    %s\n", line);
    }
    return 0;
}

uint32_t kr_nf_build_pkt_size_distr_show_state(const xty_build_st *build)
{
    if (build == nullptr) return kStatusNull;
    kr_log_file_printf("Log packet size distribution: %s\n", build->pkt_size_distr != nullptr ? "ON" : "OFF");
    return 0;
}

void kr_nf_pkt_size_distr_show_row(const kr_nf_pkt_size_distr_t *distr, const char *header, uint32_t first,
                                   uint64_t total)
{
    kr_log_file_printf("\n  %s\n  ", header);
    for (uint32_t i = first; i < first + kRowBuckets && i < KR_NF_PKT_SIZE_BUCKETS; i++) {
        const uint64_t f = (distr->counter[i] - distr->baseline[i]) * 1000 / total;
        if (f == 1000) kr_log_file_printf(" 1.00");
        else kr_log_file_printf(" .%03u", (unsigned)f);
    }
    kr_log_file_printf("\n");
}

uint32_t kr_nf_pkt_size_distr_show(const kr_nf_pkt_size_distr_t *distr)
{
    if (distr == nullptr) return kStatusNull;
    uint64_t total = 0;
    for (uint32_t i = 0; i < KR_NF_PKT_SIZE_BUCKETS; i++) total += distr->counter[i] - distr->baseline[i];
    const bool millions = total > 999999999ull;
    kr_log_file_printf("\nPacket size distribution (%u%s total packets):", (unsigned)(millions ? total / 1000000 : total),
                       millions ? "M" : "");
    const uint64_t divisor = total == 0 ? 1 : total;
    kr_nf_pkt_size_distr_show_row(distr, " 1-32   64   96  128  160  192  224  256  288  320  352  384  416", 0,
                                  divisor);
    kr_nf_pkt_size_distr_show_row(distr, "  448  480  512  544  576 1024 1536 2048 2560 3072 3584 4096 4608",
                                  kRowBuckets, divisor);
    return 0;
}

uint32_t kr_nf_build_pkt_size_distr_show(const xty_build_st *build)
{
    if (build == nullptr) return kStatusNull;
    return build->pkt_size_distr == nullptr ? 0 : kr_nf_pkt_size_distr_show(build->pkt_size_distr);
}

uint32_t kr_nf_build_show(const xty_build_st *build)
{
    if (build == nullptr) return kStatusNull;
    if (build->lost_flows != 0) kr_log_file_printf("Lost flows: %u\n", build->lost_flows);
    uint32_t st = kr_nf_build_pkt_size_distr_show_state(build);
    if (st == 0) st = kr_nf_build_pkt_size_distr_show(build);
    if (st != 0) return st;
    for (uint32_t d = 0; d < XTY_DIRECTIONS; d++)
        for (uint32_t l = 0; l < XTY_LAYERS; l++)
            for (uint32_t p = 0; p < XTY_FEATURE_POINTS; p++) {
                const xty_build_program_st *prog = xty_build_program(build, d, l, p);
                if (prog->code == nullptr) continue;
                char title[KR_NF_BUILD_TITLE_SIZE];
                kr_nf_build_program_title(title, kr_nf_xty_direction_get_name(d), kLayers[l], kPoints[p]);
                if ((st = kr_nf_build_compiler_disassemble_program(prog, title)) != 0) return st;
            }
    return 0;
}

void kr_nf_print_flow_def(const flow_def_st *def)
{
    if (def == nullptr) return;
    kr_log_file_printf("Flow Definition:\n  Users:           %d\n  Key Offset:      %d\n  #Keys:           %d\n"
                       "  #Non-Keys:       %d\n  #Internal:       %d\n  Key-size:        %d\n"
                       "  Non-Key-size:    %d\n  Internal-size:   %d\n  Record-size:     %d\n"
                       "  Table-width:     %d\n",
                       (int)def->users, (int)def->key_offset, (int)def->num_key_fields, (int)def->num_non_key_fields,
                       (int)def->num_internal_fields, (int)def->key_size, (int)def->non_key_size,
                       (int)def->internal_size, (int)def->record_size, (int)def->table_width);
    for (const flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(def->field_list, f, 0))
        kr_log_file_printf("    Field: %d Type: %d size: %d offset: %d param: %d\n", (int)f->field, (int)f->type,
                           (int)f->size, (int)f->offset, (int)f->param);
}

void kr_nf_build_free(xty_build_st *build)
{
    if (build == nullptr) return;
    for (uint32_t d = 0; d < XTY_DIRECTIONS; d++)
        for (uint32_t l = 0; l < XTY_LAYERS; l++)
            for (uint32_t p = 0; p < XTY_FEATURE_POINTS; p++) {
                xty_build_program_st *prog = xty_build_program(build, d, l, p);
                if (prog->code != nullptr) kr_heap_free(kr_agent_heap, prog->code);
                prog->code = nullptr;
            }
    kr_heap_free(kr_agent_heap, build);
}
