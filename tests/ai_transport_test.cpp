// The GigaChat transport: the system proxy decision, the process layer, the
// requests through the system curl and a loopback forward proxy started by
// the test, and certificate checking on both paths. A small shell wrapper
// named "curl" first on the search path records the arguments curl receives
// before it runs /usr/bin/curl.
#include "engine/ai/transport.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ai/providers.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/text.hpp"
#include "tests/ai_test_server.hpp"
#include "tests/test_support.hpp"

#ifndef _WIN32
// posix_spawnp() takes the child's environment as an argument; TlsServer passes on the one of this
// process.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::clear_proxy_environment;
using testing::closed_port;
using testing::read_file_bytes;
using testing::TempDir;
using testing::write_file_bytes;

// The count is in copies, not bytes: repeat("Ж", 2000) is 2000 characters but 4000 bytes of UTF-8.
// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Catches KorvaneError alone, so an exception of an unrelated type still fails the test. A call
// that succeeds yields "(no error)", which then shows up in the failed comparison.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const KorvaneError& e) {
        return e.what();
    }
    return "(no error)";
}

#ifndef _WIN32
// The recording proxy, the fake GigaChat behind it and the TLS server are
// POSIX processes and sockets (poll, posix_spawn, openssl s_server).
int connect_loopback(int port) {
    // Close-on-exec matters because the tests start curl and openssl while such sockets are open;
    // a child holding a copy would keep the connection alive after it is closed here.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The descriptor is closed before -1 is returned, so the caller owns a socket only on success.
    // The proxy turns -1 into a 502 answer, and TlsServer takes it as "not listening yet".
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // has gone away into an error return; without it SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Positions of "\r\n{name}:" in a request head, in the order of `names`;
// npos for a missing header.
std::vector<std::size_t> header_positions(const std::string& head,
                                          const std::vector<std::string>& names) {
    std::vector<std::size_t> out;
    for (const auto& n : names)
        out.push_back(head.find("\r\n" + n + ": "));
    return out;
}

// Names are matched with their exact case. A missing header has position npos, the largest value,
// so the first expectation is the one that reports it, with the whole head in the output.
void expect_in_order(const std::string& head, const std::vector<std::string>& names) {
    auto pos = header_positions(head, names);
    for (std::size_t i = 0; i < pos.size(); ++i) {
        EXPECT_NE(pos[i], std::string::npos) << names[i] << " missing in\n" << head;
        if (i > 0) {
            EXPECT_LT(pos[i - 1], pos[i]) << names[i - 1] << " / " << names[i];
        }
    }
}

// A forward HTTP proxy on 127.0.0.1: absolute-URI requests and CONNECT to
// loopback ports only. Requests in origin form go to `origin_port`, which
// makes it a recording tap in front of a server. Every request head is kept.
class RecordingProxy {
  public:
    // With the default origin port of 0, a request in origin form has no destination and is
    // answered with 403.
    explicit RecordingProxy(int origin_port = 0) : origin_port_(origin_port) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        // The port stays 0 for bind(), so the system chooses it, and the real number is read back
        // here before the accepting thread starts.
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~RecordingProxy() {
        // The order matters: after the acceptor has been joined nothing can add to workers_, so
        // the list can be walked without the mutex. The listening socket is closed last, when no
        // thread polls it.
        stop_ = true;
        acceptor_.join();
        for (auto& w : workers_)
            w.join();
        ::close(listen_fd_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Answers every request with 407 and this page instead of forwarding it.
    void deny(std::string page) {
        std::lock_guard<std::mutex> lock(mutex_);
        deny_page_ = std::move(page);
    }
    std::vector<std::string> heads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }

  private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 100 ms limit is what lets the loop notice stop_ when no client connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // The worker owns the client socket and closes it here, so serve() can return early
            // from many places without closing it.
            workers_.emplace_back([this, client] {
                serve(client);
                ::close(client);
            });
        }
    }

    // Content-Length counts bytes, which size() gives for UTF-8 pages too. Connection: close fits
    // serve(), which reads one request head per connection.
    void reply(int client, const std::string& status, const std::string& page) {
        send_all(client, "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    }

    void serve(int client) {
        // A client that connects and then sends nothing makes recv() fail after two seconds, so
        // its worker ends and the destructor's join does not hang on it.
        timeval tv{2, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string data;
        char buf[16384];
        std::size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            // A head that has not ended after 1 MiB is dropped without an answer. This path, like
            // an early close or a time-out, leaves no entry in heads_.
            if (n <= 0 || data.size() > (1u << 20)) return;
            data.append(buf, static_cast<std::size_t>(n));
        }
        // One read may bring the start of the body along with the head. The head keeps its closing
        // blank line, and whatever follows goes into rest, which must be sent upstream or the body
        // would lose its beginning.
        const std::string head = data.substr(0, end + 4);
        const std::string rest = data.substr(end + 4);
        std::string deny_page;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before any decision is made, so denied, refused and unreachable requests
            // appear in heads() too. The page is copied under the same lock, because deny() may
            // change it from the test's thread.
            heads_.push_back(head);
            deny_page = deny_page_;
        }
        // An empty page means "forward", so deny("") switches the denial off again.
        if (!deny_page.empty())
            return reply(client, "407 Proxy Authentication Required", deny_page);

        const std::size_t line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = line.rfind(' ');
        const std::string method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string version = line.substr(sp2 + 1);

        std::string host = "127.0.0.1";
        int port = origin_port_;
        std::string path = target;
        auto split_host_port = [&](const std::string& authority) {
            std::size_t colon = authority.rfind(':');
            host = authority.substr(0, colon);
            port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
        };
        if (method == "CONNECT") {
            split_host_port(target);
        } else if (target.rfind("http://", 0) == 0) {
            std::size_t slash = target.find('/', 7);
            split_host_port(target.substr(7, slash - 7));
            path = slash == std::string::npos ? "/" : target.substr(slash);
        }
        // Keeps a misdirected test request on this machine. The port test also catches origin-form
        // requests without an origin port and port text that atoi() reads as 0.
        if ((host != "127.0.0.1" && host != "localhost") || port <= 0)
            return reply(client, "403 Forbidden", "loopback only");
        int upstream = connect_loopback(port);
        if (upstream < 0) return reply(client, "502 Bad Gateway", "no upstream");

        if (method == "CONNECT") {
            // The client starts its TLS handshake only after this line. Bytes that came in behind
            // the CONNECT head already belong to the tunnel and go upstream unchanged.
            send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
            if (!rest.empty()) send_all(upstream, rest);
        } else {
            // The origin server gets the path alone, as if the client had connected to it
            // directly; the scheme and host of the absolute URL are dropped.
            std::string out = method + " " + path + " " + version + "\r\n";
            // Walks the header lines from just behind the request line. The last header ends at
            // `end`, so the step over its line break moves pos past `end` and stops the loop.
            std::size_t pos = line_end + 2;
            while (pos < end) {
                std::size_t next = head.find("\r\n", pos);
                std::string h = head.substr(pos, next - pos);
                std::string lower = h;
                for (auto& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // These headers concern only the hop between client and proxy. The comparison uses
                // the lowercase copy, while the line itself is passed on with its original
                // spelling.
                if (lower.rfind("proxy-", 0) != 0 && lower.rfind("connection:", 0) != 0)
                    out += h + "\r\n";
                pos = next + 2;
            }
            // Asks the origin to close after its answer, and that close is what ends pump(). The
            // rest of a body that has not arrived yet is copied by pump() too.
            out += "Connection: close\r\n\r\n" + rest;
            send_all(upstream, out);
        }
        pump(client, upstream);
        ::close(upstream);
    }

    // Copies bytes both ways until the upstream side is done.
    void pump(int client, int upstream) {
        // Turns false when the client has finished sending. From then on only the upstream side is
        // read, so the answer can still reach the client.
        bool client_open = true;
        char buf[16384];
        while (!stop_) {
            pollfd fds[2] = {{upstream, POLLIN, 0},
                             {client, static_cast<short>(client_open ? POLLIN : 0), 0}};
            // The 200 ms limit bounds how long an idle connection can delay the destructor after
            // stop_ is set.
            if (::poll(fds, 2, 200) <= 0) continue;
            // A hang-up or an error sets revents as well, and the recv() that follows then reports
            // it with a count of zero or less.
            if (fds[0].revents) {
                ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
                // The count is tested first, so a negative value never reaches the conversion to
                // an unsigned size.
                if (n <= 0 || !send_all(client, std::string_view(buf, static_cast<std::size_t>(n))))
                    return;
            }
            if (client_open && fds[1].revents) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) {
                    // Only the sending direction is closed: the upstream server sees the end of
                    // the request and can go on writing its answer.
                    client_open = false;
                    ::shutdown(upstream, SHUT_WR);
                } else if (!send_all(upstream,
                                     std::string_view(buf, static_cast<std::size_t>(n)))) {
                    return;
                }
            }
        }
    }

    int origin_port_ = 0;
    int listen_fd_ = -1;
    int port_ = 0;
    // Atomic because the acceptor and the workers read it without taking mutex_.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    // Finished threads stay in the list until the destructor joins them.
    std::vector<std::thread> workers_;
    std::vector<std::string> heads_;
    std::string deny_page_;
};

