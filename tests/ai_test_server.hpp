#pragma once
// A loopback HTTP server on 127.0.0.1 that imitates the AI services in the
// tests: the GigaChat OAuth and chat endpoints, the Groq (OpenAI-style) chat
// completions and the Ollama chat API, all on one port.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

// One request the server received.
struct Seen {
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool hang = false;  // answer only when the server shuts down (after at most 5 s)
};

using Responder = std::function<Reply(const httplib::Request&)>;

// Paths served:
//   POST /api/v2/oauth                GigaChat OAuth
//   POST /api/v1/chat/completions     GigaChat chat
//   POST /openai/v1/chat/completions  Groq chat
//   POST /api/chat                    Ollama chat
// Any other path answers 404.
class FakeAiServer {
  public:
    FakeAiServer();
    ~FakeAiServer();
    FakeAiServer(const FakeAiServer&) = delete;
    FakeAiServer& operator=(const FakeAiServer&) = delete;

    // The well-behaved answers of every endpoint.
    void restore_defaults();
    void respond(const std::string& path, Responder responder);
    void respond(const std::string& path, Reply reply);

    std::vector<Seen> requests(const std::string& path) const;
    std::size_t request_count() const;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Responder> responders_;
    std::vector<Seen> seen_;
    std::atomic<int> tokens_issued_{0};
};

// libcurl follows the proxy variables of the environment; the tests talk to
// their own loopback server only.
void clear_proxy_environment();

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// Seconds since the epoch.
double epoch_seconds();

}  // namespace korvane::testing
