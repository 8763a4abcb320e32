/*
 * Runs an HTTP server on a loopback port in a background thread, logs the POST requests it gets
 * and answers them from a table keyed by path. The handler copies the responder out of the table
 * under mutex_, runs it unlocked, and can then hold the answer back until shutdown. Tests replace
 * table entries with respond() and read the log with requests(); mutex_ guards the table, the log
 * and the stopping flag alike. The constructor returns once the server is running, and the
 * destructor releases held answers before it stops the server and joins the thread.
 */
#include "tests/ai_test_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>

#include "engine/core/record.hpp"
#include "tests/test_support.hpp"

namespace korvane::testing {

// A missing header and a header with an empty value both give an empty string; has_header() tells
// them apart.
std::string Seen::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeAiServer::FakeAiServer() {
    restore_defaults();
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // The copy lets the responder run without mutex_, so it may call respond() or requests()
        // itself without a deadlock.
        Responder responder;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before the lookup, so requests answered with 404 count as well.
            seen_.push_back(Seen{req.path, req.headers, req.body});
            auto it = responders_.find(req.path);
            if (it != responders_.end()) responder = it->second;
        }
        Reply reply = responder ? responder(req) : Reply{404, "no such path", "text/plain"};
        if (reply.hang) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers a stop that was set before the wait began, as well as spurious
            // wake-ups.
            released_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_; });
        }
        res.status = reply.status;
        res.set_content(reply.body, reply.content_type.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAiServer::~FakeAiServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    // Held handlers must be awake by now, since the server thread waits for its workers before it
    // ends.
    server_.stop();
    thread_.join();
}

void FakeAiServer::restore_defaults() {
    respond("/api/v2/oauth", [this](const httplib::Request& req) {
        // The first token for scope S is "tok-S-1" and the next "tok-S-2", so a test can tell a
        // reused token from a new one. The count goes on across restore_defaults().
        int n = ++tokens_issued_;
        Record answer = {
            {"access_token", "tok-" + req.get_param_value("scope") + "-" + std::to_string(n)},
            {"expires_at", static_cast<long long>(epoch_seconds()) + 1800}};
        return Reply{200, answer.dump()};
    });
    respond("/api/v1/chat/completions", [](const httplib::Request& req) {
        if (req.get_header_value("Authorization").rfind("Bearer tok-", 0) != 0)
            return Reply{401, R"({"message":"Unauthorized"})"};
        Record answer = {
            {"choices",
             {{{"message", {{"role", "assistant"}, {"content", "  Ответ GigaChat \n"}}}}}},
            {"usage", {{"prompt_tokens", 12}, {"total_tokens", 20}}}};
        return Reply{200, answer.dump()};
    });
    respond("/openai/v1/chat/completions", [](const httplib::Request&) {
        Record answer = {
            {"choices", {{{"message", {{"role", "assistant"}, {"content", " groq answer "}}}}}},
            {"usage", {{"total_tokens", 9}}}};
        return Reply{200, answer.dump()};
    });
    respond("/api/chat", [](const httplib::Request&) {
        Record answer = {{"model", "m"},
                         {"message", {{"role", "assistant"}, {"content", " ollama answer "}}},
                         {"done", true},
                         {"eval_count", 5},
                         {"load_duration", nullptr},
                         {"done_reason", "stop"},
                         {"total_duration", 123456}};
        return Reply{200, answer.dump()};
    });
}

void FakeAiServer::respond(const std::string& path, Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responders_[path] = std::move(responder);
}

void FakeAiServer::respond(const std::string& path, Reply reply) {
    respond(path, [reply](const httplib::Request&) { return reply; });
}

std::vector<Seen> FakeAiServer::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
        if (s.path == path) out.push_back(s);
    return out;
}

std::size_t FakeAiServer::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
}

void clear_proxy_environment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        korvane::testing::unset_env(name);
}

// Port 0 lets the system pick a free port, getsockname() reads it back, and closing the socket
// without listen() leaves connections to it refused.
int closed_port() {
#ifdef _WIN32
    // httplib has started Winsock by now (its header does it once per process).
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    using socklen_t = int;
#else
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
    return ntohs(addr.sin_port);
}

double epoch_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace korvane::testing
