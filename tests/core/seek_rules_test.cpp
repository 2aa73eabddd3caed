// The position rules on their own: the playable section, the start position and its
// precedence, the crossfader's weights and whether a crossfade may start.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "core/seek.h"
#include "input/input.h"
#include "mixer/crossfader.h"
#include "output/output.h"

namespace korvane {
namespace {

// 60000 ms over 2500 blocks makes a block 24 ms long, so the expected numbers below can be checked
// by dividing a time by 24: 12000 ms is block 500, 30000 ms is block 1250.
constexpr std::uint32_t kLengthMs = 60000;
constexpr std::uint32_t kBlocks = 2500;

// One byte for each part, hours in the top one, so the packed values are not proportional to time:
// 12 s is 12 << 8 = 3072, while one minute is 65536. The lowest byte stays 0 in this file's calls.
std::int32_t packed_time(int h, int m, int s, int c) {
    return (h << 24) | (m << 16) | (s << 8) | c;
}

// A wired player with no real file behind it: the current frame gets a bare input_info that
// carries just a length, plus a block count. The functions under test mostly take main_state
// alone, so a change to cf reaches them through the wiring done in the constructor.
struct Rig {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
    play_frame* f = nullptr;
    Rig(std::uint32_t length_ms = kLengthMs, std::uint32_t blocks = kBlocks) {
        EXPECT_EQ(player_wire(*ms, cf, out), 0);
        f = ms->current_frame;
        f->infile = std::make_unique<input_info>();
        f->infile->length_ms = length_ms;
        f->all_frames.store(blocks);
        ms->seek_frames = 50;
    }
    // The start options are global settings that outlive the Rig, so they are reset here to keep
    // one case from steering the next. PlayControl is put back by the tests that change it.
    ~Rig() { reset_start_options(); }
    // The frame plays an entry of the list with these times.
    void entry(std::uint32_t start_ms, std::uint32_t end_ms) {
        // The entry goes into the side being played, or into the list side while none is, and the
        // frame is then pointed at the newest index. An end_ms of 0 means that the entry has no
        // end of its own.
        playlist_side* side = ms->play_side ? ms->play_side : ms->list_side;
        playlist_entry* e = side_new_entry(*side);
        e->filename = "song.wav";
        e->index_start = start_ms;
        e->index_end = end_ms;
        f->side = side;
        f->entry = side->count() - 1;
    }
};

TEST(SeekRules, SongSectionFromTheEntryTimes) {
    // An index_end of 0 means no explicit end, while index_len still counts to the last block: a
    // start at 12000 ms gives 2500 - 500 = 2000. The seconds follow the entry's times and not the
    // corrected blocks: a start at 60000 ms is moved back to block 2450, which leaves 50 blocks or
    // 1.2 s, yet time_sec is 0. For 12345 ms both edges fall on 514.375, cut to 514, and the
    // length is raised to 1.
    struct Case {
        std::uint32_t start_ms, end_ms;
        std::int32_t seek_frames;
        std::uint32_t index_start, index_end, time_sec, index_len;
    };
    const std::vector<Case> cases = {
        {0, 0, 50, 0, 0, 60, kBlocks},
        {12000, 30000, 50, 500, 1250, 18, 750},
        {12000, 0, 50, 500, 0, 48, 2000},
        {0, 90000, 50, 0, kBlocks, 60, kBlocks},  // an end past the file is the file's end
        {60000, 0, 50, kBlocks - 50, 0, 0, 50},   // a start at the end: seek_frames before it
        {70000, 0, 3000, 0, 0, 0, kBlocks},       // ... or the beginning when that is too far
        {12345, 12345, 50, 514, 514, 0, 1},       // never an empty section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_ms << ".." << c.end_ms);
        Rig r;
        r.ms->seek_frames = c.seek_frames;
        playlist_entry e;
        e.index_start = c.start_ms;
        e.index_end = c.end_ms;
        song_section(*r.f, *r.ms, &e);
        EXPECT_EQ(r.f->index_start, c.index_start);
        EXPECT_EQ(r.f->index_end, c.index_end);
        EXPECT_EQ(r.f->time_sec, c.time_sec);
        EXPECT_EQ(r.f->index_len, c.index_len);
    }
}

TEST(SeekRules, SongSectionOfAVeryLongFileNeverOverflows) {
    // Close to the 32-bit limits: the products need all of 64 bits and more.
    Rig r(4000000000u, 4000000000u);
    playlist_entry e;
    // Length and block count are equal here, so a time in milliseconds is also its block number
    // and any lost bit shows. The product 3000000000 * 4000000000 is 1.2e19, already above the
    // signed 64-bit maximum of about 9.2e18.
    e.index_start = 3000000000u;
    e.index_end = 3500000000u;
    song_section(*r.f, *r.ms, &e);
    EXPECT_EQ(r.f->index_start, 3000000000u);
    EXPECT_EQ(r.f->index_end, 3500000000u);
    EXPECT_EQ(r.f->index_len, 500000000u);
}

// With blocks of a known sample count a section starts and ends at its exact sample: CUE
// times (frames of 1/75 s) kept in whole milliseconds still give their own sample.
TEST(SeekRules, SongSectionEdgesAreExactSamples) {
    struct Sample {
        std::int64_t ms, rate, sample;
    };
    // A time counts as a CUE frame when it is that frame's time cut to whole milliseconds. Frame
    // 15037 lies at 200493.33 ms, so 200493 gives 15037 * 588 = 8841756 and not the 8841741 of
    // plain scaling. 1001 ms lies between frame 75 (1000 ms) and frame 76 (1013.33 ms), so it is
    // scaled directly: 44144.1, cut to 44144.
    const Sample samples[] = {
        {200493, 44100, 8841756},  // 3:20:37 of a CUE sheet: 15037 frames of 588 samples
        {200493, 48000, 9623680},
        {2000, 44100, 88200},
        {1001, 44100, 44144},  // no CUE frame's time: the millisecond itself
        {0, 44100, 0},
    };
    for (const Sample& c : samples)
        EXPECT_EQ(section_sample(c.ms, c.rate), c.sample) << c.ms << " ms at " << c.rate;

    struct Case {
        std::uint32_t start_ms, end_ms;
        std::uint32_t index_start, start_offset, index_end, end_offset;
    };
    // Each edge is a sample number split into block and offset. 2093 ms is CUE frame 157, sample
    // 92316 = 80 * 1152 + 156; 4440 ms is frame 333, sample 195804 = 169 * 1152 + 1116. A nonzero
    // end offset means that the end block itself is played in part.
    const Case cases[] = {
        {2093, 4440, 80, 156, 169, 1116},  // 0:02:07 to 0:04:33
        {1001, 0, 38, 368, 0, 0},
        {0, 2000, 0, 0, 76, 648},
        {0, 90000, 0, 0, kBlocks, 0},  // an end past the file is the file's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_ms << ".." << c.end_ms);
        Rig r;
        // Once the decoder states its rate and block size, these decide the block instead of the
        // ratio of length to block count: 2093 ms is block 80 here, where 24 ms per block would
        // give 87.
        r.f->infile->decoder.rate = 44100;
        r.f->infile->decoder.samples_per_block = 1152;
        playlist_entry e;
        e.index_start = c.start_ms;
        e.index_end = c.end_ms;
        song_section(*r.f, *r.ms, &e);
        EXPECT_EQ(r.f->index_start, c.index_start);
        EXPECT_EQ(r.f->index_start_offset, c.start_offset);
        EXPECT_EQ(r.f->index_end, c.index_end);
        EXPECT_EQ(r.f->index_end_offset, c.end_offset);
    }
}

TEST(SeekRules, StartPositionPrecedence) {
    // Zero stands for an option that was not given, so a row names just what it sets. The expected
    // count is what start_position leaves in PlayCount, with 0 for no limit.
    struct Case {
        const char* name;
        std::uint32_t start_ms = 0, end_ms = 0;  // entry times (0, 0: none)
        std::int32_t psf = 0, psp = 0, pst = 0, pos_ms = 0, pcf = 0, pcp = 0, pct = 0, pet = 0;
        // A negative step is what remains of a step back out of the following song, so it is
        // measured from the end of this one: 2500 - 50 = 2450, or 1250 - 50 = 1200 when a section
        // ends at block 1250.
        std::int32_t seek_step = 0;
        std::int32_t control = 0;
        std::int64_t start = 0;
        std::int32_t count = 0;
    };
    // Starts are relative to the section: for 12 s to 30 s, blocks 500 to 1250, frame 100 gives
    // 600 and 50 % gives 500 + 375 = 875. Frame 1000 would land on 1500, past the end, and falls
    // back to 500. Without a section a start past the end is returned as it is: one hour gives
    // 150000. An end time becomes a count, 1250 - 100 = 1150, or 0 if it lies before the start. A
    // scan from 2400 with a count of 250 would reach 2650, so it plays from 1250.
    const std::vector<Case> cases = {
        {.name = "nothing", .start = 0, .count = 0},
        {.name = "frame", .psf = 100, .start = 100, .count = 0},
        {.name = "percent beats frame", .psf = 100, .psp = 50, .start = 1250, .count = 0},
        {.name = "time", .pst = packed_time(0, 0, 12, 0), .start = 500, .count = 0},
        {.name = "percent beats time",
         .psp = 10,
         .pst = packed_time(0, 0, 12, 0),
         .start = 250,
         .count = 0},
        {.name = "saved position beats all",
         .psf = 100,
         .psp = 10,
         .pos_ms = 30000,
         .start = 1250,
         .count = 0},
        {.name = "a time at the end", .pst = packed_time(0, 1, 0, 0), .start = kBlocks},
        {.name = "hours", .pst = packed_time(1, 0, 0, 0), .start = 150000},
        {.name = "count frames", .pcf = 70, .start = 0, .count = 70},
        {.name = "count percent beats frames", .pcf = 70, .pcp = 10, .start = 0, .count = 250},
        {.name = "count time beats percent",
         .pcp = 10,
         .pct = packed_time(0, 0, 6, 0),
         .start = 0,
         .count = 250},
        {.name = "end time from the start",
         .psf = 100,
         .pet = packed_time(0, 0, 30, 0),
         .start = 100,
         .count = 1150},
        {.name = "end time before the start",
         .psf = 1300,
         .pet = packed_time(0, 0, 30, 0),
         .start = 1300,
         .count = 0},
        {.name = "back from the next song", .seek_step = -50, .start = kBlocks - 50, .count = 0},
        {.name = "back further than the song", .seek_step = -5000, .start = 0, .count = 0},
        {.name = "inside a section",
         .start_ms = 12000,
         .end_ms = 30000,
         .psf = 100,
         .start = 600,
         .count = 0},
        {.name = "past the section end",
         .start_ms = 12000,
         .end_ms = 30000,
         .psf = 1000,
         .start = 500,
         .count = 0},
        {.name = "section, percent of its length",
         .start_ms = 12000,
         .end_ms = 30000,
         .psp = 50,
         .start = 875,
         .count = 0},
        {.name = "back into a section",
         .start_ms = 12000,
         .end_ms = 30000,
         .seek_step = -50,
         .start = 1200,
         .count = 0},
        {.name = "scan from the middle",
         .pct = packed_time(0, 0, 6, 0),
         .control = PC_HILITE_SCAN | PC_HILITE_MIDDLE,
         .start = 1250,
         .count = 250},
        {.name = "scan ignores the saved position",
         .psf = 100,
         .pos_ms = 30000,
         .control = PC_HILITE_SCAN,
         .start = 100,
         .count = 0},
        {.name = "scan past the end plays the middle",
         .psf = 2400,
         .pct = packed_time(0, 0, 6, 0),
         .control = PC_HILITE_SCAN,
         .start = 1250,
         .count = 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // start_position gets no entry as an argument, so a section has to be reachable through
        // the frame's side and entry index. Rows without times leave the frame as it was wired.
        if (c.start_ms || c.end_ms) r.entry(c.start_ms, c.end_ms);
        // All the options are written for each row, zeros included, so that nothing from the row
        // before takes part in the precedence.
        put(cfg::StartFrame, c.psf);
        put(cfg::StartPercent, c.psp);
        put(cfg::StartTime, c.pst);
        put(cfg::StartPosMs, c.pos_ms);
        put(cfg::PlayCount, c.pcf);
        put(cfg::CountPercent, c.pcp);
        put(cfg::CountTime, c.pct);
        put(cfg::EndTime, c.pet);
        put(cfg::PlayControl, c.control);
        r.ms->seek_step.store(c.seek_step);
        // This call has to come before the check of PlayCount, because it turns the percent, time
        // and end options into a block count and stores it there.
        EXPECT_EQ(start_position(*r.f, *r.ms), c.start);
        EXPECT_EQ(get(cfg::PlayCount), c.count);
        put(cfg::PlayControl, 0);
    }
}

TEST(SeekRules, CrossfadeWeights) {
    crossfade_settings cf;
    cf.fade_out_start = 100;
    cf.fade_out_end = 150;
    cf.fade_length = 50;
    cf.out_length = 50;
    cf.in_length = 40;
    struct Out {
        int type;
        std::int64_t pos;
        std::int32_t w;
    };
    // 128 is full volume and bit 1 of the type turns the fade-out on, so types 0 and 2 stay at
    // 128. The weight is the distance to the end over the fade length, rounded down: at 125 it is
    // 25 * 128 / 50 = 64, at 149 it is 128 / 50 = 2.
    for (const Out& c : std::vector<Out>{{1, 50, 128},
                                         {1, 100, 128},
                                         {1, 125, 64},
                                         {1, 149, 2},
                                         {1, 150, 0},
                                         {1, 400, 0},
                                         {0, 149, 128},
                                         {2, 125, 128}}) {
        cf.type = c.type;
        EXPECT_EQ(crossfade_weight_out(crossfade_view_of(cf, XF_BOTH), c.pos), c.w)
            << c.type << " at " << c.pos;
    }
    // A song shorter than the fade-out: the fade is over the length it had.
    cf.type = 3;
    // out_length is still 50 while the real fade is 20 blocks. Block 10 gives 10 * 128 / 20 = 64;
    // dividing by out_length would give 25 and the song would start its fade far below full
    // volume.
    cf.fade_out_start = 0;
    cf.fade_out_end = 20;
    cf.fade_length = 20;
    EXPECT_EQ(crossfade_weight_out(crossfade_view_of(cf, XF_BOTH), 10), 64);
    // No fade length at all never divides by zero.
    cf.out_length = 0;
    // With no length to divide by, the fade becomes a hard cut: full weight on the last block
    // before fade_out_end, silence from that block on.
    cf.fade_length = 0;
    cf.fade_out_end = 20;
    EXPECT_EQ(crossfade_weight_out(crossfade_view_of(cf, XF_BOTH), 19), 128);
    EXPECT_EQ(crossfade_weight_out(crossfade_view_of(cf, XF_BOTH), 20), 0);
    struct In {
        int type;
        std::int32_t length;
        std::int64_t pos;
        std::int32_t w;
    };
    // Bit 2 of the type turns the fade-in on. The new song starts at block 10, the last argument
    // of the call below, and its weight grows from there: at 30 it is 20 * 128 / 40 = 64, at 49 it
    // is 39 * 128 / 40 = 124. Before the start it is 0, and a fade-in of length 0 starts at full
    // weight.
    for (const In& c : std::vector<In>{{2, 40, 10, 0},
                                       {2, 40, 30, 64},
                                       {2, 40, 49, 124},
                                       {2, 40, 50, 128},
                                       {1, 40, 10, 128},
                                       {3, 0, 10, 128},
                                       {3, 40, 5, 0}}) {
        cf.type = c.type;
        cf.in_length = c.length;
        EXPECT_EQ(crossfade_weight_in(crossfade_view_of(cf, XF_BOTH), c.pos, 10), c.w)
            << c.type << " at " << c.pos;
    }
}

TEST(SeekRules, FadeOutStartNeverBeforeTheSection) {
    Rig r;
    // The fade-out start is the end minus out_length, held at or above the section's start: 100 -
    // 250 gives 0, and 90 - 250 gives 40 for the section from 40 to 90. With an index_end of 0 the
    // end is the file's block count, so 2000 - 250 = 1750.
    r.cf.out_length = 250;
    r.f->index_start = 0;
    r.f->index_end = 0;
    r.f->all_frames.store(100);  // shorter than the fade-out
    recompute_fade_out_start(*r.ms);
    EXPECT_EQ(r.cf.fade_out_start, 0);
    r.f->index_start = 40;
    r.f->index_end = 90;
    recompute_fade_out_start(*r.ms);
    EXPECT_EQ(r.cf.fade_out_start, 40);
    r.f->all_frames.store(2000);
    r.f->index_start = 0;
    r.f->index_end = 0;
    // The limit forbids an overlap, so the point of 10 blocks is raised to the full fade-out
    // length of 250.
    r.cf.limit = 1;
    r.cf.point = 10;
    recompute_fade_out_start(*r.ms);
    EXPECT_EQ(r.cf.fade_out_start, 1750);
    EXPECT_EQ(r.cf.point, 250) << "with the limit, the next song starts after the fade-out";
}

TEST(SeekRules, SeekTargetsAcrossTheSongEdges) {
    // seek_target holds the wanted block plus one, which leaves 0 free to mean no request. A song
    // of 2500 blocks ends with block 2499, so reaching 2500 already counts as leaving it, by a
    // step (2400 + 100) or by a target (kBlocks + 1).
    struct Case {
        const char* name;
        std::uint32_t frame;
        std::int32_t step;
        std::uint32_t target_plus_one;
        std::int32_t song_skip, change_request, step_after;
    };
    const std::vector<Case> cases = {
        // Signed: a step back from block 3 is before the start, never far past the end.
        {"back past the start", 3, -10, 0, -1, CR_NONE, -10},
        {"forward past the end", 3, 5000, 0, 0, CR_SEARCHING, 0},
        {"forward to the end", 2400, 100, 0, 0, CR_SEARCHING, 0},
        {"absolute, the largest target", 3, 0, 0xFFFFFFFFu, 0, CR_SEARCHING, 0},
        {"absolute to the end", 3, 0, kBlocks + 1, 0, CR_SEARCHING, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // The frame is marked as opened though no decoder stands behind it. That works because the
        // targets in the table all lie outside the song, so no real seek is needed and the frame
        // number must stay untouched.
        r.f->file_type.store(FFT_OPENED);
        r.f->frame_num.store(c.frame);
        r.ms->seek_step.store(c.step);
        r.ms->seek_target.store(c.target_plus_one);
        seek_handler(*r.ms);
        EXPECT_EQ(r.ms->song_skip.load(), c.song_skip);
        EXPECT_EQ(r.ms->change_request.load(), c.change_request);
        EXPECT_EQ(r.ms->seek_step.load(), c.step_after);
        EXPECT_EQ(r.ms->seek_target.load(), 0u) << "the request is consumed";
        EXPECT_EQ(r.f->frame_num.load(), c.frame) << "nothing sought inside the song";
    }
}

TEST(SeekRules, AStepBackAsksForThePreviousSongOnce) {
    Rig r;
    r.f->file_type.store(FFT_OPENED);
    r.f->frame_num.store(3);
    r.ms->seek_step.store(-10);
    seek_handler(*r.ms);
    EXPECT_EQ(r.ms->song_skip.load(), -1);
    EXPECT_EQ(r.cf.retry_wait, 15);
    // The song change takes the skip; ticks until the previous song starts ask for no more.
    r.ms->song_skip.store(0);
    // This is the state between two songs: the skip is taken, but the old frame still stands at
    // block 3 with the step of -10 pending. The same sum would give -7 on each further call, and a
    // second skip would go back one song too many.
    r.ms->change_request.store(CR_SEARCHING);
    seek_handler(*r.ms);
    seek_handler(*r.ms);
    EXPECT_EQ(r.ms->song_skip.load(), 0);
    EXPECT_EQ(r.ms->seek_step.load(), -10) << "kept for the previous song's start";
}

std::atomic<int> g_program_answer{0};
int answer_program(input_info&, std::uint32_t code, void*, void*) {
    return code == PCTL_PROGRAM_LOOKUP ? g_program_answer.load() : CTL_UNKNOWN;
}

TEST(SeekRules, CrossfadePossibleAsksTheInputAboutPrograms) {
    struct Case {
        int answer;
        int possible;
    };
    // No such control or no programs: a separate file, which may be opened next to this one.
    for (const Case& c : std::vector<Case>{
             {CTL_NO_OBJECT, 1}, {CTL_UNKNOWN, 1}, {0, 1}, {IN_FAILED, 0}, {CTL_MISSING_ARG, 0}}) {
        SCOPED_TRACE(c.answer);
        Rig r;
        r.cf.use_crossfade = 1;
        // Crossfade on and output playing are both set first, so that the input's answer alone
        // decides the first check. Afterwards each condition is taken away by itself while the
        // other still holds.
        set_bits(cfg::PlayControl, PC_PLAYING);
        r.f->infile->parser_control = answer_program;
        g_program_answer = c.answer;
        playlist_side* side = r.ms->play_side ? r.ms->play_side : r.ms->list_side;
        // The next entry is looked up in the side being played, so the list side becomes the play
        // side if there was none.
        r.ms->play_side = side;
        side_new_entry(*side)->filename = "one.wav";
        side_new_entry(*side)->filename = "two.wav";
        const entry_ref next{side, side->first_song + 1};
        EXPECT_EQ(crossfade_possible(*r.ms, &next, true), c.possible);
        clear_bits(cfg::PlayControl, PC_PLAYING);
        EXPECT_EQ(crossfade_possible(*r.ms, &next, true), 0) << "only while the output plays";
        set_bits(cfg::PlayControl, PC_PLAYING);
        r.cf.use_crossfade = 0;
        EXPECT_EQ(crossfade_possible(*r.ms, &next, true), 0) << "only with crossfade on";
        put(cfg::PlayControl, 0);
    }
}

TEST(SeekRules, CrossfadeRefusesTheContinuationOfThePlayingFile) {
    Rig r;
    r.cf.use_crossfade = 1;
    set_bits(cfg::PlayControl, PC_PLAYING);
    r.f->infile->parser_control = answer_program;
    // This answer allows a crossfade in the test above, so a refusal here can come only from
    // comparing the two entries.
    g_program_answer = CTL_NO_OBJECT;
    playlist_side* side = r.ms->play_side ? r.ms->play_side : r.ms->list_side;
    r.ms->play_side = side;
    playlist_entry* a = side_new_entry(*side);
    a->filename = "album.flac";
    // The first entry ends at the very millisecond where the second begins in the same file, so
    // the two are one unbroken piece of audio, and a fade would overlap parts that should follow
    // each other.
    a->index_end = 180000;
    playlist_entry* b = side_new_entry(*side);
    b->filename = "album.flac";
    b->index_start = 180000;
    // The comparison needs the entry that is playing now, given here as a copy of the first entry
    // in the list.
    r.ms->playing_entry = std::make_unique<playlist_entry>(*side->at(side->first_song));
    const entry_ref next{side, side->first_song + 1};
    // The two calls differ just in the last argument: true is the list moving on by itself, where
    // the join must stay unbroken, and false is a jump, which breaks the flow anyway.
    EXPECT_EQ(crossfade_possible(*r.ms, &next, true), 0);
    EXPECT_EQ(crossfade_possible(*r.ms, &next, false), 1) << "a jump may still fade";
    put(cfg::PlayControl, 0);
}

}  // namespace
}  // namespace korvane
