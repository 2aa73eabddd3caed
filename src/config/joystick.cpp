/*
 * Turns joystick readings into key codes on a periodic timer. joystick_start opens the configured
 * devices and pairs each with its own key logic; each tick then reads every open device and passes
 * the reading through averaging, dead zone and repeat to the shared send callback. A path given to
 * joystick_set_path takes effect at the next joystick_start, since devices are opened there.
 */
#include "config/joystick.h"

#include <cmath>
#include <vector>

#include "sched/timer.h"

namespace korvane {
namespace {

struct poll_state {
    std::vector<std::pair<std::unique_ptr<joystick_device>, joystick_keys_logic>> sticks;
    std::function<void(std::uint16_t)> send;
    bool timer = false;
    std::array<std::string, 2> paths{"/dev/input/js0", "/dev/input/js1"};
};

poll_state& ps() {
    static poll_state s;
    return s;
}

void joystick_timer(void*) {
    joystick_poll_once();
}

}  // namespace

void joystick_set_path(int joy, std::string path) {
    if (joy == 0 || joy == 1) ps().paths[static_cast<std::size_t>(joy)] = std::move(path);
}
std::string joystick_path(int joy) {
    return (joy == 0 || joy == 1) ? ps().paths[static_cast<std::size_t>(joy)] : "";
}

joystick_keys_logic::joystick_keys_logic(const joystick_keys& keys, const joystick_config& cfg)
    : keys_(keys), cfg_(cfg) {}

// Sends at once when the input comes on, again after pre idle polls, then after every delay idle
// polls. With pre 3 and delay 1 the code goes out on polls 1, 5, 7 and 9. A code of 0 sends
// nothing, though the waits still run.
void joystick_keys_logic::step(repeat& rp, bool on, std::uint32_t code, std::int32_t pre,
                               std::int32_t delay, const std::function<void(std::uint16_t)>& send) {
    if (!on) {
        rp = repeat{};
        return;
    }
    if (!rp.active) {
        rp.active = true;
        rp.wait = pre;
        if (code && send) send(static_cast<std::uint16_t>(code));
        return;
    }
    if (rp.wait > 0) {
        --rp.wait;
        return;
    }
    rp.wait = delay;
    if (code && send) send(static_cast<std::uint16_t>(code));
}

void joystick_keys_logic::poll(const joystick_reading& r,
                               const std::function<void(std::uint16_t)>& send) {
    // An invalid reading leaves averages and repeat states as they were, so a held key neither
    // repeats nor releases.
    if (!r.valid) return;
    avg_x_ = (avg_x_ + r.x) / 2;
    avg_y_ = (avg_y_ + r.y) / 2;
    constexpr std::uint32_t rest = 32768;
    // A sensitivity outside 1 to 15 counts as 2. Then dead is 32768 >> 2 = 8192: left needs an
    // average below 24576, right one above 40960.
    const int shift = cfg_.sensitivity > 0 && cfg_.sensitivity < 16 ? cfg_.sensitivity : 2;
    const std::uint32_t dead = rest >> shift;
    step(rep_[0], avg_x_ < rest - dead, keys_.left, cfg_.axis_pre_delay, cfg_.axis_delay, send);
    step(rep_[1], avg_x_ > rest + dead, keys_.right, cfg_.axis_pre_delay, cfg_.axis_delay, send);
    step(rep_[2], avg_y_ < rest - dead, keys_.up, cfg_.axis_pre_delay, cfg_.axis_delay, send);
    step(rep_[3], avg_y_ > rest + dead, keys_.down, cfg_.axis_pre_delay, cfg_.axis_delay, send);
    step(rep_[4], (r.buttons & 1) != 0, keys_.btn1, cfg_.button_pre_delay, cfg_.button_delay, send);
    step(rep_[5], (r.buttons & 2) != 0, keys_.btn2, cfg_.button_pre_delay, cfg_.button_delay, send);
}

void joystick_start(const joystick_config& cfg, std::function<void(std::uint16_t)> send) {
    poll_state& s = ps();
    s.sticks.clear();
    s.send = std::move(send);
    for (std::size_t j = 0; j < 2; ++j) {
        if (cfg.joy[j].port == 0) continue;
        auto dev = joystick_open(s.paths[j]);
        if (dev) s.sticks.emplace_back(std::move(dev), joystick_keys_logic(cfg.joy[j], cfg));
    }
    // The flag keeps a second start without a stop from adding the timer twice.
    if (!s.sticks.empty() && !s.timer) {
        timer_add(joystick_timer, nullptr, TIMER_PERIODIC,
                  static_cast<std::uint32_t>(std::lround(TICKS_PER_36TH)));
        s.timer = true;
    }
}

void joystick_stop() {
    poll_state& s = ps();
    if (s.timer) timer_remove(joystick_timer, nullptr);
    s.timer = false;
    s.sticks.clear();
}

void joystick_poll_once() {
    poll_state& s = ps();
    for (auto& [dev, logic] : s.sticks) logic.poll(dev->read(), s.send);
}

}  // namespace korvane
