#pragma once
// The plug-in module loader: finds the "*.so" libraries of the program's directory, reads the
// module list each exports (korvane_plugin.h), lends a module to the subsystem that asks for it
// by kind and identifier or name, keeps its library loaded while the module is in use, and
// lists everything for the dlls option.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_plugin.h"

namespace korvane {

// The program's copy of one module record.
struct plugin_module {
    std::uint32_t kind = 0;
    std::uint32_t identifier = 0;
    std::string short_name;
    std::uint32_t version = 0;
    // The module's operation table while it is handed out; null otherwise.
    const void* ops = nullptr;
    std::size_t dll = 0;       // index of its library
    std::size_t position = 0;  // its place in the library's own list
};

// The directory searched: $KORVANE_PLUGIN_DIR when set, else the executable's directory.
std::string plugin_directory();

// The kind's name as the list shows it (empty for an unknown kind) and its version.
std::string_view plugin_kind_name(std::uint32_t kind);
// 0 for an unknown kind.
std::uint32_t plugin_kind_version(std::uint32_t kind);

// The first module of `kind` (libraries in name order, then their list order) whose identifier
// equals `identifier` or whose short name equals `name` (case ignored, blanks trimmed), or the
// first of the kind when neither is given (0 and empty). `after` continues a search behind an
// earlier answer. Only modules that carry their kind's version are offered. The library is
// loaded and the module's operation table set; null when none matches or it cannot be loaded.
plugin_module* plugin_find(std::uint32_t kind, std::uint32_t identifier, std::string_view name,
                           const plugin_module* after = nullptr);
// The short names of the modules of `kind` that carry its version, in lookup order, without
// loading anything.
std::vector<std::string> plugin_names(std::uint32_t kind);
// Makes sure the module's library is loaded and its table set; false when it cannot be.
bool plugin_use(plugin_module& module);
// Clears the module's table; when no module of its library is in use any more and no call is
// running inside it, the library is unloaded (true). With a call still running, the last one
// to leave unloads it.
bool plugin_release(plugin_module& module);

// Held while a plug-in function runs: the library stays loaded until every guard has gone.
class plugin_call_guard {
  public:
    explicit plugin_call_guard(const plugin_module& module);
    ~plugin_call_guard();
    plugin_call_guard(const plugin_call_guard&) = delete;
    plugin_call_guard& operator=(const plugin_call_guard&) = delete;
    // The module's table, or null when the module is not in use.
    const void* ops() const { return ops_; }

  private:
    std::size_t dll_;
    const void* ops_;
};

// One line per library (its file name) and one per module under it; with no module at all,
// the not-found line.
std::vector<std::string> plugin_list_lines();
void plugin_list(const std::function<void(std::string_view)>& line);

// Every module released and every library unloaded, the lists forgotten (a later lookup scans
// again).
void plugin_unload_all();

// Is the library loaded now? (for tests)
bool plugin_dll_loaded(const plugin_module& module);

}  // namespace korvane
