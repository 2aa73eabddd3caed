// A thread bound to one processor lends threads it starts the whole machine only inside the
// scope, and gets its own binding back after it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "platform/thread.h"

namespace korvane {
namespace {

int processors_of_current() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return -1;
    return CPU_COUNT(&set);
}

int processors_of_a_new_thread() {
    int n = -1;
    std::thread t([&n] { n = processors_of_current(); });
    t.join();
    return n;
}

TEST(UnboundScope, ThreadsStartedInsideAreNotBoundWithTheCaller) {
    const int all = platform::processors_at_start();
    ASSERT_GE(all, 1);
    int before = -1, inside = -1, child_inside = -1, after = -1, child_after = -1;
    std::thread bound([&] {
        platform::bind_current_thread(1);  // processor 0, as the output timer thread is
        before = processors_of_current();
        {
            const platform::UnboundScope scope;
            inside = processors_of_current();
            child_inside = processors_of_a_new_thread();
        }
        after = processors_of_current();
        child_after = processors_of_a_new_thread();
    });
    bound.join();
    std::printf("processors at start %d; bound %d, inside %d (its child %d), after %d\n", all,
                before, inside, child_inside, after);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(inside, all);
    EXPECT_EQ(child_inside, all);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(child_after, 1);
}

TEST(UnboundScope, TheCallersOwnBindingComesBack) {
    const int all = platform::processors_at_start();
    const int before = processors_of_current();
    {
        const platform::UnboundScope scope;
        EXPECT_EQ(processors_of_current(), all);
    }
    EXPECT_EQ(processors_of_current(), before);
}

}  // namespace
}  // namespace korvane
