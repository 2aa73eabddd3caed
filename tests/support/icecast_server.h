#pragma once
// A private Icecast server on loopback for stream tests: Debian's icecast2 with a
// configuration written into a temp directory of its own (a free port, its logs there), fed
// by the ffmpeg CLI's icecast output with a sine tone. Both are stopped in the destructor.
#include <memory>
#include <string>

#include "support/child.h"

namespace korvane::test {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
int free_loopback_port();
// The reply to an HTTP GET on loopback (all of it, or up to the header's end), "" on
// failure; each receive is bounded by timeout_ms.
std::string loopback_get(int port, const std::string& target, int timeout_ms = 3000,
                         const std::string& extra_headers = {}, bool header_only = false);
// Percent-encodes a query value.
std::string url_encode(const std::string& text);

class IcecastServer {
  public:
    IcecastServer();
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Starts the server and a source for `mount` ("/x") with the station name and genre;
    // true when the mount answers within the bounded wait. why() tells what went wrong.
    // A new listener first gets `burst` bytes at once, then the stream at its pace.
    bool start(const std::string& mount, const std::string& name, const std::string& genre,
               int bitrate_k = 128, int burst = 65536);
    // Sets the stream title through the admin interface; true when the server took it.
    bool set_title(const std::string& title);
    int port() const { return port_; }
    std::string url() const;
    const std::string& dir() const { return dir_; }
    const std::string& why() const { return why_; }

  private:
    std::string dir_;
    std::string mount_;
    int port_ = 0;
    std::unique_ptr<Child> server_;
    std::unique_ptr<Child> source_;
    std::string why_;
};

}  // namespace korvane::test
