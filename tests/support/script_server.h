#pragma once
// A scripted HTTP server on 127.0.0.1 for the stream client's tests: each connection reads
// one request, asks the handler what to answer, sends it and then closes, drops the
// connection after a number of bytes, or holds it open without sending more (a stall) until
// the server stops. Every connection has a thread of its own; all are joined on destruction.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

struct ScriptReply {
    std::string bytes;     // what goes out, the header included
    long drop_after = -1;  // close after this many bytes (-1: send all)
    bool stall = false;    // after the bytes, hold the connection open without a word
};

class ScriptServer {
  public:
    // connection: 0 for the first connection, 1 for the next...
    using Handler = std::function<ScriptReply(int connection, const std::string& request)>;
    explicit ScriptServer(Handler handler);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // The requests seen so far, in their order.
    std::vector<std::string> requests() const;

  private:
    void accept_loop();
    void serve(int fd, int index);
    Handler handler_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace korvane::test
