#pragma once
// The set-up of the tests that run the player in a tmux pane with real sound: a private sound
// server and a music directory inside its temp dir. A test without the tools or a server here
// is skipped, not failed.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "display/tmux_pane.h"
#include "support/sound_server.h"

namespace korvane::test {

class SoundPaneTest : public ::testing::Test {
  protected:
    // Skips the test when one of `tools` is missing or the server does not come up; the
    // caller's SetUp returns when IsSkipped().
    void start_sound(std::initializer_list<const char*> tools) {
        for (const char* tool : tools)
            if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
        server_ = std::make_unique<SoundServer>();
        if (!server_->up()) GTEST_SKIP() << "the sound server did not start: " << server_->output();
        music_ = server_->dir() + "/music";
        run_command("mkdir -p '" + music_ + "'");
    }

    std::unique_ptr<SoundServer> server_;
    std::string music_;
};

}  // namespace korvane::test
