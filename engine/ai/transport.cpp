/*
 * Carries the GigaChat token and chat requests through a corporate proxy by running the system
 * curl, which handles the proxy's Negotiate login. The proxy comes from the endpoints' own hook
 * or, when that is unset, from the user's Internet Settings in the registry, reduced to a single
 * URL; an empty string stands for no proxy. Both requests go through curl_request, which hands
 * headers and body to curl in files and reads the HTTP status from a marker behind the response.
 * The token has to be fetched first, because the chat call takes it as an argument and does not
 * consult the cache.
 */
#include "engine/ai/transport.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr const char* kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string rstrip_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return std::string(s);
}

// The private temporary folder of one curl request; removed with the object,
// also when the request fails.
class RequestFolder {
  public:
    RequestFolder() : path_(platform::make_private_temp_dir("korvane-gigachat-")) {}
    ~RequestFolder() {
        // The error_code overload keeps a failed removal quiet. The destructor can run while an
        // exception from the request unwinds, and a second throw here would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    RequestFolder(const RequestFolder&) = delete;
    RequestFolder& operator=(const RequestFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// "@path": curl reads the option's value from that file.
std::string file_argument(const fs::path& file) {
    std::string arg = "@";
    arg += path_text(file);
    return arg;
}

}  // namespace

std::string windows_proxy() {
    // The registry layer has nothing to read on other systems: no proxy there.
    return system_proxy_from_registry(&platform::read_user_registry_value);
}

// ProxyServer is looked up only after ProxyEnable turned out nonzero, so an address left behind by
// a disabled proxy is ignored. A missing value or one of another kind yields an empty string.
std::string system_proxy_from_registry(const RegistryReader& read) {
    try {
        auto enable = read(kInternetSettingsKey, "ProxyEnable");
        if (!enable) return {};
        long long enabled = 0;
        if (enable->kind == platform::RegistryValue::Kind::Number) {
            enabled = enable->number != 0 ? 1 : 0;
        } else if (enable->kind == platform::RegistryValue::Kind::Text) {
            // ProxyEnable stored as text counts by its number: "1" enables, "0" or a text that is
            // no whole number means no proxy.
            auto n = whole_number(enable->text);
            if (!n) return {};
            enabled = *n;
        } else {
            return {};
        }
        if (enabled == 0) return {};
        auto server = read(kInternetSettingsKey, "ProxyServer");
        if (!server) return {};
        if (server->kind == platform::RegistryValue::Kind::Text)
            return parse_proxy_server(server->text);
        if (server->kind == platform::RegistryValue::Kind::Number)
            return parse_proxy_server(std::to_string(server->number));
        return {};
    } catch (...) {
        // A throwing reader also counts as no proxy, so callers need no error handling of their
        // own.
        return {};
    }
}

std::string parse_proxy_server(std::string_view value) {
    const std::string_view raw = trim(value);
    if (raw.empty()) return {};
    std::string address;
    // An equals sign alone is enough for the list form, so "https=b:443" without any semicolon is
    // split too.
    if (raw.find(';') != std::string_view::npos || raw.find('=') != std::string_view::npos) {
        // "http=host:port;https=host:port;...": entries keep the place of their
        // first appearance, a later duplicate replaces the address.
        std::vector<std::pair<std::string, std::string>> entries;
        std::string_view rest = raw;
        while (true) {
            std::size_t semi = rest.find(';');
            std::string_view part = rest.substr(0, semi);
            std::size_t eq = part.find('=');
            // A part without an equals sign is skipped; a list made only of such parts leaves no
            // entries and ends as no proxy.
            if (eq != std::string_view::npos) {
                std::string name = to_lower(trim(part.substr(0, eq)));
                std::string addr(trim(part.substr(eq + 1)));
                auto it = std::find_if(entries.begin(), entries.end(),
                                       [&](const auto& e) { return e.first == name; });
                if (it != entries.end())
                    it->second = addr;
                else
                    entries.emplace_back(name, addr);
            }
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
        auto lookup = [&](const char* name) -> std::string {
            for (const auto& [n, a] : entries)
                if (n == name) return a;
            return {};
        };
        address = lookup("https");
        // An https entry with a blank address falls through to http, and then to whichever entry
        // came first.
        if (address.empty()) address = lookup("http");
        if (address.empty() && !entries.empty()) address = entries.front().second;
    } else {
        address = std::string(raw);
    }
    if (address.empty()) return {};
    if (address.find("://") == std::string::npos) address = "http://" + address;
    return rstrip_slashes(address);
}

// A hook that is set replaces the registry entirely: its empty answer means a direct request and
// does not fall back to windows_proxy().
std::string gigachat_proxy(const AiEndpoints& endpoints) {
    std::string proxy = endpoints.system_proxy ? endpoints.system_proxy() : windows_proxy();
    return std::string(trim(proxy));
}

std::string gigachat_transport_info(const AiEndpoints& endpoints) {
    const std::string proxy = gigachat_proxy(endpoints);
    if (!proxy.empty()) return "Windows proxy " + proxy + " / Negotiate";
    return "Прямое HTTPS-соединение";
}

// PATH is searched first; on Windows the copy in System32 is the fallback.
std::string curl_executable() {
    for (const char* name : {"curl.exe", "curl"}) {
        std::string found = platform::find_on_path(name);
        if (!found.empty()) return found;
    }
#ifdef _WIN32
    std::string root = platform::environment_value("SystemRoot").value_or(std::string());
    if (root.empty()) root = "C:\\Windows";
    fs::path candidate = fs::path(path_from_text(root)) / "System32" / "curl.exe";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return path_text(candidate);
#endif
    throw KorvaneError("Для корпоративного прокси Negotiate не найден системный curl.exe.");
}

// Returns status and body for any HTTP status, leaving 4xx and 5xx to the caller. It throws when
// curl is missing, overruns its time, prints no marker or fails without a status.
std::pair<int, std::string> curl_request(std::string_view url, std::string_view method,
                                         const HttpHeaders& headers, std::string_view body,
                                         std::string_view proxy, int timeout) {
    const std::string curl = curl_executable();
    RequestFolder folder;

    // One header per line, the form curl expects from a header file. The authorization value thus
    // stays out of the command line, which other processes may be able to read.
    std::string header_lines;
    for (const auto& [name, value] : headers)
        header_lines += name + ": " + value + "\n";
    const fs::path headers_file = folder.path() / "headers.txt";
    platform::write_private_file(headers_file, header_lines);
    // Stays empty for an empty body, and the data option is then left out below.
    fs::path body_file;
    if (!body.empty()) {
        body_file = folder.path() / "body.bin";
        platform::write_private_file(body_file, body);
    }

    std::string upper_method;
    for (char c : method)
        upper_method.push_back((c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);

    // The user ":" makes curl negotiate with the current login instead of a given name and
    // password. Time limits are clamped: a timeout of 240 gives 30 seconds to connect and 240 in
    // total, a timeout of 3 gives 5 and 10.
    std::vector<std::string> args = {"-sS",
                                     "--location",
                                     "--connect-timeout",
                                     std::to_string(std::min(30, std::max(5, timeout))),
                                     "--max-time",
                                     std::to_string(std::max(10, timeout)),
                                     "--proxy",
                                     std::string(proxy),
                                     "--proxy-negotiate",
                                     "-U",
                                     ":",
                                     "-X",
                                     upper_method,
                                     "-H",
                                     file_argument(headers_file)};
    if (!body_file.empty()) {
        // Sends the file's bytes unchanged, whereas the plain data option would strip line breaks.
        args.push_back("--data-binary");
        args.push_back(file_argument(body_file));
    }
    args.push_back("-w");
    args.push_back(std::string("\n") + kCurlStatusMarker + "%{http_code}");
    args.push_back(std::string(url));

    // Always later than curl's own total limit (255 against 240, 18 against 10), so curl normally
    // stops first and can report the reason itself.
    const int limit = std::max(0, timeout) + 15;
    platform::ProcessResult run = platform::run_process(curl, args, std::chrono::seconds(limit));
    if (run.timed_out)
        throw KorvaneError("Ошибка curl через корпоративный прокси: curl не завершился за " +
                           std::to_string(limit) + " с и был остановлен.");

    // Cleaned before the marker search, so the position found fits the text that is cut; the
    // returned body is the cleaned one.
    const std::string out = utf8_sanitize(run.out);
    const std::string err = utf8_sanitize(run.err);
    const std::string marker = std::string("\n") + kCurlStatusMarker;
    // Searches from the end because curl writes the status after the body, so the same text inside
    // a response does no harm.
    const std::size_t at = out.rfind(marker);
    if (at == std::string::npos) {
        std::string_view detail = trim(err);
        if (detail.empty()) detail = trim(out);
        throw KorvaneError("Ошибка curl через корпоративный прокси: " + head_chars(detail, 1600));
    }
    // curl prints 000 when no response arrived, which becomes 0 here, as does anything unreadable.
    const int status = static_cast<int>(
        whole_number(std::string_view(out).substr(at + marker.size())).value_or(0));
    if (run.exit_code != 0 && status == 0)
        throw KorvaneError("curl завершился с кодом " + std::to_string(run.exit_code) + ": " +
                           head_chars(trim(err), 1600));
    return {status, out.substr(0, at)};
}

// Requests a new token without looking in the cache. The cache key must belong to this same scope
// and authorization key, since the answer is stored under it.
std::string gigachat_access_token_curl(const std::string& auth_key, std::string_view scope,
                                       int timeout, const std::string& proxy,
                                       const std::string& cache_key, const AiEndpoints& endpoints) {
    auto [status, body] =
        curl_request(endpoints.gigachat_oauth_url, "POST", gigachat_token_headers(auth_key),
                     gigachat_token_form(scope), proxy, timeout);
    if (status < 200 || status > 299)
        throw KorvaneError("GigaChat OAuth HTTP " + std::to_string(status) + ": " +
                           head_chars(body, 1200));
    return store_gigachat_token_answer(cache_key, body);
}

// The body must already be serialized JSON; it is sent as it stands.
Record gigachat_chat_curl(const std::string& endpoint, const std::string& body,
                          const std::string& token, int timeout, const std::string& proxy) {
    auto [status, text] = curl_request(endpoint, "POST",
                                       {{"Content-Type", "application/json"},
                                        {"Accept", "application/json"},
                                        {"Authorization", "Bearer " + token}},
                                       body, proxy, timeout);
    if (status < 200 || status > 299)
        throw KorvaneError("GigaChat HTTP " + std::to_string(status) + ": " +
                           head_chars(text, 1600));
    try {
        return parse_json(text);
    } catch (const std::exception&) {
        // A success status with an unparsable body, such as an HTML page, fails with the start of
        // that text in the message.
        throw KorvaneError("GigaChat вернул не JSON: " + head_chars(text, 1600));
    }
}

}  // namespace korvane
