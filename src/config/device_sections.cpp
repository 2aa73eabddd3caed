/*
 * Turns the lines of the input device sections into records in one shared device_config, except
 * for [keyboard], which changes the codes in key_table() directly. The mouse, joystick and serial
 * readers seed a scratch table with the current values, let ini_read_table overwrite what the
 * section names, and copy the results back, so a missing key keeps its value. The readers of lists
 * append instead, so devices_reset has to run before the same sections are loaded again.
 * Afterwards the lookup and fastlist functions work on those records, and a chosen fastlist is
 * passed to the hook given to set_fastlist_loader.
 */
#include "config/device_sections.h"

#include "config/key_table.h"
#include "config/text_util.h"

namespace korvane {
namespace {

device_config& state() {
    static device_config d;
    return d;
}

// The hook lives outside device_config so that devices_reset does not drop it.
fastlist_load_fn& loader() {
    static fastlist_load_fn fn;
    return fn;
}

// Device tables write through setting_int, so the readers bind each field to a scratch atomic
// and copy it back.
struct scratch_table {
    // The rows point at these elements, so the vector gets its full size in the constructor and
    // must not be resized afterwards.
    std::vector<setting_int> values;
    std::vector<ini_variable> rows;
    // The count has to cover every later add: one more would index past the end of values.
    explicit scratch_table(std::size_t n) : values(n) { rows.reserve(n); }
    void add(std::string_view name, std::int32_t current, bool hex) {
        const std::size_t i = rows.size();
        // Starting from the current value is what lets a key missing from the section leave its
        // field unchanged when the results are copied back.
        put(values[i], current);
        rows.push_back(ini_variable{name, &values[i], nullptr, hex ? IV_HEX : 0u, 0, {}});
    }
    std::int32_t operator[](std::size_t i) const { return get(values[i]); }
};

int select_and_load(int index) {
    device_config& d = state();
    if (index < 0 || index >= static_cast<int>(d.fastlists.size())) return -1;
    // The selection moves before the hook runs, so a hook that looks at devices() already sees the
    // new entry. The hook's own result is ignored, and the index is returned even when loading
    // fails or no hook is set.
    d.fastlist_current = index;
    // Calling an empty std::function would throw, hence the test. The hook receives a reference
    // into the fastlists vector, so it must not reload or reset the records while it still uses
    // the entry.
    if (loader()) loader()(d.fastlists[static_cast<std::size_t>(index)], index);
    return index;
}

}  // namespace

device_config& devices() {
    return state();
}
void devices_reset() {
    // Assigning into the same object keeps references from devices() valid, but pointers returned
    // by key_group_by_key are dead after this.
    state() = device_config{};
}

void ini_read_table(std::span<const ini_line> lines, std::span<const ini_variable> table) {
    // Lines form the outer loop, so when a key is repeated the last line wins: EnableMouse=0
    // followed by EnableMouse=1 leaves 1.
    for (const ini_line& line : lines) {
        if (!line.has_key) continue;
        for (const ini_variable& row : table) {
            if (!iequals(row.name, line.key)) continue;
            if (row.number)
                put(*row.number, (row.flags & IV_HEX)
                                     ? static_cast<std::int32_t>(read_hex(line.value))
                                     : read_decimal(line.value));
            break;
        }
    }
}

// On false, code is left as it was; load_keyboard_section relies on this because it passes the
// function's live code. " 0x3920 " and "#3920" both give 3920 hexadecimal.
bool read_key_code(std::string_view value, std::uint16_t& code) {
    std::size_t i = 0;
    while (i < value.size() && is_blank(value[i])) ++i;
    if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X'))
        i += 2;
    else if (i < value.size() && value[i] == '#')
        ++i;
    std::uint32_t v = 0;
    std::size_t digits = 0;
    for (; i < value.size(); ++i, ++digits) {
        const int d = hex_digit(value[i]);
        if (d < 0) break;
        v = v * 16 + static_cast<std::uint32_t>(d);
        // Testing after each digit also prevents overflow: v is at most FFFF before the next
        // digit, so it reaches at most FFFFF. Leading zeros are harmless, as the value is limited
        // and not the number of digits.
        if (v > KEY_NONE) return false;
    }
    while (i < value.size() && is_blank(value[i])) ++i;
    // No digits refuses an empty value or a bare "0x"; leftover text refuses values such as "39
    // 20".
    if (digits == 0 || i != value.size()) return false;
    code = static_cast<std::uint16_t>(v);
    return true;
}

std::optional<bad_key_line> load_keyboard_section(std::span<const ini_line> lines) {
    std::optional<bad_key_line> first_bad;
    for (key_function& f : key_table()) {
        if (f.name == "E") continue;
        for (const ini_line& line : lines) {
            // Only the first line with a function's name counts, unlike in ini_read_table. If that
            // line is bad, a later good one for the same name is not tried.
            if (!line.has_key || !iequals(line.key, f.name)) continue;
            // A code that does not read keeps the built-in key: binding the function to a
            // key nobody can press (or unbinding it) would be worse than ignoring the line.
            if (!read_key_code(line.value, f.code)) {
                const auto at = static_cast<std::size_t>(&line - lines.data());
                if (!first_bad || at < first_bad->line)
                    first_bad = bad_key_line{at, std::string(line.key),
                                             std::string(trim_blanks(line.value))};
            }
            break;
        }
    }
    return first_bad;
}

void load_keygroups_section(std::span<const ini_line> lines) {
    auto& groups = state().key_groups;
    for (const ini_line& line : lines) {
        if (static_cast<int>(groups.size()) >= KEY_GROUP_MAX) break;
        if (!line.has_key) continue;
        key_group g;
        g.key = static_cast<std::uint16_t>(read_hex(line.key));
        if (g.key == 0) continue;
        std::string_view v = line.value;
        // At least one member is stored, even for an empty value. Without a comma, substr(0, npos)
        // takes the whole rest, so "3920,1C0D" gives two members; anything after the fifteenth is
        // dropped.
        while (static_cast<int>(g.members.size()) < KEY_GROUP_MEMBERS) {
            const std::size_t comma = v.find(',');
            g.members.push_back(static_cast<std::uint16_t>(read_hex(v.substr(0, comma))));
            if (comma == std::string_view::npos) break;
            v.remove_prefix(comma + 1);
        }
        groups.push_back(std::move(g));
    }
}

void load_fastlists_section(std::span<const ini_line> lines) {
    auto& lists = state().fastlists;
    for (const ini_line& line : lines) {
        if (static_cast<int>(lists.size()) >= FASTLIST_MAX) break;
        // Only the prefix of the key is checked. The number after it is not used, so an entry's
        // index comes from its place in the section: a "fastlist3" line that comes first gets
        // index 0.
        if (!line.has_key || !istarts_with(line.key, "fastlist")) continue;
        // Splitting at the first comma leaves later commas in the path.
        const std::size_t comma = line.value.find(',');
        if (comma == std::string_view::npos) continue;
        fastlist f;
        f.key = static_cast<std::uint16_t>(read_hex(line.value.substr(0, comma)));
        std::string_view path = line.value.substr(comma + 1);
        if (!path.empty() && path.front() == '"') path.remove_prefix(1);
        const std::size_t quote = path.find('"');
        if (quote != std::string_view::npos) path = path.substr(0, quote);
        if (path.size() > FASTLIST_PATH_MAX) path = path.substr(0, FASTLIST_PATH_MAX);
        f.path = std::string(path);
        lists.push_back(std::move(f));
    }
}

void load_mouse_section(std::span<const ini_line> lines) {
    mouse_config& m = state().mouse;
    scratch_table t(9);
    t.add("EnableMouse", m.enable, false);
    // The pointers and the names below are parallel arrays and must keep the same order.
    // EnableMouse takes row 0, so field i comes back from row i + 1.
    std::uint32_t* fields[] = {&m.btn1_pri, &m.btn1_sec, &m.btn2_pri, &m.btn2_sec,
                               &m.btn3_pri, &m.btn3_sec, &m.wheel_up, &m.wheel_down};
    const char* names[] = {"MouseFuncBtn1Pri", "MouseFuncBtn1Sec", "MouseFuncBtn2Pri",
                           "MouseFuncBtn2Sec", "MouseFuncBtn3Pri", "MouseFuncBtn3Sec",
                           "MouseFuncWheelUp", "MouseFuncWheelDn"};
    for (std::size_t i = 0; i < 8; ++i)
        t.add(names[i], static_cast<std::int32_t>(*fields[i]), true);
    ini_read_table(lines, t.rows);
    m.enable = t[0];
    for (std::size_t i = 0; i < 8; ++i) *fields[i] = static_cast<std::uint32_t>(t[i + 1]);
}

void load_joystick_section(std::span<const ini_line> lines) {
    joystick_config& j = state().joystick;
    // Two sticks of seven keys plus five shared values make 19 rows.
    scratch_table t(19);
    const char* suffix[] = {"Port",     "FuncLeft", "FuncRight", "FuncUp",
                            "FuncDown", "FuncBtn1", "FuncBtn2"};
    // The rows keep only a string_view of each name, so the built strings have to outlive the
    // table. Being static, they are also built just once: "Joy1Port" is entry 0 and "Joy2FuncUp"
    // is entry 1 * 7 + 3 = 10.
    static const std::array<std::string, 14> names = [&] {
        std::array<std::string, 14> n;
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < 7; ++i)
                n[k * 7 + i] = "Joy" + std::to_string(k + 1) + suffix[i];
        return n;
    }();
    for (std::size_t k = 0; k < 2; ++k) {
        joystick_keys& jk = j.joy[k];
        // The order here has to match suffix above and out below, since the three are tied
        // together only by position.
        const std::uint32_t vals[] = {jk.port, jk.left, jk.right, jk.up, jk.down, jk.btn1, jk.btn2};
        for (std::size_t i = 0; i < 7; ++i)
            t.add(names[k * 7 + i], static_cast<std::int32_t>(vals[i]), true);
    }
    t.add("JoyAxisPreDelay", j.axis_pre_delay, false);
    t.add("JoyAxisDelay", j.axis_delay, false);
    t.add("JoyButtonPreDly", j.button_pre_delay, false);
    t.add("JoyButtonDelay", j.button_delay, false);
    t.add("JoySensitivity", j.sensitivity, false);
    ini_read_table(lines, t.rows);
    for (std::size_t k = 0; k < 2; ++k) {
        joystick_keys& jk = j.joy[k];
        std::uint32_t* out[] = {&jk.port, &jk.left, &jk.right, &jk.up,
                                &jk.down, &jk.btn1, &jk.btn2};
        for (std::size_t i = 0; i < 7; ++i) *out[i] = static_cast<std::uint32_t>(t[k * 7 + i]);
    }
    // Rows 0 to 13 belong to the two sticks, so the shared values start at 14, in the order they
    // were added.
    j.axis_pre_delay = t[14];
    j.axis_delay = t[15];
    j.button_pre_delay = t[16];
    j.button_delay = t[17];
    j.sensitivity = t[18];
}

