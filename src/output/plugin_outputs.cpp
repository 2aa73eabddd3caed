/*
 * Turns plug-in sound outputs into output_driver records that the framework can select like its
 * own. output_register_plugins builds one record per plug-in name, and the callbacks find theirs
 * again through out.driver. Init looks up the module, set_format opens its stream, write passes
 * blocks on while that stream is open, and close ends the stream and gives the module back.
 */
#include "output/plugin_outputs.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "output/output.h"
#include "plugin/plugin.h"

namespace korvane {
namespace {

constexpr std::uint32_t kFloatFormat = 3;
constexpr std::uint32_t kFloatBits = 32;

// Held by unique_ptr, so a record keeps its address while the list grows; the framework's driver
// pointer and the match in of() both rely on that.
struct plugin_output {
    output_driver driver;
    plugin_module* module = nullptr;
    bool open = false;
};

std::vector<std::unique_ptr<plugin_output>>& outputs() {
    static std::vector<std::unique_ptr<plugin_output>> v;
    return v;
}

plugin_output* of(const output_info& out) {
    for (auto& p : outputs())
        if (&p->driver == out.driver) return p.get();
    return nullptr;
}

// Serves as both detect and init: a module already held is kept, so a second call does not look it
// up again. Returns 1 with a module, 0 without.
int po_init(output_info& out) {
    out.card_state = 0;
    plugin_output* p = of(out);
    if (!p) return 0;
    if (!p->module) p->module = plugin_find(KORVANE_MODULE_AUDIO_OUTPUT, 0, p->driver.name);
    return p->module ? 1 : 0;
}

void po_info(output_info& out) {
    if (const plugin_output* p = of(out))
        output_console(p->driver.name + " : output of a plug-in module");
}

void po_close_file(plugin_output& p) {
    if (!p.open || !p.module) return;
    const plugin_call_guard guard(*p.module);
    if (const auto* ops = static_cast<const korvane_output_ops*>(guard.ops()); ops && ops->close)
        ops->close();
    p.open = false;
}

void po_set_format(output_info& out) {
    plugin_output* p = of(out);
    if (!p || !p->module) return;
    // Ends the previous stream before the guard below is taken, since po_close_file takes its own.
    // It also clears the open flag, so a failed open leaves po_write doing nothing.
    po_close_file(*p);
    const plugin_call_guard guard(*p->module);
    const auto* ops = static_cast<const korvane_output_ops*>(guard.ops());
    if (!ops || !ops->open) return;
    const std::string& target = config_wav_target();
    // Format 3 is announced as 32 bits whatever bits_card holds; with card_format 1 and bits_card
    // 16, 16 is passed.
    const std::uint32_t bits = out.card_format == kFloatFormat ? kFloatBits : out.bits_card;
    p->open = ops->open(target.empty() ? nullptr : target.c_str(), out.freq_card, out.channels_card,
                        bits) != 0;
}

void po_write(output_info& out, const std::uint8_t* data, std::uint32_t bytes) {
    plugin_output* p = of(out);
    if (!p || !p->open || !p->module) return;
    const plugin_call_guard guard(*p->module);
    const auto* ops = static_cast<const korvane_output_ops*>(guard.ops());
    if (!ops || !ops->write) return;
    if (data) {
        ops->write(data, bytes);
        return;
    }
    // Silence where the framework has no samples to hand.
    const std::vector<std::uint8_t> zeros(bytes, 0);
    ops->write(zeros.data(), bytes);
}

void po_close(output_info& out) {
    plugin_output* p = of(out);
    if (!p) return;
    // Must precede the release: po_close_file needs the module pointer to reach the plug-in's
    // close.
    po_close_file(*p);
    if (p->module) plugin_release(*p->module);
    p->module = nullptr;
}

}  // namespace

std::size_t output_register_plugins() {
    std::size_t added = 0;
    for (const std::string& name : plugin_names(KORVANE_MODULE_AUDIO_OUTPUT)) {
        bool known = false;
        // Names registered by an earlier call or earlier in this loop are skipped, so repeated
        // calls add only new plug-ins.
        for (const auto& p : outputs()) known = known || p->driver.name == name;
        if (known || name.empty()) continue;
        auto p = std::make_unique<plugin_output>();
        p->driver.name = name;
        p->driver.flags = OD_NO_AUTODETECT | OD_RESET_PER_SONG | OD_NOT_A_CARD;
        p->driver.detect = po_init;
        p->driver.init = po_init;
        p->driver.info = po_info;
        p->driver.close = po_close;
        p->driver.set_format = po_set_format;
        p->driver.write = po_write;
        output_register_driver(&p->driver);
        outputs().push_back(std::move(p));
        ++added;
    }
    return added;
}

}  // namespace korvane
