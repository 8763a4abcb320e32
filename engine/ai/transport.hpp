#pragma once
// GigaChat behind a corporate proxy: the Windows system proxy from the
// registry and the GigaChat requests sent through the system curl with
// Negotiate proxy authentication under the current user's credentials.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/ai/providers.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// curl prints this on a line of its own after the response body, followed by
// the HTTP status code.
inline constexpr const char* kCurlStatusMarker = "__KORVANE_HTTP_STATUS__:";

// Reads a value of the current user's registry: (key path, value name).
using RegistryReader = std::function<std::optional<platform::RegistryValue>(
    std::string_view key_path, std::string_view name)>;

// The enabled system proxy as a URL with a scheme, or empty. Read anew on
// every call; always empty on systems other than Windows.
std::string windows_proxy();
// The same decision over any registry reader.
std::string system_proxy_from_registry(const RegistryReader& read);
// A "ProxyServer" value (a host:port, a URL or a per-protocol list) as a proxy URL.
std::string parse_proxy_server(std::string_view value);
// The proxy the GigaChat calls use now (the configured lookup or the system
// proxy), or empty for direct requests.
std::string gigachat_proxy(const AiEndpoints& endpoints);
// "Windows proxy {proxy} / Negotiate" or "Прямое HTTPS-соединение".
std::string gigachat_transport_info(const AiEndpoints& endpoints = {});

// The path of the system curl; fails when there is none.
std::string curl_executable();

// One request through curl and the proxy: (HTTP status, response body).
// Headers and body travel in files of a private temporary folder, never on the
// command line; the folder is removed when the request ends.
std::pair<int, std::string> curl_request(std::string_view url, std::string_view method,
                                         const HttpHeaders& headers, std::string_view body,
                                         std::string_view proxy, int timeout);

// The proxy branches of gigachat_access_token and gigachat_chat. The
// key is already trimmed and the cache already consulted.
std::string gigachat_access_token_curl(const std::string& auth_key, std::string_view scope,
                                       int timeout, const std::string& proxy,
                                       const std::string& cache_key, const AiEndpoints& endpoints);
Record gigachat_chat_curl(const std::string& endpoint, const std::string& body,
                          const std::string& token, int timeout, const std::string& proxy);

}  // namespace korvane
