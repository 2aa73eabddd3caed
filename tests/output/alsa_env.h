#pragma once
// ALSA for tests in this process: the default device is the "file" plugin over "null", writing
// a WAV file into a temp directory of the process. Set up before the first ALSA call. Also
// the opening and the polling that the tests of the sound drivers share.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "output/output.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace korvane::test {

class AlsaFileDevice {
  public:
    static AlsaFileDevice& get() {
        static AlsaFileDevice d;
        return d;
    }
    std::string capture() const { return dir_ + "/capture.wav"; }
    std::vector<std::uint8_t> read() const {
        std::ifstream in(capture(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    ~AlsaFileDevice() { std::filesystem::remove_all(dir_); }

  private:
    AlsaFileDevice() {
        char tmpl[] = "/tmp/korvane-alsa-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::ofstream(dir_ + "/asound.conf")
            << "pcm.!default {\n type file\n slave.pcm { type null }\n file \"" << capture()
            << "\"\n format \"wav\"\n}\n";
        setenv("ALSA_CONFIG_PATH", (dir_ + "/asound.conf").c_str(), 1);
    }
    std::string dir_;
};

// Opens `out` on its driver for 16-bit sound and readies it as a song start does (the card
// buffer cleared before the first write). Returns output_init's code; when it is not 1,
// nothing more is done.
inline int start_output(output_info& out, std::uint32_t rate = 44100, std::uint32_t channels = 2) {
    const int opened = output_init(out, false);
    if (opened != 1) return opened;
    decoder_info d;
    d.rate = rate;
    d.channels = channels;
    d.bits = 16;
    output_set_format(out, d);
    output_play(out);
    return opened;
}

// The calling thread runs at the output timer thread's raised priority while in scope (where
// the system allows it): a test that writes the blocks itself stands for that thread, and a
// busy machine must not starve the card behind it.
class as_output_thread {
  public:
    as_output_thread() {
        platform::set_current_thread_priority(platform::ThreadPriority::above_normal);
    }
    ~as_output_thread() { platform::set_current_thread_priority(platform::ThreadPriority::normal); }
    as_output_thread(const as_output_thread&) = delete;
    as_output_thread& operator=(const as_output_thread&) = delete;
};

// Polls the output's driver from a thread of its own, as the output timer thread does (at its
// priority), until stopped (at the latest when it goes out of scope).
class output_poller {
  public:
    explicit output_poller(output_info& out)
        : thread_([this, &out] {
              as_output_thread raised;
              while (!stop_.load()) {
                  if (out.running() && out.driver->poll) out.driver->poll(out);
                  platform::sleep_ms(7);
              }
          }) {}
    ~output_poller() { stop(); }
    output_poller(const output_poller&) = delete;
    output_poller& operator=(const output_poller&) = delete;
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace korvane::test