// The GigaChat endpoints over plain HTTP on loopback, plus GET /marker, whose
// body itself ends with a status-marker line.
class FakeGigaChat {
  public:
    FakeGigaChat() {
        server_.Get("/marker", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            // The real status is 201, while the body ends in the marker and 999. A reader that
            // splits at the first marker instead of the last would report status 999 and cut the
            // body short.
            res.set_content(std::string("line one\n") + kCurlStatusMarker + "999", "text/plain");
        });
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // Held for the whole handler, so the POST requests are handled one at a time and a
            // reply() call cannot change the answer halfway.
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored before the answer is chosen, so bodies of requests that end in an error are
            // kept too.
            bodies_[req.path].push_back(req.body);
            // An answer set with reply() wins over the built-in one for the same path, including
            // the check of the bearer token.
            auto it = replies_.find(req.path);
            if (it != replies_.end()) {
                res.status = it->second.first;
                res.set_content(it->second.second, "text/html");
            } else if (req.path == "/api/v2/oauth") {
                // The expiry is half an hour ahead, in seconds since the epoch, so the token is
                // still valid for the rest of a test.
                res.set_content(R"({"access_token":"proxy-token","expires_at":)" +
                                    std::to_string(std::time(nullptr) + 1800) + "}",
                                "application/json");
            } else if (req.path == "/api/v1/chat/completions") {
                // The chat accepts only the token handed out by the OAuth branch above, so a
                // successful chat proves that the client passed the token on.
                if (req.get_header_value("Authorization") != "Bearer proxy-token") {
                    res.status = 401;
                    return;
                }
                // The spaces around the content let the tests see that the caller gets it trimmed.
                res.set_content(
                    R"({"choices":[{"message":{"content":" через прокси "}}],"usage":{"total_tokens":3}})",
                    "application/json");
            } else {
                res.status = 404;
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeGigaChat() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void reply(const std::string& path, int status, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[path] = {status, body};
    }
    // Brings back the built-in answers; the recorded bodies stay.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.clear();
    }
    // Looking up an unknown path inserts an empty list, which is why this method is not const. The
    // caller gets a copy and can read it without the lock.
    std::vector<std::string> bodies(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_[path];
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> replies_;
    std::map<std::string, std::vector<std::string>> bodies_;
};

// openssl s_server with a fresh self-signed certificate for `san`.
class TlsServer {
  public:
    // Creates the certificate, starts the server and waits until it accepts connections. When
    // openssl cannot be started, fails, or does not listen in time, ready_ stays false and the
    // test can skip instead of failing.
    TlsServer(const fs::path& dir, const std::string& san) {
        cert_ = dir / "cert.pem";
        const fs::path key = dir / "key.pem";
        platform::ProcessResult gen;
        // run_process() throws when the program cannot be started, as on a machine without
        // openssl.
        try {
            gen = platform::run_process(
                "openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", key.string(), "-out", cert_.string(), "-days", "1", "-subj",
                 "/CN=korvane-test", "-addext", "subjectAltName=" + san},
                std::chrono::seconds(30));
        } catch (const KorvaneError&) {
            return;
        }
        if (gen.exit_code != 0) return;
        port_ = closed_port();
        std::vector<std::string> args = {"openssl", "s_server",
                                         "-quiet",  "-www",
                                         "-accept", "127.0.0.1:" + std::to_string(port_),
                                         "-cert",   cert_.string(),
                                         "-key",    key.string()};
        // The pointers refer to the buffers of the strings in args, so args must be complete
        // before this loop and stay untouched until the process has been spawned.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // The argument array has to end with a null pointer, since no length is passed along.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard input is cut off and the output discarded, so the server neither reads from the
        // test's terminal nor mixes its messages into the test log.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawnp() returns the error number itself. After a failure pid_ holds no usable
        // value, and -1 keeps the destructor from signalling some other process.
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        // Up to 100 attempts with 50 ms between them give the server about five seconds to start
        // listening. The probe connection is closed at once and carries no data.
        for (int i = 0; i < 100; ++i) {
            int fd = connect_loopback(port_);
            if (fd >= 0) {
                ::close(fd);
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TlsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting for the child after the signal leaves no zombie, and the key and certificate
            // are out of use before the test's folder is removed.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const fs::path& cert() const { return cert_; }

  private:
    fs::path cert_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

#endif

// ---------------------------------------------------------------------------

TEST(ProxyServerValue, ParsesHostsUrlsAndProtocolLists) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"proxy.corp.local:3128", "http://proxy.corp.local:3128"},
        {"  http://proxy.corp:8080/ ", "http://proxy.corp:8080"},
        {"https://secure-proxy:443//", "https://secure-proxy:443"},
        {"http=web:80;https=secure:8443;ftp=files:21", "http://secure:8443"},
        {"HTTP=web:80; HTTPS = secure:8443 ", "http://secure:8443"},
        {"http=web:80;https=", "http://web:80"},
        {"ftp=files:21", "http://files:21"},
        {"socks=s:1080;ftp=f:21", "http://s:1080"},
        {"garbage;http=web:80;", "http://web:80"},
        {"https=first:1;https=second:2", "http://second:2"},
        {"ftp=;http=", ""},
        {";", ""},
        {"   ", ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parse_proxy_server(value), expected) << '"' << value << '"';
}

TEST(SystemProxy, FollowsTheRegistryValues) {
    using Kind = platform::RegistryValue::Kind;
    using Values = std::map<std::string, platform::RegistryValue>;
    auto number = [](std::uint64_t n) { return platform::RegistryValue{Kind::Number, n, ""}; };
    auto text = [](std::string t) { return platform::RegistryValue{Kind::Text, 0, std::move(t)}; };
    // A proxy results only when ProxyEnable is 1, as a number or as text with spaces around it,
    // and ProxyServer is not empty. A missing, zero, default-constructed or non-numeric switch
    // means no proxy even if an address is stored.
    const std::vector<std::pair<Values, std::string>> cases = {
        {{{"ProxyEnable", number(1)}, {"ProxyServer", text("proxy:3128")}}, "http://proxy:3128"},
        {{{"ProxyEnable", number(0)}, {"ProxyServer", text("proxy:3128")}}, ""},
        {{{"ProxyEnable", text(" 1 ")}, {"ProxyServer", text("http=a:1;https=b:2")}}, "http://b:2"},
        {{{"ProxyEnable", text("yes")}, {"ProxyServer", text("proxy:3128")}}, ""},
        {{{"ProxyEnable", platform::RegistryValue{}}, {"ProxyServer", text("proxy:3128")}}, ""},
        {{{"ProxyServer", text("proxy:3128")}}, ""},
        {{{"ProxyEnable", number(1)}}, ""},
        {{{"ProxyEnable", number(1)}, {"ProxyServer", text("")}}, ""},
    };
    for (const auto& [case_values, expected] : cases) {
        const Values& values = case_values;  // a lambda cannot capture a binding in clang 14
        // Collects the key of each lookup, so the loop below can check that no other registry key
        // is read.
        std::vector<std::string> keys;
        auto reader = [&](std::string_view key,
                          std::string_view name) -> std::optional<platform::RegistryValue> {
            keys.emplace_back(key);
            auto it = values.find(std::string(name));
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(system_proxy_from_registry(reader), expected);
        for (const auto& k : keys)
            EXPECT_EQ(k, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    }
    // A reader that fails means no proxy.
    EXPECT_EQ(system_proxy_from_registry(
                  [](std::string_view, std::string_view) -> std::optional<platform::RegistryValue> {
                      throw std::runtime_error("access denied");
                  }),
              "");
#ifndef _WIN32
    // On other platforms there is no registry to ask, so the answer is empty.
    EXPECT_EQ(windows_proxy(), "");
#endif

    AiEndpoints ep;
    // An address of nothing but a space counts as no proxy, so the direct connection is reported.
    ep.system_proxy = [] { return std::string(" "); };
    EXPECT_EQ(gigachat_transport_info(ep), "Прямое HTTPS-соединение");
    ep.system_proxy = [] { return std::string("http://proxy.corp:3128"); };
    EXPECT_EQ(gigachat_transport_info(ep), "Windows proxy http://proxy.corp:3128 / Negotiate");
}

#ifdef _WIN32
// The process layer's Windows side is shown by the console tests (the
// programs started with run_process); these cases need POSIX programs.
constexpr const char* kPosixTools =
    "uses POSIX-only facilities: /bin/sh, sleep, a shell-script curl wrapper, posix_spawn and poll";

// The skipped cases bear the names of the POSIX ones, so a Windows run lists them as skipped with
// the reason. They use plain TEST because the fixture class is not defined in this branch.
TEST(PlatformProcess, CapturesOutputsAndStopsAtTheTimeOut) {
    GTEST_SKIP() << kPosixTools;
}
TEST(CurlTransportTest, TokenAndChatTravelThroughTheProxy) {
    GTEST_SKIP() << kPosixTools;
}
TEST(CurlTransportTest, ArgumentsFollowTheTimeOutAndTheBody) {
    GTEST_SKIP() << kPosixTools;
}
TEST(CurlTransportTest, FailuresCarryTheirMessagesAndLeaveNothingBehind) {
    GTEST_SKIP() << kPosixTools;
}
TEST(CurlTransportTest, CertificatesAreVerified) {
    GTEST_SKIP() << kPosixTools;
}
TEST(DirectTransport, HeadersAreSentInTheirOrder) {
    GTEST_SKIP() << kPosixTools;
}
#else
TEST(PlatformProcess, CapturesOutputsAndStopsAtTheTimeOut) {
    // With "sh -c" the argument after the script becomes $0 and the next one $1. The text with
    // spaces and quotes comes back unchanged only if the arguments reach the program without
    // another round of shell quoting.
    auto run = platform::run_process(
        "/bin/sh",
        {"-c", "printf 'out\\nput'; printf 'err' >&2; printf '%s' \"$1\"; exit 3", "sh",
         "a b \"c\""},
        std::chrono::seconds(10));
    EXPECT_EQ(run.out, "out\nputa b \"c\"");
    EXPECT_EQ(run.err, "err");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_FALSE(run.timed_out);

    // Output larger than a pipe buffer on both streams at once.
    run = platform::run_process("sh",
                                {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"},
                                std::chrono::seconds(10));
    // Reading one stream to its end before the other would block here: the child would wait on a
    // full pipe until the time-out. The exact sizes also show that nothing is cut off.
    EXPECT_EQ(run.out.size(), 300000u);
    EXPECT_EQ(run.err.size(), 200000u);

    const auto start = std::chrono::steady_clock::now();
    run = platform::run_process("sleep", {"20"}, std::chrono::milliseconds(300));
    // The child would sleep for 20 seconds, so finishing within 5 proves that it was stopped. The
    // wide gap above the 300 ms limit leaves room for a busy machine.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_TRUE(run.timed_out);
    EXPECT_NE(run.exit_code, 0);

    // rfind() with position 0 tests for a prefix; the reason that follows the program's name is
    // left open.
    EXPECT_EQ(error_of([] {
                  platform::run_process("/nonexistent/korvane-tool", {}, std::chrono::seconds(1));
              }).rfind("Не удалось запустить /nonexistent/korvane-tool", 0),
              0u);
}

// The curl path: PATH starts with a wrapper folder and TMPDIR is a private
// folder of the test, so that the request folders can be watched.
class CurlTransportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { clear_proxy_environment(); }

    void SetUp() override {
        if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/curl";
        // The token cache outlives a single test. A token left over from an earlier one would
        // suppress the OAuth request that these tests count.
        clear_gigachat_token_cache();
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        const char* tmp = std::getenv("TMPDIR");
        // Remembers whether the variable existed at all, so TearDown() can remove it again instead
        // of leaving it set to an empty string.
        had_tmpdir_ = tmp != nullptr;
        old_tmpdir_ = tmp ? tmp : "";
        // "bin" holds the curl wrapper, "tmp" receives the request folders, and "empty" serves as
        // a search path on which no curl can be found.
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "empty");
        // The wrapper ends each argument with a NUL byte, because arguments may contain line
        // breaks, and closes the list with "@@END@@". For an argument of the form @file it also
        // logs the mode of the file and of its folder while they exist. The final exec replaces
        // the shell, so curl's output and exit code reach the caller unchanged.
        install_wrapper("log='" + (dir / "calls.log").string() +
                        "'\n"
                        "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$log\"; done\n"
                        "printf '@@END@@\\0' >> \"$log\"\n"
                        "for a in \"$@\"; do case \"$a\" in @*) f=${a#@}; stat -c '%a %n' \"$f\" "
                        "\"$(dirname \"$f\")\" >> '" +
                        (dir / "modes.log").string() +
                        "';; esac; done\n"
                        "exec /usr/bin/curl \"$@\"\n");
        // The wrapper folder comes first to shadow the system curl. The old path stays behind it,
        // since the script needs tools such as stat and dirname.
        korvane::testing::set_env("PATH", ((dir / "bin").string() + ":" + old_path_).c_str());
        korvane::testing::set_env("TMPDIR", (dir / "tmp").string().c_str());

        endpoints.gigachat_api_base = server.origin() + "/api";
        endpoints.gigachat_oauth_url = server.origin() + "/api/v2/oauth";
        // Asked through a callback, so a single test can put another proxy in its place, as the
        // failure cases do.
        endpoints.system_proxy = [this] { return proxy.url(); };
    }

    void TearDown() override {
        korvane::testing::set_env("PATH", old_path_.c_str());
        if (had_tmpdir_)
            korvane::testing::set_env("TMPDIR", old_tmpdir_.c_str());
        else
            korvane::testing::unset_env("TMPDIR");
    }

    // Replaces the current wrapper. The "#!/bin/sh" line is added here, so the body must come
    // without it, and the file has to be executable to be found on the search path.
    void install_wrapper(const std::string& body) {
        const fs::path script = dir / "bin" / "curl";
        write_file_bytes(script, "#!/bin/sh\n" + body);
        fs::permissions(script, fs::perms::owner_all);
    }

    // The argument lists curl received, one per run.
    std::vector<std::vector<std::string>> calls() const {
        // Starts with one empty list to fill, and each end mark opens the next. Two runs therefore
        // leave three lists, the last of them empty, which is why the final one is removed below.
        std::vector<std::vector<std::string>> out(1);
        // Without a log no run was recorded, and the result is empty.
        if (!fs::exists(dir / "calls.log")) return {};
        std::string log = read_file_bytes(dir / "calls.log");
        std::size_t pos = 0;
        while (pos < log.size()) {
            std::size_t nul = log.find('\0', pos);
            std::string arg = log.substr(pos, nul - pos);
            pos = nul + 1;
            if (arg == "@@END@@")
                out.emplace_back();
            else
                out.back().push_back(arg);
        }
        out.pop_back();
        return out;
    }

    // Lists files and folders at any depth, so a request folder that was emptied but not deleted
    // would show up too.
    std::vector<fs::path> left_in_tmp() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(dir / "tmp"))
            out.push_back(e.path());
        return out;
    }

