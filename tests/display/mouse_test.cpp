// The mouse state: clicks at press or release, double clicks, the wheel, and the key ring.
#include "display/mouse.h"

#include <gtest/gtest.h>

#include "display/key_ring.h"

namespace korvane {
namespace {

// The last field is the release flag. Button codes are 0 left, 1 middle and 2 right, with 64 and
// 65 for the wheel.
mouse_report press(int button, int col, int row) {
    return {button, col, row, false};
}
mouse_report release(int button, int col, int row) {
    return {button, col, row, true};
}
// Bit 32 marks a report as movement on top of the button code, so motion(2, ...) sends 34, and
// motion(3, ...) sends 35, which means no button is down.
mouse_report motion(int button, int col, int row) {
    return {button | 32, col, row, false};
}

TEST(Mouse, SingleClickAtPressWithoutSecondaryFunction) {
    mouse_state m;
    mouse_apply(m, press(0, 5, 6), 100);
    EXPECT_EQ(m.held, MOUSE_LEFT);
    EXPECT_EQ(m.click_kind, CLICK_SINGLE);
    EXPECT_EQ(m.click_button, MOUSE_LEFT);
    EXPECT_EQ(m.click_column, 5);
    EXPECT_EQ(m.click_row, 6);
    EXPECT_TRUE(m.event_mark);
    EXPECT_TRUE(m.activity);
    mouse_apply(m, release(0, 5, 6), 110);
    EXPECT_EQ(m.held, 0);
    mouse_apply(m, press(2, 1, 1), 500);
    EXPECT_EQ(m.click_button, MOUSE_RIGHT);
    mouse_apply(m, press(1, 1, 1), 900);
    EXPECT_EQ(m.click_button, MOUSE_MIDDLE);
    // The click state keeps its previous value, so a button outside the known three must not
    // overwrite click_button.
    mouse_apply(m, press(128, 1, 1), 1300);  // a fourth button
    EXPECT_EQ(m.click_button, MOUSE_MIDDLE);
}

TEST(Mouse, SecondaryFunctionButtonsClickAtReleaseWithinTheTimeRule) {
    struct row {
        std::uint32_t held_cs;
        bool moved;
        bool click;
    };
    // A release counts as a click from 3 to 23 inclusive, so 2 is too short and 24 too long. The
    // last row's 10 lies well inside that range, so only the movement can refuse it.
    const row rows[] = {{2, false, false},
                        {3, false, true},
                        {23, false, true},
                        {24, false, false},
                        {10, true, false}};
    for (const row& r : rows) {
        mouse_state m;
        m.secondary_buttons = MOUSE_RIGHT;
        mouse_apply(m, press(2, 4, 4), 1000);
        EXPECT_EQ(m.click_kind, CLICK_NONE);
        if (r.moved) mouse_apply(m, motion(2, 5, 4), 1001);
        mouse_apply(m, release(2, r.moved ? 5 : 4, 4), 1000 + r.held_cs);
        EXPECT_EQ(m.click_kind, r.click ? CLICK_SINGLE : CLICK_NONE) << r.held_cs << " " << r.moved;
        EXPECT_EQ(m.held, 0);
    }
}

TEST(Mouse, DoubleClickIsTwoPressesOnOneCellInTime) {
    mouse_state m;
    mouse_apply(m, press(0, 3, 3), 1000);
    mouse_apply(m, release(0, 3, 3), 1005);
    m.click_kind = CLICK_NONE;  // handled
    mouse_apply(m, press(0, 3, 3), 1020);
    EXPECT_EQ(m.click_kind, CLICK_DOUBLE);
    EXPECT_EQ(m.click_button, MOUSE_LEFT);
    // a third press starts over
    mouse_apply(m, release(0, 3, 3), 1022);
    // Only 10 after the double click, this press would be in time for another one. It counts as
    // single because a double click uses up both of its presses.
    mouse_apply(m, press(0, 3, 3), 1030);
    EXPECT_EQ(m.click_kind, CLICK_SINGLE);

    // too slow, another cell, another button: single clicks
    struct row {
        int button2, col2;
        std::uint32_t t2;
    };
    // Each row changes one condition. The first comes 24 after the first press, where 20 was still
    // in time above; the other two come after 10, so only the cell or the button differs.
    for (const row& r : {row{0, 3, 1024}, row{0, 4, 1010}, row{2, 3, 1010}}) {
        mouse_state n;
        mouse_apply(n, press(0, 3, 3), 1000);
        mouse_apply(n, release(0, 3, 3), 1002);
        mouse_apply(n, press(r.button2, r.col2, 3), r.t2);
        EXPECT_EQ(n.click_kind, CLICK_SINGLE);
    }
}

TEST(Mouse, WheelAndMotion) {
    mouse_state m;
    mouse_apply(m, press(64, 10, 2), 100);
    EXPECT_EQ(m.held, MOUSE_WHEEL);
    EXPECT_EQ(m.wheel, -2);
    mouse_apply(m, press(65, 10, 2), 101);
    mouse_apply(m, press(65, 10, 2), 102);
    // Steps add up until they are read: -2 from code 64, then twice +2 from code 65, gives 2.
    EXPECT_EQ(m.wheel, 2);
    // No release was sent for the wheel, so the report with no button down is what clears held.
    mouse_apply(m, motion(3, 20, 7), 103);
    EXPECT_EQ(m.held, 0);
    EXPECT_EQ(m.column, 20);
    EXPECT_EQ(m.row, 7);
    EXPECT_EQ(m.click_kind, CLICK_NONE);
}

TEST(KeyRing, HoldsSixtyOneKeys) {
    key_ring r;
    EXPECT_EQ(r.peek(), 0u);
    EXPECT_EQ(r.pop(), 0u);
    for (std::uint32_t i = 1; i <= 61; ++i) EXPECT_TRUE(r.push(i));
    EXPECT_FALSE(r.push(62));
    EXPECT_EQ(r.size(), 61u);
    for (std::uint32_t i = 1; i <= 30; ++i) EXPECT_EQ(r.pop(), i);
    // 31 keys are left after the 30 pops, so exactly 30 more fit. Popping 31 to 91 in order then
    // shows that the refused pushes stored nothing.
    for (std::uint32_t i = 62; i <= 91; ++i) EXPECT_TRUE(r.push(i));  // wraps
    EXPECT_FALSE(r.push(92));
    for (std::uint32_t i = 31; i <= 91; ++i) EXPECT_EQ(r.pop(), i);
    EXPECT_TRUE(r.empty());

    r.push(0x00611E61);
    r.push(0x011B);
    r.push(0x3B00);
    EXPECT_FALSE(r.take_if_pending(0x1C0D));
    EXPECT_EQ(r.size(), 3u);
    // The key sits in the middle, yet the ring ends up empty: a match also discards the keys
    // queued before and after it, while a miss leaves all three.
    EXPECT_TRUE(r.take_if_pending(0x011B));
    EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace korvane
