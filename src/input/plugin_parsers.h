#pragma once
// Container parsers from plug-in modules (korvane_plugin.h, KORVANE_MODULE_INFILE_PARSER):
// each becomes a module parser of the input framework, searched before the built-in ones. The
// module's library is loaded while one of its files is open.
#include <cstddef>

namespace korvane {

// Registers the parsers of the plug-in modules (at most 16); the number registered.
std::size_t input_register_plugin_parsers();
// Unregisters them again.
void input_unregister_plugin_parsers();

}  // namespace korvane
