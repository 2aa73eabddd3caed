// Stand-ins for core functions that another part of the program provides. They are weak, so
// the core's own definitions win wherever they are linked; until then the configuration layer
// and its tests link and behave as the core documents.
#include <ctime>
#include <string_view>
#include <vector>

#include "core/time_util.h"
#include "core/timer.h"

namespace korvane {
namespace {

// Splits at ":" into at most three decimal parts of 0-255; false when refused.
bool split_parts(std::string_view text, std::vector<std::int64_t>& parts) {
    if (text.empty() || text.size() > 296) return false;
    std::int64_t v = 0;
    bool any = false;
    for (char c : text) {
        if (c == ':') {
            if (!any) return false;
            parts.push_back(v);
            v = 0;
            any = false;
            continue;
        }
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 255) return false;
        any = true;
    }
    if (!any) return false;
    parts.push_back(v);
    return parts.size() <= 3;
}

}  // namespace

__attribute__((weak)) std::int64_t parse_packed_time(std::string_view text, bool left_aligned) {
    std::vector<std::int64_t> p;
    if (!split_parts(text, p)) return -1;
    std::int64_t h = 0, m = 0, s = 0;
    if (left_aligned) {
        h = p[0];
        if (p.size() > 1) m = p[1];
        if (p.size() > 2) s = p[2];
    } else {
        s = p.back();
        if (p.size() > 1) m = p[p.size() - 2];
        if (p.size() > 2) h = p[0];
    }
    return h * 65536 + m * 256 + s;
}

__attribute__((weak)) std::int64_t parse_time_hundredths(std::string_view text) {
    std::string_view whole = text;
    std::int64_t cc = 0;
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        const std::string_view frac = text.substr(dot + 1);
        if (frac.empty() || frac.size() > 2) return -1;
        for (char c : frac)
            if (c < '0' || c > '9') return -1;
        cc = frac[0] - '0';
        cc = frac.size() == 1 ? cc * 10 : cc * 10 + (frac[1] - '0');
        whole = text.substr(0, dot);
    }
    std::vector<std::int64_t> p;
    if (!split_parts(whole, p)) return -1;
    std::int64_t h = 0, m = 0, s = p.back();
    if (p.size() > 1) m = p[p.size() - 2];
    if (p.size() > 2) h = p[0];
    return (h << 24) + (m << 16) + (s << 8) + cc;
}

__attribute__((weak)) std::uint32_t local_time_packed() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<std::uint32_t>(tm.tm_hour) * 65536 + static_cast<std::uint32_t>(tm.tm_min) * 256 +
           static_cast<std::uint32_t>(tm.tm_sec);
}

__attribute__((weak)) int timer_add(timer_fn, void*, std::uint32_t, std::uint32_t) { return -1; }
__attribute__((weak)) void timer_remove(timer_fn, void*) {}

}  // namespace korvane
