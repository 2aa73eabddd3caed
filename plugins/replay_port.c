/* An example port handler module: "REPLAY" needs no device. Started on any port (parallel
 * ones too), it sends the keys of its configured functions once each, one per poll, in the
 * order of the SerialFunc lines: a way to try a key sequence out, and a model for handlers of
 * real devices. */
#include <stdlib.h>

#include "korvane_plugin.h"

struct replay_state {
    uint32_t next;
};

static int replay_init(struct korvane_port_data* d) {
    struct replay_state* st;
    if (!d || !d->push_key) return 0;
    st = (struct replay_state*)calloc(1, sizeof *st);
    if (!st) return 0;
    d->state = st;
    return 1;
}

static void replay_close(struct korvane_port_data* d) {
    if (!d) return;
    free(d->state);
    d->state = NULL;
}

static void replay_poll(struct korvane_port_data* d) {
    struct replay_state* st = d ? (struct replay_state*)d->state : NULL;
    if (!st || st->next >= d->function_count) return;
    d->push_key(d->host, d->functions[st->next].key);
    ++st->next;
}

static const struct korvane_port_ops g_ops = {replay_init, replay_close, replay_poll};
static const struct korvane_module g_handler = {KORVANE_MODULE_SERIALHANDLER, 0, "REPLAY",
                                                KORVANE_VERSION_SERIALHANDLER, &g_ops};
static const struct korvane_dll_block g_block = {KORVANE_DLL_VERSION, {&g_handler, NULL}};

const struct korvane_dll_block* korvane_dll_entrypoint(void) {
    return &g_block;
}
