#include "plugin/plugin.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/dir_read.h"
#include "platform/shared_library.h"

namespace korvane {
namespace {

struct kind_row {
    std::uint32_t kind;
    std::uint32_t version;
    std::string_view name;
};
constexpr std::array<kind_row, 9> kKinds{{
    {KORVANE_MODULE_COMMANDLINE, KORVANE_VERSION_COMMANDLINE, "commandline"},
    {KORVANE_MODULE_SERIALHANDLER, KORVANE_VERSION_SERIALHANDLER, "serialhandler"},
    {KORVANE_MODULE_VISUAL, KORVANE_VERSION_VISUAL, "visual-plugin"},
    {KORVANE_MODULE_INFILE_PARSER, KORVANE_VERSION_INFILE_PARSER, "infile-parser"},
    {KORVANE_MODULE_FILE_CONTAINER, KORVANE_VERSION_FILE_CONTAINER, "file-container"},
    {KORVANE_MODULE_AUDIO_DECODER, KORVANE_VERSION_AUDIO_DECODER, "audio decoder"},
    {KORVANE_MODULE_AUDIO_OUTPUT, KORVANE_VERSION_AUDIO_OUTPUT, "audio output"},
    {KORVANE_MODULE_AUDIO_MIXER, KORVANE_VERSION_AUDIO_MIXER, "audio mixer"},
    {KORVANE_MODULE_VIDEO_OUTPUT, KORVANE_VERSION_VIDEO_OUTPUT, "video output"},
}};

// Names the loader takes: 1 to 899 bytes, as every path of the program.
constexpr std::size_t kPathMax = 899;
constexpr std::string_view kLibrarySuffix = ".so";
constexpr std::string_view kNoneFound = "No DLLs found (in the directory of korvane.exe)!";

struct plugin_dll {
    std::string file_name;
    platform::shared_library library;
    std::vector<std::size_t> modules;          // indexes into the module table
    const korvane_dll_block* block = nullptr;  // valid while loaded
    std::size_t in_use = 0;                    // modules with a table
    std::size_t calls = 0;                     // guards alive
};

struct loader_state {
    std::mutex mutex;
    bool scanned = false;
    std::vector<std::unique_ptr<plugin_dll>> dlls;
    std::vector<std::unique_ptr<plugin_module>> modules;
};

loader_state& ls() {
    static loader_state s;
    return s;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    a = trimmed(a);
    b = trimmed(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool has_library_suffix(std::string_view name) {
    return name.size() > kLibrarySuffix.size() &&
           same_name(name.substr(name.size() - kLibrarySuffix.size()), kLibrarySuffix);
}

// The block of a loaded library, or null when it lacks the entry or has the wrong version.
const korvane_dll_block* entry_block(const platform::shared_library& lib) {
    void* sym = lib.symbol(KORVANE_DLL_ENTRY_NAME);
    if (!sym) return nullptr;
    const auto entry = reinterpret_cast<korvane_dll_entry_fn>(sym);
    const korvane_dll_block* block = entry();
    if (!block || block->version != KORVANE_DLL_VERSION) return nullptr;
    return block;
}

// The number of modules the block lists; KORVANE_DLL_MAX_MODULES or more refuses the library,
// and the walk never reads past that many slots.
std::size_t module_count(const korvane_dll_block& block) {
    std::size_t n = 0;
    while (n < KORVANE_DLL_MAX_MODULES && block.modules[n]) ++n;
    return n;
}

// Loads a library that passed the file checks; false when it cannot be loaded or its block
// is refused. Called with the mutex held.
bool load_dll(plugin_dll& dll) {
    if (dll.library.is_open()) return dll.block != nullptr;
    if (platform::check_library_file(dll.file_name) != platform::library_file_check::ok)
        return false;
    if (!dll.library.open(dll.file_name)) return false;
    dll.block = entry_block(dll.library);
    if (!dll.block || module_count(*dll.block) >= KORVANE_DLL_MAX_MODULES) {
        dll.block = nullptr;
        dll.library.close();
        return false;
    }
    return true;
}

void unload_dll(plugin_dll& dll) {
    dll.block = nullptr;
    dll.library.close();
}

// The libraries of the directory: absolute paths inside it, in name order so that the first
// found is the same on every run, files others could have changed left out.
std::vector<std::string> library_paths(const std::string& dir) {
    std::vector<std::string> out;
    const std::string root = platform::canonical_path(dir);
    if (root.empty()) return out;
    platform::dir_stream ds;
    if (!ds.open(root)) return out;
    std::string_view name;
    platform::dirent_type type{};
    while (ds.next(name, type)) {
        if (!has_library_suffix(name)) continue;
        const std::string full = platform::canonical_path(root + "/" + std::string(name));
        if (full.empty() || full.size() > kPathMax) continue;
        if (full.compare(0, root.size() + 1, root + "/") != 0) continue;
        if (full.find('/', root.size() + 1) != std::string::npos) continue;
        if (platform::check_library_file(full) != platform::library_file_check::ok) continue;
        out.push_back(full);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The first lookup: every library loaded once, its modules copied, and unloaded again.
void scan_locked(loader_state& s) {
    if (s.scanned) return;
    s.scanned = true;
    for (const std::string& path : library_paths(plugin_directory())) {
        auto dll = std::make_unique<plugin_dll>();
        dll->file_name = path;
        const std::size_t index = s.dlls.size();
        if (load_dll(*dll)) {
            const std::size_t n = module_count(*dll->block);
            for (std::size_t i = 0; i < n; ++i) {
                const korvane_module& rec = *dll->block->modules[i];
                auto m = std::make_unique<plugin_module>();
                m->kind = rec.kind;
                m->identifier = rec.id;
                m->short_name = rec.short_name ? std::string(rec.short_name) : std::string();
                m->version = rec.version;
                m->dll = index;
                m->position = i;
                dll->modules.push_back(s.modules.size());
                s.modules.push_back(std::move(m));
            }
            unload_dll(*dll);
        }
        s.dlls.push_back(std::move(dll));
    }
}

bool use_locked(loader_state& s, plugin_module& m) {
    if (m.ops) return true;
    plugin_dll& dll = *s.dlls[m.dll];
    if (!load_dll(dll)) return false;
    // The library may have been rebuilt meanwhile: its list must still hold the module.
    if (m.position >= module_count(*dll.block)) return false;
    const korvane_module& rec = *dll.block->modules[m.position];
    if (rec.kind != m.kind) return false;
    m.ops = rec.ops;
    if (!m.ops) return false;
    ++dll.in_use;
    return true;
}

void unload_if_idle(plugin_dll& dll) {
    if (dll.in_use == 0 && dll.calls == 0 && dll.library.is_open()) unload_dll(dll);
}

}  // namespace

std::string plugin_directory() {
    if (const char* d = std::getenv("KORVANE_PLUGIN_DIR"); d && *d) return d;
    const std::string exe = platform::canonical_path("/proc/self/exe");
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string_view plugin_kind_name(std::uint32_t kind) {
    for (const kind_row& r : kKinds)
        if (r.kind == kind) return r.name;
    return {};
}

std::uint32_t plugin_kind_version(std::uint32_t kind) {
    for (const kind_row& r : kKinds)
        if (r.kind == kind) return r.version;
    return 0;
}

plugin_module* plugin_find(std::uint32_t kind, std::uint32_t identifier, std::string_view name,
                           const plugin_module* after) {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    scan_locked(s);
    const bool any = identifier == 0 && trimmed(name).empty();
    bool past = after == nullptr;
    for (auto& mp : s.modules) {
        plugin_module& m = *mp;
        if (!past) {
            past = &m == after;
            continue;
        }
        if (m.kind != kind || m.version != plugin_kind_version(kind)) continue;
        if (!any && !(identifier != 0 && m.identifier == identifier) &&
            !(!trimmed(name).empty() && same_name(m.short_name, name)))
            continue;
        if (use_locked(s, m)) return &m;
    }
    return nullptr;
}

std::vector<std::string> plugin_names(std::uint32_t kind) {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    scan_locked(s);
    std::vector<std::string> out;
    for (const auto& m : s.modules)
        if (m->kind == kind && m->version == plugin_kind_version(kind))
            out.push_back(m->short_name);
    return out;
}

bool plugin_use(plugin_module& module) {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    return module.dll < s.dlls.size() && use_locked(s, module);
}

bool plugin_release(plugin_module& module) {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    if (module.dll >= s.dlls.size() || !module.ops) return false;
    plugin_dll& dll = *s.dlls[module.dll];
    module.ops = nullptr;
    --dll.in_use;
    unload_if_idle(dll);
    return !dll.library.is_open();
}

plugin_call_guard::plugin_call_guard(const plugin_module& module)
    : dll_(module.dll), ops_(nullptr) {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    if (dll_ >= s.dlls.size()) return;
    ++s.dlls[dll_]->calls;
    ops_ = module.ops;
}

plugin_call_guard::~plugin_call_guard() {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    if (dll_ >= s.dlls.size()) return;
    plugin_dll& dll = *s.dlls[dll_];
    --dll.calls;
    unload_if_idle(dll);
}

std::vector<std::string> plugin_list_lines() {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    scan_locked(s);
    std::vector<std::string> out;
    for (const auto& dll : s.dlls) {
        out.push_back(dll->file_name);
        for (const std::size_t i : dll->modules) {
            const plugin_module& m = *s.modules[i];
            const std::string kind_name(plugin_kind_name(m.kind));
            const bool supported = m.version == plugin_kind_version(m.kind) && !kind_name.empty();
            std::array<char, 160> line{};
            std::snprintf(line.data(), line.size(),
                          "  module: type:%4.4X (%-14s)  sname:%-8s  sver:%4.4X %s", m.kind,
                          kind_name.c_str(), m.short_name.c_str(), m.version,
                          supported ? "" : "not supp");
            out.emplace_back(line.data());
        }
    }
    if (s.modules.empty()) out.emplace_back(kNoneFound);
    return out;
}

void plugin_list(const std::function<void(std::string_view)>& line) {
    for (const std::string& l : plugin_list_lines()) {
        if (line)
            line(l);
        else
            std::printf("%s\n", l.c_str());
    }
    if (!line) std::fflush(stdout);
}

void plugin_unload_all() {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    for (auto& m : s.modules) m->ops = nullptr;
    for (auto& dll : s.dlls) {
        dll->in_use = 0;
        if (dll->calls == 0) unload_dll(*dll);
    }
    // Libraries a call still runs in stay loaded (and their records alive) until the end.
    bool busy = false;
    for (auto& dll : s.dlls) busy = busy || dll->calls != 0;
    if (busy) return;
    s.modules.clear();
    s.dlls.clear();
    s.scanned = false;
}

bool plugin_dll_loaded(const plugin_module& module) {
    loader_state& s = ls();
    const std::lock_guard lock(s.mutex);
    return module.dll < s.dlls.size() && s.dlls[module.dll]->library.is_open();
}

}  // namespace korvane
