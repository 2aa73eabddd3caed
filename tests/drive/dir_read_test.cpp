// The entry facts of a directory listing when the directory record's type is all there is,
// when it is unknown (some file systems record none) and when it is a link, against stat.
#include "platform/dir_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "drive/test_util.h"

namespace korvane {
namespace {

using platform::dir_entry_facts;
using platform::dirent_type;
using test::TempDir;
using test::write_file;

// Builds a directory with one entry of each interesting kind and keeps a descriptor on it, because
// the facts are asked for by a name relative to that descriptor.
class DirRead : public ::testing::Test {
  protected:
    void SetUp() override {
        // Five bytes, so that a size of 0 in a listing without details cannot be the true size.
        ASSERT_TRUE(write_file(t_ / "file", "12345"));
        ASSERT_EQ(::mkdir((t_ / "dir").c_str(), 0755), 0);
        ASSERT_EQ(::mkfifo((t_ / "pipe").c_str(), 0644), 0);
        // Link targets are relative to the directory of the link, so they hold wherever the
        // temporary directory lies.
        ASSERT_EQ(::symlink("file", (t_ / "to file").c_str()), 0);
        ASSERT_EQ(::symlink("dir", (t_ / "to dir").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (t_ / "dangling").c_str()), 0);
        // A link to itself exists as an entry but can never be followed, so stat fails on it and
        // lstat does not.
        ASSERT_EQ(::symlink("loop", (t_ / "loop").c_str()), 0);
        dirfd_ = ::open(t_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirfd_, 0);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp has failed, and then the descriptor may
        // still be -1.
        if (dirfd_ >= 0) ::close(dirfd_);
    }
    TempDir t_;
    int dirfd_ = -1;
};

TEST_F(DirRead, TypesFromTheRecordAndFromTheFileSystem) {
    struct row {
        const char* name;
        unsigned char d_type;  // what the directory record says
        bool details;
        // `link` is about the entry itself and `directory` about what it leads to, so "to dir" has
        // both. A link that leads nowhere is still found, as a link and no directory.
        bool found, directory, link;
    };
    // "ghost" is not there: a record with a known type is taken as it is, without a call.
    const std::vector<row> rows = {
        {"file", DT_REG, false, true, false, false},
        {"dir", DT_DIR, false, true, true, false},
        {"pipe", DT_FIFO, false, true, false, false},
        {"ghost", DT_REG, false, true, false, false},
        {"ghost", DT_DIR, false, true, true, false},
        {"ghost", DT_REG, true, false, false, false},
        {"to dir", DT_LNK, false, true, true, true},
        {"to file", DT_LNK, false, true, false, true},
        {"dangling", DT_LNK, false, true, false, true},
        {"loop", DT_LNK, false, true, false, true},
        {"file", DT_UNKNOWN, false, true, false, false},
        {"dir", DT_UNKNOWN, false, true, true, false},
        {"pipe", DT_UNKNOWN, false, true, false, false},
        {"to dir", DT_UNKNOWN, false, true, true, true},
        {"to file", DT_UNKNOWN, true, true, false, true},
        {"dangling", DT_UNKNOWN, false, true, false, true},
        {"loop", DT_UNKNOWN, true, true, false, true},
        {"ghost", DT_UNKNOWN, false, false, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " type " + std::to_string(r.d_type) +
                     (r.details ? " details" : ""));
        // Made anew for each row, so no fact can be left over from the one before.
        dir_entry_facts f;
        const bool found = platform::dir_entry_facts_of(
            dirfd_, r.name, platform::dirent_type_of(r.d_type), r.details, f);
        EXPECT_EQ(found, r.found);
        if (!found) continue;
        EXPECT_EQ(f.directory, r.directory);
        EXPECT_EQ(f.link, r.link);
        // Size and time stay 0 without details, even for an unknown type, where the file system
        // had to be asked anyway.
        if (!r.details) {
            EXPECT_EQ(f.size, 0);
            EXPECT_EQ(f.mtime, 0);
        }
    }
}

// With details, every type gives what stat gives (a link followed, a dangling one as itself),
// whatever the record said.
TEST_F(DirRead, DetailsEqualStat) {
    // Makes one entry read-only, so the last check sees both answers; "to file" gets the same one
    // through its link.
    ASSERT_EQ(::chmod((t_ / "file").c_str(), 0444), 0);
    for (const char* name : {"file", "dir", "pipe", "to file", "to dir", "dangling", "loop"}) {
        struct stat st {};
        // stat fails for "dangling" and "loop", and the facts of the link itself are then the
        // expected ones.
        if (::stat((t_ / name).c_str(), &st) != 0) {
            ASSERT_EQ(::lstat((t_ / name).c_str(), &st), 0);
        }
        struct stat lst {};
        ASSERT_EQ(::lstat((t_ / name).c_str(), &lst), 0);
        // Turns the mode of the entry into the type a directory record would hold, so each name is
        // tried with its true type and with none.
        const unsigned char recorded = static_cast<unsigned char>(IFTODT(lst.st_mode));
        for (const unsigned char d_type : {static_cast<unsigned char>(DT_UNKNOWN), recorded}) {
            SCOPED_TRACE(std::string(name) + " type " + std::to_string(d_type));
            dir_entry_facts f;
            ASSERT_TRUE(platform::dir_entry_facts_of(dirfd_, name, platform::dirent_type_of(d_type),
                                                     true, f));
            EXPECT_EQ(f.directory, S_ISDIR(st.st_mode));
            EXPECT_EQ(f.link, S_ISLNK(lst.st_mode));
            // A directory reports 0 here, not the size the file system gives for its own storage.
            EXPECT_EQ(f.size, S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size));
            EXPECT_EQ(f.mtime, static_cast<std::int64_t>(st.st_mtime));
            // Judged by the owner's write bit alone, so the result is the same when the test runs
            // as root.
            EXPECT_EQ(f.read_only, (st.st_mode & S_IWUSR) == 0);
        }
    }
}

// One pass gives every name once, with the record's type.
TEST_F(DirRead, StreamListsEveryNameOnce) {
    platform::dir_stream d;
    ASSERT_TRUE(d.open(t_.path()));
    // Counts by a copied name. A missing name reads as 0 and fails its check, and the size of 9
    // afterwards excludes extra names.
    std::map<std::string, int> seen;
    std::string_view name;
    dirent_type type;
    while (d.next(name, type)) ++seen[std::string(name)];
    for (const char* n :
         {".", "..", "file", "dir", "pipe", "to file", "to dir", "dangling", "loop"})
        EXPECT_EQ(seen[n], 1) << n;
    EXPECT_EQ(seen.size(), 9u);
    // Asking again after the end keeps giving false.
    EXPECT_FALSE(d.next(name, type));
    platform::dir_stream none;
    // A regular file cannot be opened as a directory, and a stream that failed to open simply
    // delivers nothing.
    EXPECT_FALSE(none.open(t_ / "file"));
    EXPECT_FALSE(none.next(name, type));
}

}  // namespace
}  // namespace korvane