void load_serialport_section(std::span<const ini_line> lines) {
    serial_config& s = state().serial;
    scratch_table t(1);
    t.add("SerialEnable", s.enable, false);
    ini_read_table(lines, t.rows);
    s.enable = t[0];
    // These keys may occur several times and their order is kept, which a table with one value per
    // key could not do.
    for (const ini_line& line : lines) {
        if (line.has_key && (iequals(line.key, "HandlerCfg") || iequals(line.key, "SerialFunc") ||
                              iequals(line.key, "SerialDevice")))
            s.lines.emplace_back(std::string(line.key), std::string(line.value));
    }
}

// When two groups share a key, the earlier one is found. The pointer goes into the key_groups
// vector, so loading more groups can invalidate it.
const key_group* key_group_by_key(std::uint16_t code) {
    for (const key_group& g : state().key_groups)
        if (g.key == code) return &g;
    return nullptr;
}

void set_fastlist_loader(fastlist_load_fn fn) {
    loader() = std::move(fn);
}

int fastlist_count() {
    return static_cast<int>(state().fastlists.size());
}

int fastlist_by_key(std::uint16_t code) {
    const auto& lists = state().fastlists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (lists[i].key == code) {
            // The result of loading is not passed on: 1 means only that an entry has this key.
            select_and_load(static_cast<int>(i));
            return 1;
        }
    }
    return 0;
}

int fastlist_step(int direction) {
    const int n = fastlist_count();
    // Besides reporting an empty list, this keeps the modulo below from dividing by zero.
    if (n == 0) return -1;
    int i = state().fastlist_current;
    if (direction > 0)
        i = (i + 1) % n;
    else
        i = i <= 0 ? n - 1 : i - 1;
    return select_and_load(i);
}

// Only marks the entry as current and does not call the loader, so a following fastlist_step moves
// on from it.
int fastlist_select_start(int /*side*/, std::string_view path) {
    device_config& d = state();
    const std::int32_t wanted = get(cfg::StartFastlist);
    // A number outside the list is not an error; the search by path is tried instead.
    if (wanted >= 0 && wanted < fastlist_count()) {
        d.fastlist_current = wanted;
        return wanted;
    }
    for (std::size_t i = 0; i < d.fastlists.size(); ++i) {
        // An entry's path can be empty, as in "fastlist1=3B00,", so an empty search path must not
        // be allowed to match it.
        if (!path.empty() && d.fastlists[i].path == path) {
            d.fastlist_current = static_cast<int>(i);
            return d.fastlist_current;
        }
    }
    return -1;
}

}  // namespace korvane
