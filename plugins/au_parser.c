/* An example container parser module: "AUREAD" reads Sun/NeXT audio files (".au", ".snd") with
 * linear PCM of 8 to 32 bits, and hands the samples on little-endian. */
#include <stdlib.h>
#include <string.h>

#include "korvane_plugin.h"

/* Checks the header once at opening and then works from byte counts in the state: left is what
   reading may still deliver, data and total bound where seeking may go. Reading converts the
   samples inside the caller's buffer and lowers left; seeking sets left anew from the position
   reached. The reader is kept as a pointer, so it must outlive the state. */
#define AU_MAGIC 0x2e736e64u
#define AU_HEADER_MIN 24u
#define AU_HEADER_MAX 65536u
#define AU_UNKNOWN_SIZE 0xffffffffu
#define AU_LINEAR_8 2u
#define AU_LINEAR_32 5u
#define AU_CHANNELS_MAX 8u

struct au_state {
    const struct korvane_file_reader* reader;
    uint32_t width;
    uint64_t left;  /* bytes of data still to deliver */
    uint64_t data;  /* where the samples start */
    uint64_t total; /* bytes of samples */
    uint32_t align; /* bytes of one sample frame */
};

static uint32_t be32(const unsigned char* p) {
    /* The casts come before the shifts because a plain byte is promoted to int, where a top byte
       of 0x80 or more would reach the sign bit. */
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void* au_open(const struct korvane_file_reader* reader, struct korvane_stream_info* info) {
    unsigned char h[AU_HEADER_MIN];
    uint32_t offset, size, encoding, rate, channels;
    int64_t file_size;
    struct au_state* st;
    if (!reader || !reader->read || !info) return NULL;
    if (reader->read(reader->file, h, sizeof h) != (int64_t)sizeof h) return NULL;
    if (be32(h) != AU_MAGIC) return NULL;
    offset = be32(h + 4);
    size = be32(h + 8);
    encoding = be32(h + 12);
    rate = be32(h + 16);
    channels = be32(h + 20);
    if (offset < AU_HEADER_MIN || offset > AU_HEADER_MAX) return NULL;
    if (encoding < AU_LINEAR_8 || encoding > AU_LINEAR_32) return NULL;
    if (rate == 0 || channels == 0 || channels > AU_CHANNELS_MAX) return NULL;
    if (!reader->seek || reader->seek(reader->file, offset) != (int64_t)offset) return NULL;
    /* Allocated after the last check of the header and the seek, so no failing path has a state to
       free. */
    st = (struct au_state*)calloc(1, sizeof *st);
    if (!st) return NULL;
    st->reader = reader;
    st->width = encoding - 1; /* 2..5 are 8, 16, 24, 32 bits */
    file_size = reader->size ? reader->size(reader->file) : -1;
    if (size != AU_UNKNOWN_SIZE)
        st->left = size;
    else
        st->left = file_size > (int64_t)offset ? (uint64_t)(file_size - offset) : 0;
    /* A header that promises more than the file holds is cut to what is there: size 1000 at offset
       24 in a file of 524 bytes leaves 500. */
    if (file_size >= (int64_t)offset && st->left > (uint64_t)(file_size - offset))
        st->left = (uint64_t)(file_size - offset);
    /* Drops a partial last frame, so total is a multiple of align: 500 bytes of 24-bit stereo
       become 498, or 83 frames. */
    st->left -= st->left % ((uint64_t)st->width * channels);
    st->data = offset;
    st->total = st->left;
    st->align = st->width * channels;
    info->rate = rate;
    info->channels = channels;
    info->bits = st->width * 8;
    info->frames = st->left / ((uint64_t)st->width * channels);
    return st;
}

static int32_t au_read(void* state, void* pcm, uint32_t bytes) {
    struct au_state* st = (struct au_state*)state;
    unsigned char* out = (unsigned char*)pcm;
    uint32_t i, k, want;
    int64_t got;
    if (!st || !pcm) return -1;
    want = bytes - bytes % st->width;
    /* Keeps the count within the signed 32-bit return value. */
    if (want > 0x40000000u) want = 0x40000000u;
    if ((uint64_t)want > st->left) want = (uint32_t)st->left;
    if (want == 0) return 0;
    got = st->reader->read(st->reader->file, out, want);
    if (got <= 0) return (int32_t)got;
    got -= got % st->width;
    for (i = 0; i < (uint32_t)got; i += st->width) {
        /* Reverses each sample in place; with three bytes the middle one stays, so 12 34 56
           becomes 56 34 12. */
        for (k = 0; k < st->width / 2; ++k) {
            const unsigned char t = out[i + k];
            out[i + k] = out[i + st->width - 1 - k];
            out[i + st->width - 1 - k] = t;
        }
        /* 8-bit samples are signed in the file and unsigned outside: 0x00, silence, becomes 0x80. */
        if (st->width == 1) out[i] ^= 0x80u;
    }
    st->left -= (uint64_t)got;
    return (int32_t)got;
}

static void au_close(void* state) {
    free(state);
}

static int64_t au_seek(void* state, uint64_t frame) {
    struct au_state* st = (struct au_state*)state;
    uint64_t at;
    if (!st) return -1;
    at = frame * st->align;
    /* A frame past the end lands on the end: with align 4 and total 400, frame 150 gives byte 400
       and returns 100. */
    if (at > st->total) at = st->total;
    if (st->reader->seek(st->reader->file, (int64_t)(st->data + at)) != (int64_t)(st->data + at))
        return -1;
    /* Set only after the seek has succeeded, so a failed one leaves the count as it was. */
    st->left = st->total - at;
    return (int64_t)(at / st->align);
}

static const struct korvane_parser_ops g_ops = {"AU,SND", au_open, au_read, au_close, au_seek};
static const struct korvane_module g_parser = {KORVANE_MODULE_INFILE_PARSER, 0, "AUREAD",
                                               KORVANE_VERSION_INFILE_PARSER, &g_ops};
static const struct korvane_dll_block g_block = {KORVANE_DLL_VERSION, {&g_parser, NULL}};

const struct korvane_dll_block* korvane_dll_entrypoint(void) {
    return &g_block;
}
