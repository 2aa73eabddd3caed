#pragma once
// ALSA for tests in this process: the default device is the "file" plugin over "null", writing
// a WAV file into a temp directory of the process. Set up before the first ALSA call.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace korvane::test