    // Two tests search the recorded arguments for this text. The key may travel in the header
    // file, but not on the command line, where other processes could read it.
    static constexpr const char* kKey = "Q0xJRU5UOlNFQ1JFVA==-never-on-a-command-line";
    // Members are destroyed in reverse order: the proxy joins its workers while the server behind
    // it still runs, and the folder goes last, after its users.
    TempDir dir;
    FakeGigaChat server;
    RecordingProxy proxy;
    AiEndpoints endpoints;

  private:
    std::string old_path_;
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
};

TEST_F(CurlTransportTest, TokenAndChatTravelThroughTheProxy) {
    const Record messages = Record::array({chat_message("user", "Привет")});
    AiChatOptions o;
    o.key = kKey;
    o.timeout = 600;
    o.endpoints = endpoints;
    // The model name is padded with spaces on purpose; the request body checked below must hold it
    // trimmed.
    Record result = ai_chat("gigachat", server.origin() + "/api", " GigaChat-2-Pro ", messages, o);
    EXPECT_EQ(result.dump(), Record({{"provider", "gigachat"},
                                     {"content", "через прокси"},
                                     {"metrics", {{"usage", {{"total_tokens", 3}}}}}})
                                 .dump());

    // Both requests went through the proxy in absolute form, headers in order.
    auto heads = proxy.heads();
    // One token request and one chat. The assertion stops the test before the indexing below could
    // run past the end.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].rfind("POST " + server.origin() + "/api/v2/oauth HTTP/1.1\r\n", 0), 0u);
    expect_in_order(heads[0], {"Content-Type", "Accept", "RqUID", "Authorization"});
    EXPECT_NE(heads[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(heads[0].find(std::string("\r\nAuthorization: Basic ") + kKey + "\r\n"),
              std::string::npos);
    EXPECT_EQ(
        heads[1].rfind("POST " + server.origin() + "/api/v1/chat/completions HTTP/1.1\r\n", 0), 0u);
    expect_in_order(heads[1], {"Content-Type", "Accept", "Authorization"});
    EXPECT_NE(heads[1].find("\r\nAuthorization: Bearer proxy-token\r\n"), std::string::npos);
    EXPECT_EQ(server.bodies("/api/v2/oauth"), std::vector<std::string>{"scope=GIGACHAT_API_PERS"});
    auto chat_bodies = server.bodies("/api/v1/chat/completions");
    ASSERT_EQ(chat_bodies.size(), 1u);
    // Parsed and dumped again, so the comparison does not depend on the spacing of the JSON text
    // that was sent.
    EXPECT_EQ(Record::parse(chat_bodies[0]).dump(), Record({{"model", "GigaChat-2-Pro"},
                                                            {"messages", messages},
                                                            {"stream", false},
                                                            {"temperature", 0.1}})
                                                        .dump());

    // The exact argument lists; the token request gets min(600, 90) seconds.
    auto runs = calls();
    ASSERT_EQ(runs.size(), 2u);
    const std::string tmp = (dir / "tmp").string() + "/korvane-gigachat-";
    const std::vector<std::pair<std::string, std::string>> expected_runs = {
        {"90", server.origin() + "/api/v2/oauth"},
        {"600", server.origin() + "/api/v1/chat/completions"}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& args = runs[i];
        // Checked first because the next line reads argument 14.
        ASSERT_EQ(args.size(), 20u);
        // The folder name differs from run to run, so it is taken from the arguments. For
        // "@/t/x/headers.txt" the last slash is at 5, and the four characters from position 1 give
        // "/t/x".
        const std::string folder = args[14].substr(1, args[14].rfind('/') - 1);
        EXPECT_EQ(folder.rfind(tmp, 0), 0u) << folder;
        const std::vector<std::string> expected = {"-sS",
                                                   "--location",
                                                   "--connect-timeout",
                                                   "30",
                                                   "--max-time",
                                                   expected_runs[i].first,
                                                   "--proxy",
                                                   proxy.url(),
                                                   "--proxy-negotiate",
                                                   "-U",
                                                   ":",
                                                   "-X",
                                                   "POST",
                                                   "-H",
                                                   "@" + folder + "/headers.txt",
                                                   "--data-binary",
                                                   "@" + folder + "/body.bin",
                                                   "-w",
                                                   "\n__KORVANE_HTTP_STATUS__:%{http_code}",
                                                   expected_runs[i].second};
        EXPECT_EQ(args, expected);
        // Neither the key nor the access token may appear among the arguments; both are handed
        // over in headers.txt.
        for (const auto& a : args)
            EXPECT_EQ(a.find(kKey), std::string::npos) << a;
        for (const auto& a : args)
            EXPECT_EQ(a.find("proxy-token"), std::string::npos) << a;
    }
    // Private while they existed, gone afterwards.
    const std::string modes = read_file_bytes(dir / "modes.log");
    // Two runs, each with two @file arguments, and two lines for each of those, one for the file
    // and one for its folder: 2 * 2 * 2 = 8.
    EXPECT_EQ(std::count(modes.begin(), modes.end(), '\n'), 8);
    for (const auto& line : split_lines(modes)) {
        // A folder's line names neither of the two files. The line begins with the octal mode, so
        // its first three characters are compared: the folder belongs to its owner alone, and so
        // do the files, without the execute bit.
        const bool is_folder = line.find("/headers.txt") == std::string::npos &&
                               line.find("/body.bin") == std::string::npos;
        EXPECT_EQ(line.substr(0, 3), is_folder ? "700" : "600") << line;
    }
    EXPECT_TRUE(left_in_tmp().empty());
    // A second chat reuses the cached token.
    ai_chat("gigachat", server.origin() + "/api", "GigaChat-2-Pro", messages, o);
    // Two requests from the first chat plus one from the second; a fresh token would have made it
    // four.
    EXPECT_EQ(proxy.heads().size(), 3u);
}

TEST_F(CurlTransportTest, ArgumentsFollowTheTimeOutAndTheBody) {
    // Three seconds lie below the smallest limits used for curl: the check of runs[0] expects them
    // raised to 5 for connecting and 10 in total.
    gigachat_access_token(kKey, kDefaultGigachatScope, 3, endpoints);
    // A request without a body sends no body file; the status is read after
    // the last marker even when the body holds one itself.
    auto [status, body] = curl_request(server.origin() + "/marker", "get",
                                       {{"Accept", "text/plain"}}, "", proxy.url(), 3);
    // The server's own status, not the 999 that follows the marker inside the body.
    EXPECT_EQ(status, 201);
    EXPECT_EQ(body, std::string("line one\n") + kCurlStatusMarker + "999");

    auto runs = calls();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 2, runs[0].begin() + 6),
              (std::vector<std::string>{"--connect-timeout", "5", "--max-time", "10"}));
    // The full list of 20 arguments minus "--data-binary" and its file. That moves "-w" from index
    // 17 to 15, and the URL is last at 17.
    ASSERT_EQ(runs[1].size(), 18u);
    // The method was passed as "get" and is sent in upper case.
    EXPECT_EQ(runs[1][12], "GET");
    EXPECT_EQ(runs[1][15], "-w");
    EXPECT_EQ(runs[1][17], server.origin() + "/marker");
    EXPECT_TRUE(left_in_tmp().empty());
}

TEST_F(CurlTransportTest, FailuresCarryTheirMessagesAndLeaveNothingBehind) {
    // Longer than the limits of the error messages, and made of two-byte characters, so a cut that
    // counted bytes instead of characters would give a different text.
    const std::string page = "<html>" + repeat("Ж", 2000);
    // The start of the page as n characters: "<html>" is 6 of them, so head(1200) adds 1194
    // letters.
    auto head = [&](int n) { return "<html>" + repeat("Ж", n - 6); };
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
    // One failure: arrange() sets it up on the shared proxy, server or environment, and message is
    // the error text expected from test_ai().
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;  // exact, or a prefix when `prefix_only`
        bool prefix_only = false;
    };
    // The quoted page is cut at 1200 characters in messages about the token request and at 1600 in
    // those about the chat.
    const std::vector<Case> cases = {
        {"proxy wants authentication", [&] { proxy.deny(page); },
         "GigaChat OAuth HTTP 407: " + head(1200)},
        {"oauth error", [&] { server.reply("/api/v2/oauth", 401, page); },
         "GigaChat OAuth HTTP 401: " + head(1200)},
        {"oauth not json", [&] { server.reply("/api/v2/oauth", 200, page); },
         "GigaChat OAuth вернул не JSON: " + head(1200)},
        {"oauth without token", [&] { server.reply("/api/v2/oauth", 200, R"({"tok":1})"); },
         R"(GigaChat OAuth не вернул access_token: {"tok":1})"},
        {"chat error", [&] { server.reply("/api/v1/chat/completions", 500, page); },
         "GigaChat HTTP 500: " + head(1600)},
        {"chat not json", [&] { server.reply("/api/v1/chat/completions", 200, page); },
         "GigaChat вернул не JSON: " + head(1600)},
        {"proxy refuses connections",
         [&] { endpoints.system_proxy = [dead_proxy] { return dead_proxy; }; },
         "curl завершился с кодом 7: curl: (7) Failed to connect to 127.0.0.1 port", true},
        {"curl without the marker",
         [&] {
             install_wrapper("echo 'curl: option --proxy-negotiate: is unknown' >&2\nexit 2\n");
         },
         "Ошибка curl через корпоративный прокси: curl: option --proxy-negotiate: is unknown"},
        {"no curl at all",
         [&] { korvane::testing::set_env("PATH", (dir / "empty").string().c_str()); },
         "Для корпоративного прокси Negotiate не найден системный curl.exe."},
    };
    // The working script and search path are saved once here and put back after each case. The
    // path is copied into a string because changing the environment may invalidate what getenv()
    // returned.
    const std::string wrapper = read_file_bytes(dir / "bin" / "curl");
    const std::string path = std::getenv("PATH");
    for (const auto& c : cases) {
        // With a token still cached, the OAuth request would be left out and the cases that break
        // it would not fail.
        clear_gigachat_token_cache();
        c.arrange();
        const std::string message = error_of([&] {
            test_ai("gigachat", server.origin() + "/api", "GigaChat-2-Pro", kKey, 20,
                    kDefaultGigachatScope, endpoints);
        });
        if (c.prefix_only)
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.name;
        // Error texts may be shown or logged, so the key must not turn up in them either.
        EXPECT_EQ(message.find(kKey), std::string::npos) << c.name;
        EXPECT_TRUE(left_in_tmp().empty()) << c.name;

        // Undoes all the arrangements without asking which case ran, so a new case that changes
        // something else must add its own reset here.
        proxy.deny("");
        server.reset();
        endpoints.system_proxy = [this] { return proxy.url(); };
        // The saved script begins with the "#!/bin/sh" line, which install_wrapper() adds itself,
        // so it is cut off first.
        install_wrapper(wrapper.substr(std::string("#!/bin/sh\n").size()));
        korvane::testing::set_env("PATH", path.c_str());
    }
    for (const auto& args : calls())
        for (const auto& a : args)
            EXPECT_EQ(a.find(kKey), std::string::npos) << a;
}

