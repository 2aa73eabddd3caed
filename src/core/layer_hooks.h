#pragma once
// What the core hands to the layers below it: the configuration's view of the core's
// records. (The playlist's hooks are set by main_state's constructor.)
#include "config/config.h"

namespace korvane {

struct main_state;
struct crossfade_settings;

// The first browser side's mode word, the seek step, the crossfade copy and the end of the
// run of this record, for config_init, config_check and config_apply.
config_core config_core_of(main_state& ms);
// The crossfade values of the configuration into the core's record.
void crossfade_take_settings(crossfade_settings& cf);

}  // namespace korvane
