// https through OpenSSL loaded at run time, against `openssl s_server` on loopback with a CA
// and certificates made at test time by the openssl CLI: the connection stands when the CA is
// trusted (SSL_CERT_FILE) and the name matches, and fails, without falling back to plain
// http, when the name is wrong or the CA unknown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "drive/drive.h"
#include "drive/http_drive.h"
#include "drive/net_connection.h"
#include "drive/test_util.h"
#include "support/child.h"
#include "support/icecast_server.h"
#include "support/sound_server.h"

namespace {

using namespace korvane;

class Https : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_tool("openssl")) GTEST_SKIP() << "no openssl CLI";
        const std::string d = dir_.path();
        // Two CAs; the server's certificate is signed by the first and names 127.0.0.1 and
        // "other.example", never "localhost".
        const std::string script =
            "cd '" + d +
            "' && "
            "for ca in ca other; do openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
            "-subj /CN=$ca-test-ca -keyout $ca.key -out $ca.pem >/dev/null 2>&1 || exit 1; done; "
            "openssl req -newkey rsa:2048 -nodes -subj /CN=other.example -keyout srv.key "
            "-out srv.csr >/dev/null 2>&1 && "
            "printf 'subjectAltName=DNS:other.example,IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ext.cnf -out srv.pem >/dev/null 2>&1";
        ASSERT_EQ(std::system(script.c_str()), 0);
        port_ = test::free_loopback_port();
        server_ = std::make_unique<test::Child>(
            test::Child::start({"/usr/bin/openssl", "s_server", "-quiet", "-accept",
                                "127.0.0.1:" + std::to_string(port_), "-cert", d + "/srv.pem",
                                "-key", d + "/srv.key", "-www"},
                               {}));
        // Bounded wait until it listens.
        bool listening = false;
        for (int i = 0; i < 100 && !listening; ++i) {
            net_connection probe;
            listening = probe.connect("127.0.0.1", port_, false, 1000, nullptr) == 0;
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(listening);
    }
    // The open's error (0: it opened) and the first bytes of the reply.
    int open(const std::string& host, const std::string& ca, std::string* head = nullptr) {
        setenv("SSL_CERT_FILE", (dir_.path() + "/" + ca).c_str(), 1);
        drv_handlers_init();
        int err = 0;
        drive_file* f = drv_file_open(
            nullptr, "https://" + host + ":" + std::to_string(port_) + "/", DOM_READ, &err);
        if (f) {
            char buf[64] = {};
            const std::int32_t n = drv_file_read(f, buf, sizeof buf - 1);
            if (head && n > 0) *head = std::string(buf, static_cast<std::size_t>(n));
            drv_file_close(f);
        }
        return err;
    }
    test::TempDir dir_;
    int port_ = 0;
    std::unique_ptr<test::Child> server_;
};

TEST_F(Https, TheCertificateAndTheNameDecide) {
    struct row {
        const char* host;
        const char* ca;
        bool opens;
    };
    const row rows[] = {
        {"127.0.0.1", "ca.pem", true},
        {"localhost", "ca.pem", false},     // the name is not in the certificate
        {"127.0.0.1", "other.pem", false},  // nobody trusts its CA
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " " + r.ca);
        std::string head;
        const int err = open(r.host, r.ca, &head);
        if (r.opens) {
            EXPECT_EQ(err, 0);
            EXPECT_NE(head.find("<HTML>"), std::string::npos) << head;
        } else {
            // Refused as TLS: no plain request follows.
            EXPECT_EQ(err, NET_ERR_TLS);
        }
    }
}

TEST_F(Https, ARedirectNeverLeadsFromHttpsDownToHttp) {
    // A TLS server of python's that sends every request on to a plain http address.
    const std::string script = dir_.path() + "/redirect.py";
    std::ofstream(script)
        << "import http.server, ssl, sys\n"
           "port = int(sys.argv[1])\n"
           "class H(http.server.BaseHTTPRequestHandler):\n"
           "    def do_GET(self):\n"
           "        self.send_response(302)\n"
           "        self.send_header('Location', 'http://127.0.0.1:%d/plain' % port)\n"
           "        self.send_header('Content-Length', '0')\n"
           "        self.end_headers()\n"
           "    def log_message(self, *a):\n"
           "        pass\n"
           "srv = http.server.HTTPServer(('127.0.0.1', port), H)\n"
           "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
           "ctx.load_cert_chain(sys.argv[2], sys.argv[3])\n"
           "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
           "srv.timeout = 20\n"
           "for _ in range(5):\n"
           "    srv.handle_request()\n";
    const int port = test::free_loopback_port();
    test::Child py = test::Child::start({"/usr/bin/env", "python3", script, std::to_string(port),
                                         dir_.path() + "/srv.pem", dir_.path() + "/srv.key"},
                                        {});
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        net_connection probe;
        listening = probe.connect("127.0.0.1", port, false, 1000, nullptr) == 0;
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(listening);
    setenv("SSL_CERT_FILE", (dir_.path() + "/ca.pem").c_str(), 1);
    drv_handlers_init();
    int err = 0;
    drive_file* f =
        drv_file_open(nullptr, "https://127.0.0.1:" + std::to_string(port) + "/", DOM_READ, &err);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(err, HTTP_ERR_REDIRECT);
    if (f) drv_file_close(f);
}

}  // namespace