// Certificates are checked on both paths: libcurl against the system trust
// store (or a configured bundle) with the host name, the system curl with its
// own defaults.
TEST_F(CurlTransportTest, CertificatesAreVerified) {
    fs::create_directories(dir / "certs" / "ip");
    fs::create_directories(dir / "certs" / "name");
    // This certificate matches the address the tests connect to, so only the missing trust is
    // wrong with it. The second one names another host, which leaves a mismatch even when the
    // certificate itself is trusted.
    TlsServer tls(dir / "certs" / "ip", "IP:127.0.0.1");
    TlsServer wrong_name(dir / "certs" / "name", "DNS:wrong-name.invalid");
    if (!tls.ready() || !wrong_name.ready()) GTEST_SKIP() << "openssl s_server is not available";

    const std::string tls_message =
        "Не удалось проверить TLS-сертификат GigaChat. Установите сертификаты НУЦ Минцифры в "
        "Windows. Техническая ошибка: ";
    AiEndpoints direct = endpoints;
    // An empty proxy address selects the direct path through libcurl instead of the system curl.
    direct.system_proxy = [] { return std::string(); };

    // A certificate the system does not trust: the token request and the chat.
    direct.gigachat_oauth_url = tls.origin() + "/api/v2/oauth";
    std::string message = error_of([&] { gigachat_access_token(kKey, "S", 5, direct); });
    EXPECT_EQ(message.rfind(tls_message, 0), 0u) << message;
    // The fixed text must be followed by the technical reason.
    EXPECT_GT(message.size(), tls_message.size());
    // The token now comes from the plain HTTP server, so the chat request is the one that meets
    // the untrusted certificate. This step obtains a token for scope "S", and the later calls use
    // other scopes.
    direct.gigachat_oauth_url = endpoints.gigachat_oauth_url;
    message = error_of([&] {
        gigachat_chat(tls.origin() + "/api", "GigaChat", kKey, Record::array(), 5, 0.1, "S",
                      direct);
    });
    EXPECT_EQ(message.rfind(tls_message, 0), 0u) << message;

    // A trusted certificate for another name.
    direct.ca_bundle = wrong_name.cert().string();
    direct.gigachat_oauth_url = wrong_name.origin() + "/api/v2/oauth";
    // The bundle makes the certificate itself trusted, so the refusal can only come from the host
    // name.
    message = error_of([&] { gigachat_access_token(kKey, "S2", 5, direct); });
    EXPECT_EQ(message.rfind(tls_message, 0), 0u) << message;

    // The system curl through the proxy's CONNECT tunnel refuses it as well.
    AiEndpoints via_proxy = endpoints;
    via_proxy.gigachat_oauth_url = tls.origin() + "/api/v2/oauth";
    message = error_of([&] { gigachat_access_token(kKey, "S3", 5, via_proxy); });
    // Exit code 60 is curl's report that the server's certificate could not be verified.
    EXPECT_EQ(message.rfind("curl завершился с кодом 60: ", 0), 0u) << message;
    // The last recorded head is the CONNECT request, which proves that the check took place inside
    // the proxy's tunnel.
    EXPECT_EQ(proxy.heads().back().rfind("CONNECT 127.0.0.1:" + std::to_string(tls.port()), 0), 0u);
    EXPECT_TRUE(left_in_tmp().empty());

    // The same server trusted through the bundle: the handshake passes, and
    // the request then waits in vain (s_server does not answer POST requests).
    direct.ca_bundle = tls.cert().string();
    direct.gigachat_oauth_url = tls.origin() + "/api/v2/oauth";
    // The request is bound to run into its time-out, so one second keeps the test short.
    message = error_of([&] { gigachat_access_token(kKey, "S4", 1, direct); });
    // The time-out message in place of the certificate text shows that the handshake succeeded, so
    // the earlier refusals were due to trust and name.
    EXPECT_EQ(message.rfind("Не удалось получить токен GigaChat: Operation timed out", 0), 0u)
        << message;
}

