// Songs named on the command line show the tags ffmpeg wrote into them, not their file names:
// in the list before they play, and in the panel and the window title while they play, in
// Cyrillic and Japanese as well. The player runs in a tmux pane with its sound going to a
// private sound server.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "display/sound_pane.h"
#include "display/tmux_pane.h"
#include "support/sound_server.h"

namespace korvane {
namespace {

using namespace test;

const std::string kFirstTitle =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
    "\xD0\xBC\xD0\xB8\xD1\x80";  // Cyrillic
const std::string kFirstArtist = "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x83\x90\xE3\x83\xB3\xE3\x83\x89";
const std::string kSecondTitle = "\xD0\x92\xD1\x82\xD0\xBE\xD1\x80\xD0\xB0\xD1\x8F";
const std::string kSecondArtist = "\xE7\xAC\xAC\xE4\xBA\x8C";

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

class EntryTagsSound : public SoundPaneTest {
  protected:
    void SetUp() override {
        start_sound({"tmux", "pulseaudio", "pactl", "ffmpeg", "ffprobe"});
        if (IsSkipped()) return;
        make("one.mp3", kFirstTitle, kFirstArtist);
        make("two.mp3", kSecondTitle, kSecondArtist);
    }
    void make(const std::string& name, const std::string& title, const std::string& artist) {
        const std::string path = music_ + "/" + name;
        run_command(
            "ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=30' -ac 1 "
            "-metadata title='" +
            title + "' -metadata artist='" + artist + "' '" + path + "'");
        // What ffprobe reads back is what the player is to show.
        const std::string probed =
            run_command("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" +
                        path + "'");
        ASSERT_EQ(trim(probed), title);
    }
};

TEST_F(EntryTagsSound, ASongStartedDirectlyShowsItsTagsBeforeAndWhileItPlays) {
    {
        std::ofstream f(music_ + "/pane.sh");
        f << "cd '" << music_ << "'\n"
          << server_->shell_env() << KORVANE_BINARY << " one.mp3 two.mp3\n"
          << "echo \"exit $?\"\n"
          << "sleep 60\n";
    }
    TmuxPane pane(music_);
    if (!pane.start(music_ + "/pane.sh", 120, 30)) GTEST_SKIP() << "tmux cannot start";
    const std::string playing = kFirstArtist + " : " + kFirstTitle;
    // Playing: the panel names the song by its tags once the time has moved on.
    ASSERT_TRUE(pane.wait(
        [&](const std::vector<std::string>& l) {
            return panel_song(l) == playing && panel_seconds(panel_time_field(l)) >= 1.0;
        },
        20000))
        << pane.capture();
    const std::string screen = joined(pane.lines());
    // The list: the playing song and the one not played yet, both by their tags.
    EXPECT_NE(screen.find("1. " + kFirstArtist + " - " + kFirstTitle), std::string::npos) << screen;
    EXPECT_NE(screen.find("2. " + kSecondArtist + " - " + kSecondTitle), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("one.mp3"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("two.mp3"), std::string::npos) << screen;
    // The terminal's title follows the song.
    EXPECT_NE(pane.query("#{pane_title}").find(playing), std::string::npos)
        << pane.query("#{pane_title}");
    pane.send_keys("Escape");
    EXPECT_TRUE(pane.wait([](const std::vector<std::string>& now) {
        return joined(now).find("exit ") != std::string::npos;
    })) << pane.capture();
}

}  // namespace
}  // namespace korvane
