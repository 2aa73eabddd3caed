// The player's main program (synthetic input, recording output "REC", as player_helper) with
// one timer thread whose call never comes back, so that the exit handler cannot join it.
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/lifecycle.h"
#include "sched/timer.h"
#include "output/output.h"
#include "support/synthetic.h"

namespace {

void never_returns(void*) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvane;
    test::prepare_recorded_player();
    // The thread starts before the player blocks the quit signals for its threads, so it
    // blocks them itself: they are the player's signal watcher's.
    sigset_t quit;
    sigemptyset(&quit);
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) sigaddset(&quit, s);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    timer_add(never_returns, nullptr, TIMER_OWN_THREAD, 0);
    return korvane_main(argc, argv);
}
