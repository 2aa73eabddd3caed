/* An example sound output module: "AUFILE" writes what it plays into a Sun/NeXT audio file
 * (the ".au" form: a 24-byte big-endian header, then big-endian PCM). The file is the one the
 * user names as the output file, or "KORVANE.AU" in the current directory. */
#include <stdio.h>
#include <string.h>

#include "korvane_plugin.h"

#define AU_MAGIC 0x2e736e64u
#define AU_HEADER_BYTES 24u
#define AU_UNKNOWN_SIZE 0xffffffffu
#define AU_LINEAR_8 2u
#define AU_LINEAR_16 3u
#define AU_LINEAR_24 4u
#define AU_LINEAR_32 5u

static FILE* g_file;
static uint32_t g_bits;
static uint32_t g_data_bytes;

static void put_be32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static int write_header(uint32_t size, uint32_t encoding, uint32_t rate, uint32_t channels) {
    unsigned char h[AU_HEADER_BYTES];
    put_be32(h, AU_MAGIC);
    put_be32(h + 4, AU_HEADER_BYTES);
    put_be32(h + 8, size);
    put_be32(h + 12, encoding);
    put_be32(h + 16, rate);
    put_be32(h + 20, channels);
    return fwrite(h, 1, sizeof h, g_file) == sizeof h;
}

static void au_close(void) {
    if (!g_file) return;
    /* The real size, now that it is known. */
    if (fseek(g_file, 8, SEEK_SET) == 0) {
        unsigned char b[4];
        put_be32(b, g_data_bytes);
        fwrite(b, 1, sizeof b, g_file);
    }
    fclose(g_file);
    g_file = NULL;
}

static int au_open(const char* target, uint32_t rate, uint32_t channels, uint32_t bits) {
    uint32_t encoding;
    au_close();
    switch (bits) {
        case 8:
            encoding = AU_LINEAR_8;
            break;
        case 16:
            encoding = AU_LINEAR_16;
            break;
        case 24:
            encoding = AU_LINEAR_24;
            break;
        case 32:
            encoding = AU_LINEAR_32;
            break;
        default:
            return 0;
    }
    if (rate == 0 || channels == 0) return 0;
    g_file = fopen(target && *target ? target : "KORVANE.AU", "wb");
    if (!g_file) return 0;
    g_bits = bits;
    g_data_bytes = 0;
    if (!write_header(AU_UNKNOWN_SIZE, encoding, rate, channels)) {
        au_close();
        return 0;
    }
    return 1;
}

/* The program hands little-endian samples; the file holds big-endian ones (8-bit samples are
 * unsigned from the program and signed in the file). */
static uint32_t au_write(const void* data, uint32_t bytes) {
    const unsigned char* in = (const unsigned char*)data;
    const uint32_t width = g_bits / 8;
    unsigned char buf[4096];
    uint32_t done = 0;
    if (!g_file || width == 0) return 0;
    bytes -= bytes % width;
    while (done < bytes) {
        uint32_t n = bytes - done, i, k;
        if (n > sizeof buf) n = sizeof buf - sizeof buf % width;
        for (i = 0; i < n; i += width) {
            for (k = 0; k < width; ++k) buf[i + k] = in ? in[done + i + width - 1 - k] : 0;
            if (width == 1) buf[i] ^= 0x80u;
        }
        if (fwrite(buf, 1, n, g_file) != n) break;
        done += n;
    }
    g_data_bytes += done;
    return done;
}

static const struct korvane_output_ops g_ops = {au_open, au_write, au_close};
static const struct korvane_module g_output = {KORVANE_MODULE_AUDIO_OUTPUT, 0, "AUFILE",
                                               KORVANE_VERSION_AUDIO_OUTPUT, &g_ops};
static const struct korvane_dll_block g_block = {KORVANE_DLL_VERSION, {&g_output, NULL}};

const struct korvane_dll_block* korvane_dll_entrypoint(void) {
    return &g_block;
}
