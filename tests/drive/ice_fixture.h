#pragma once
// Radio directory documents written at test time by Python's own XML writer, and the stations
// the drive makes of them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "drive/test_util.h"

namespace korvane::test {

// Writes a directory of `count` plain stations after a few that test the texts. With `cut`,
// only the first `cut` bytes of the document are written.
inline constexpr const char* ICE_GENERATOR = R"PY(
import sys, xml.etree.ElementTree as ET
out, count, cut = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
root = ET.Element('directory')
def station(url, name, song, genre):
    e = ET.SubElement(root, 'entry')
    for tag, text in (('server_name', name), ('listen_url', url), ('server_type', 'audio/mpeg'),
                      ('bitrate', '128'), ('current_song', song), ('genre', genre)):
        ET.SubElement(e, tag).text = text
station('http://127.0.0.1:8000/amp.mp3?a=1&b=2', 'AT&amp;T <Radio>', 'Q & A', 'r&b')
station('ftp://127.0.0.1/dropped.mp3', 'ftp', 'x', 'x')
station('file:///etc/passwd', 'file', 'x', 'x')
station('HTTPS://127.0.0.1/up.ogg', 'Caf\u00e9 ' + '\u00dc' * 50, 'S' * 200, 'jazz')
for i in range(count):
    station('http://127.0.0.1:8000/s%d.mp3' % i, 'Station %d' % i, 'Song %d' % i, 'rock pop')
data = ET.tostring(root, encoding='utf-8', xml_declaration=True)
if cut:
    data = data[:cut]
open(out, 'wb').write(data)
)PY";

// Writes the document (see ICE_GENERATOR) to `path` with the script kept in `scratch`;
// returns what was written.
inline std::string make_directory(const TempDir& scratch, const std::string& path, int count,
                                  std::size_t cut = 0) {
    const std::string script = scratch / "gen.py";
    EXPECT_TRUE(write_file(script, ICE_GENERATOR));
    bool ok = false;
    run_capture("python3 " + shq(script) + " " + shq(path) + " " + std::to_string(count) + " " +
                    std::to_string(cut) + " 2>&1",
                &ok);
    EXPECT_TRUE(ok) << "python3 could not write the directory";
    return read_file(path);
}

// The stations the generator writes that are stations, in order: (address, name, song, genre).
inline std::vector<std::array<std::string, 4>> expected_stations(int count) {
    std::string cafe = "Caf\xC3\xA9 ";
    for (int i = 0; i < 35; ++i) cafe += "\xC3\x9C";  // 40 characters in all
    std::vector<std::array<std::string, 4>> out = {
        {"http://127.0.0.1:8000/amp.mp3?a=1&b=2", "AT&amp;T <Radio>", "Q & A", "r&b"},
        {"HTTPS://127.0.0.1/up.ogg", cafe, "", "jazz"},
    };
    for (int i = 0; i < count; ++i)
        out.push_back({"http://127.0.0.1:8000/s" + std::to_string(i) + ".mp3",
                       "Station " + std::to_string(i), "Song " + std::to_string(i), "rock pop"});
    return out;
}

}  // namespace korvane::test
