/* Libraries the loader must refuse or mark, built once per case with REFUSE_CASE:
 * 1 a wrong block version, 2 no entry point, 3 sixteen modules, 4 a parser of an old interface
 * version beside a good one, 5 a second parser named like the example's. */
#include <stddef.h>

#include "korvane_plugin.h"

static const struct korvane_parser_ops g_ops = {"AU", NULL, NULL, NULL, NULL};

#if REFUSE_CASE == 1
static const struct korvane_module g_m = {KORVANE_MODULE_INFILE_PARSER, 0, "BADVER",
                                          KORVANE_VERSION_INFILE_PARSER, &g_ops};
static const struct korvane_dll_block g_block = {KORVANE_DLL_VERSION + 1, {&g_m, NULL}};
#elif REFUSE_CASE == 2
/* Exports something, but not the entry. */
int korvane_not_an_entry(void) {
    return (int)g_ops.extensions[0];
}
#elif REFUSE_CASE == 3
#define M(n)                                                                                 \
    static const struct korvane_module g_m##n = {KORVANE_MODULE_INFILE_PARSER, n, "MANY" #n, \
                                                 KORVANE_VERSION_INFILE_PARSER, &g_ops};
M(1)
M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15) M(16) static const
    struct korvane_dll_block g_block = {
        KORVANE_DLL_VERSION,
        {&g_m1, &g_m2, &g_m3, &g_m4, &g_m5, &g_m6, &g_m7, &g_m8, &g_m9, &g_m10, &g_m11, &g_m12,
         &g_m13, &g_m14, &g_m15, &g_m16, NULL}};
#elif REFUSE_CASE == 4
static const struct korvane_module g_old = {KORVANE_MODULE_INFILE_PARSER, 0, "OLDPARS", 344,
                                            &g_ops};
static const struct korvane_module g_odd = {0x777, 0, "ODDKIND", 1, &g_ops};
static const struct korvane_dll_block g_block = {KORVANE_DLL_VERSION, {&g_old, &g_odd, NULL}};
#elif REFUSE_CASE == 5
static const struct korvane_module g_m = {KORVANE_MODULE_INFILE_PARSER, 0x4155u, "AUREAD",
                                          KORVANE_VERSION_INFILE_PARSER, &g_ops};
static const struct korvane_dll_block g_block = {KORVANE_DLL_VERSION, {&g_m, NULL}};
#endif

#if REFUSE_CASE != 2
const struct korvane_dll_block* korvane_dll_entrypoint(void) {
    return &g_block;
}
#endif