// The direct requests through a recording tap: header order as sent.
TEST(DirectTransport, HeadersAreSentInTheirOrder) {
    // This test does without the fixture, so it clears the proxy variables and the token cache
    // itself.
    clear_proxy_environment();
    clear_gigachat_token_cache();
    FakeGigaChat server;
    // Given the server's port, the proxy forwards origin-form requests there. The client takes the
    // tap for the GigaChat server and does not act as if behind a proxy.
    RecordingProxy tap(server.port());
    AiEndpoints ep;
    ep.gigachat_api_base = tap.url() + "/api";
    ep.gigachat_oauth_url = tap.url() + "/api/v2/oauth";
    ep.system_proxy = [] { return std::string(); };
    // The empty address leaves the choice to gigachat_api_base, which points at the tap.
    Record result = ai_chat("gigachat", "", "GigaChat", Record::array({chat_message("user", "x")}),
                            AiChatOptions{"direct-key", 5, 0.1, "S", 0, false, ep});
    EXPECT_EQ(result["content"], "через прокси");
    ep.groq_api_origin = tap.url();
    // The server has no such path and answers 404. The outcome is dropped, because only the
    // recorded request head matters here.
    error_of([&] { groq_chat("", "m", "gsk", Record::array(), 5, 0.0, false, ep); });

    auto heads = tap.heads();
    // Token request, chat and Groq request, in the order they were sent.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].rfind("POST /api/v2/oauth HTTP/1.1\r\n", 0), 0u);
    expect_in_order(heads[0], {"Content-Type", "Accept", "RqUID", "Authorization"});
    EXPECT_EQ(heads[1].rfind("POST /api/v1/chat/completions HTTP/1.1\r\n", 0), 0u);
    expect_in_order(heads[1], {"Content-Type", "Accept", "Authorization"});
    EXPECT_EQ(heads[2].rfind("POST /openai/v1/chat/completions HTTP/1.1\r\n", 0), 0u);
    expect_in_order(heads[2], {"Content-Type", "Accept", "Authorization", "User-Agent"});
    // Of the three requests only the one to Groq carries a User-Agent header.
    EXPECT_EQ(heads[0].find("User-Agent"), std::string::npos);
    EXPECT_EQ(heads[1].find("User-Agent"), std::string::npos);
}

#endif

}  // namespace
}  // namespace korvane
