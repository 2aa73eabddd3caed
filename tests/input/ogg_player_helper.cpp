// The player's main program with the own Ogg demuxer playing the Ogg files: registered as a
// module parser (searched before the built-in ones) whose open passes the playing modes on
// as an information open, which the demuxer takes. Everything else is the real program.
#include "app/lifecycle.h"
#include "input/input.h"

namespace {

using namespace korvane;

constexpr int kOggParser = 14;

const input_parser& own() {
    return *input_builtin_parsers()[kOggParser];
}

int open_to_play(const buffered_file_ops* ops, input_frame& frame, std::string_view name,
                 input_info& info, std::uint32_t mode) {
    return own().open(ops, frame, name, info, mode & ~std::uint32_t{INOPEN_PLAY | INOPEN_DECODER});
}

}  // namespace

int main(int argc, char** argv) {
    static input_parser player = own();
    player.open = open_to_play;
    player.flags = 0;
    player.extensions = {"OGG", "OGA", "OPUS"};
    player.name = "own Ogg";
    input_register_parser(&player);
    return korvane_main(argc, argv);
}
