#pragma once
// The console of a dialog test: no window open, a screen of the given size, and no terminal
// behind it, so that what the windows draw is read back from the cells.
#include "display/console.h"
#include "display/dialog.h"

namespace korvane::test {

inline console_state& dialog_console(int columns = 80, int rows = 25) {
    dialog_close_all();
    console_state& con = the_console();
    con.columns = columns;
    con.rows = rows;
    con.screen.resize(columns, rows);
    con.target = nullptr;
    return con;
}

}  // namespace korvane::test
