/* The interface between Korvane and its plug-in modules.
 *
 * A plug-in is a shared library ("*.so") in the program's directory that exports
 *     const struct korvane_dll_block* korvane_dll_entrypoint(void);
 * The block names the version of this interface and lists the library's modules. The program
 * reads the list once at the first lookup, unloads the library again, and loads it once more
 * while one of its modules is in use. Plain C: a plug-in may be written in any language that
 * can export C functions.
 */
#ifndef KORVANE_PLUGIN_H
#define KORVANE_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORVANE_DLL_ENTRY_NAME "korvane_dll_entrypoint"
/* The version of the block korvane_dll_entrypoint returns. */
#define KORVANE_DLL_VERSION 336u
/* A library lists fewer modules than this. */
#define KORVANE_DLL_MAX_MODULES 16u

/* Module kinds and the interface version each kind must carry. */
#define KORVANE_MODULE_COMMANDLINE 0x100u
#define KORVANE_MODULE_SERIALHANDLER 0x140u
#define KORVANE_MODULE_VISUAL 0x340u
#define KORVANE_MODULE_INFILE_PARSER 0x540u
#define KORVANE_MODULE_FILE_CONTAINER 0x541u
#define KORVANE_MODULE_AUDIO_DECODER 0x600u
#define KORVANE_MODULE_AUDIO_OUTPUT 0x800u
#define KORVANE_MODULE_AUDIO_MIXER 0x810u
#define KORVANE_MODULE_VIDEO_OUTPUT 0x900u

#define KORVANE_VERSION_COMMANDLINE 339u
#define KORVANE_VERSION_SERIALHANDLER 339u
#define KORVANE_VERSION_VISUAL 339u
#define KORVANE_VERSION_INFILE_PARSER 345u
#define KORVANE_VERSION_FILE_CONTAINER 345u
#define KORVANE_VERSION_AUDIO_DECODER 340u
#define KORVANE_VERSION_AUDIO_OUTPUT 352u
#define KORVANE_VERSION_AUDIO_MIXER 352u
#define KORVANE_VERSION_VIDEO_OUTPUT 339u

/* One module of a library. `ops` points to the operation table of the module's kind. */
struct korvane_module {
    uint32_t kind;
    uint32_t id; /* a number a caller may ask for instead of the name; 0 none */
    const char* short_name;
    uint32_t version;
    const void* ops;
};

/* What korvane_dll_entrypoint returns: the version, then the modules, ended by NULL. */
struct korvane_dll_block {
    uint32_t version;
    const struct korvane_module* modules[];
};

typedef const struct korvane_dll_block* (*korvane_dll_entry_fn)(void);

/* ---- Port handlers (KORVANE_MODULE_SERIALHANDLER) ---------------------------------------- */

#define KORVANE_PORT_SEQUENCE_MAX 16u

/* One configured function: a byte sequence and the keyboard code it sends. */
struct korvane_port_function {
    uint8_t sequence[KORVANE_PORT_SEQUENCE_MAX];
    uint16_t key;
};

/* One configured handler, as the program hands it to the handler's operations. */
struct korvane_port_data {
    uint32_t port; /* 1-4 COM1-COM4, 5-7 LPT1-LPT3 */
    uint32_t sequence_length;
    uint32_t flags; /* bit 0: the configuration asked for 128 (stored as 2) */
    uint32_t baud;
    uint32_t function_count;
    const struct korvane_port_function* functions;
    /* Pushes a keyboard code as if the key had been pressed. */
    void (*push_key)(void* host, uint16_t key);
    void* host;
    /* The handler's own state, set by its init. */
    void* state;
};

struct korvane_port_ops {
    int (*init)(struct korvane_port_data* data); /* nonzero on success */
    void (*close)(struct korvane_port_data* data);
    void (*poll)(struct korvane_port_data* data); /* called 18 times a second */
};

/* ---- Container parsers (KORVANE_MODULE_INFILE_PARSER) ------------------------------------ */

/* How a parser reads its file: through the program's file operations. */
struct korvane_file_reader {
    void* file;
    /* Reads up to `bytes` bytes; the count read, 0 at the end, negative on an error. */
    int64_t (*read)(void* file, void* buffer, uint32_t bytes);
    /* Moves to byte `position`; the new position or a negative error. */
    int64_t (*seek)(void* file, int64_t position);
    int64_t (*size)(void* file);
};

/* What an opened file plays: interleaved signed little-endian PCM. */
struct korvane_stream_info {
    uint32_t rate;
    uint32_t channels;
    uint32_t bits;
    uint64_t frames; /* 0 when unknown */
};

struct korvane_parser_ops {
    /* The file extensions, upper case and without dots, separated by ",". */
    const char* extensions;
    /* Opens the file; the parser's state or NULL when the file is not in its format. */
    void* (*open)(const struct korvane_file_reader* reader, struct korvane_stream_info* info);
    /* Delivers up to `bytes` bytes of PCM; the count, 0 at the end, negative on an error. */
    int32_t (*read)(void* state, void* pcm, uint32_t bytes);
    void (*close)(void* state);
    /* Optional: moves to sample frame `frame`; the frame reached or a negative error. */
    int64_t (*seek)(void* state, uint64_t frame);
};

/* ---- Sound outputs (KORVANE_MODULE_AUDIO_OUTPUT) ----------------------------------------- */

struct korvane_output_ops {
    /* Opens the output for the format (signed little-endian PCM); `target` is the output
     * file or device the user named, or NULL. Nonzero on success. */
    int (*open)(const char* target, uint32_t rate, uint32_t channels, uint32_t bits);
    /* Plays `bytes` bytes; returns the count taken. */
    uint32_t (*write)(const void* data, uint32_t bytes);
    void (*close)(void);
};

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_PLUGIN_H */
