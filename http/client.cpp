#include "http/client.hpp"

#include <list>
#include <sstream>

#include <curl/curl.h>
#include <curlpp/Easy.hpp>
#include <curlpp/Exception.hpp>
#include <curlpp/Infos.hpp>
#include <curlpp/Options.hpp>

#include "console/console.hpp"
#include "console/terminal_text.hpp"
#include "http/connection_pool.hpp"

namespace zolvan::http {

namespace {

constexpr long STALL_SECONDS = 30;

/// RFC 3986's unreserved characters, ASCII whatever the locale.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

/// Unreserved characters as they are, every other byte as %XX: symbols are
/// no longer all ASCII, and the exchange refuses raw bytes in a query.
std::string percent_encoded(const std::string &value) {
  constexpr const char *HEX_DIGITS = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(c)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += HEX_DIGITS[byte >> 4U];
      encoded += HEX_DIGITS[byte & 0xFU];
    }
  }
  return encoded;
}

std::string request_url(const std::string &url, const string_map &parameters) {
  std::string full = url;
  char separator = '?';
  for (const auto &[key, value] : parameters) {
    full += separator;
    full += key;
    full += '=';
    full += percent_encoded(value);
    separator = '&';
  }
  return full;
}

response failure(const std::exception &e) {
  // Straight to the log, but not into a progress line.
  const console::stdout_lock lock;
  console::log_stream() << console::terminal_safe(e.what()) << '\n' << std::flush;
  return {0, "{}", true};
}

/// Sends a request to `url`, a POST of `post_body` when there is one, and
/// takes its answer.
response perform(connection_pool &connections, const std::string &url, const std::string *post_body,
                 const string_map &headers) {
  try {
    curlpp::Easy request;
    connections.attach(request);
    request.setOpt(curlpp::options::Url(url));
    request.setOpt(curlpp::options::Verbose(false));
    // A server that stops sending would hold an unattended run forever: give
    // up on a transfer that moves less than a byte a second for 30 seconds.
    request.setOpt(curlpp::options::LowSpeedLimit(1));
    request.setOpt(curlpp::options::LowSpeedTime(STALL_SECONDS));
    if (post_body) {
      // libcurl keeps its own copy, which it may send again on a new
      // connection; the size first, as it asks.
      CURL *handle = request.getHandle();
      auto code = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(post_body->size()));
      curlpp::libcurlRuntimeAssert(curl_easy_strerror(code), code);
      code = curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, post_body->data());
      curlpp::libcurlRuntimeAssert(curl_easy_strerror(code), code);
    }
    if (!headers.empty()) {
      std::list<std::string> lines;
      for (const auto &[name, value] : headers)
        lines.emplace_back(name + ": ").append(value);
      request.setOpt(curlpp::options::HttpHeader(lines));
    }
    std::ostringstream body;
    request.setOpt(curlpp::options::WriteStream(&body));
    request.perform();
    return {curlpp::infos::ResponseCode::get(request), body.str(), false};
  } catch (const curlpp::LogicError &e) {
    return failure(e);
  } catch (const curlpp::RuntimeError &e) {
    return failure(e);
  }
}

} // namespace

response get(connection_pool &connections, const std::string &url, const string_map &parameters,
             const string_map &headers) {
  return perform(connections, request_url(url, parameters), nullptr, headers);
}

response post(connection_pool &connections, const std::string &url, const std::string &body,
              const string_map &headers) {
  return perform(connections, url, &body, headers);
}

} // namespace zolvan::http
