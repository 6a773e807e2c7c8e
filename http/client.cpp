#include "http/client.hpp"

#include <cstddef>
#include <list>

#include <curl/curl.h>
#include <curlpp/Easy.hpp>
#include <curlpp/Exception.hpp>
#include <curlpp/Infos.hpp>
#include <curlpp/Options.hpp>

#include "console/console.hpp"
#include "console/terminal_text.hpp"
#include "http/bounded_body.hpp"
#include "http/connection_pool.hpp"

namespace zolvan::http {

namespace {

// An unattended run must end whatever a server does: a transfer that moves
// less than a byte a second for STALL_SECONDS is given up, a connection (TLS
// included) not made within CONNECT_SECONDS (libcurl waits 300), and a
// transfer not done within TRANSFER_SECONDS, which ends a server that
// trickles a few bytes a second.
constexpr long STALL_SECONDS = 30;
constexpr long CONNECT_SECONDS = 30;
constexpr long TRANSFER_SECONDS = 120;
// The largest real answer, Binance's contract list, is about 2 MB.
constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{64} << 20U;
constexpr const char *TOO_LARGE = "Answer larger than 64 MiB: transfer stopped";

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

response failure(const char *message) {
  // Straight to the log, but not into a progress line.
  const console::stdout_lock lock;
  console::log_stream() << console::terminal_safe(message) << '\n' << std::flush;
  return {0, "{}", true};
}

/// Sends a request to `url`, a POST of `post_body` when there is one, and
/// takes its answer.
response perform(connection_pool &connections, const std::string &url, const std::string *post_body,
                 const string_map &headers) {
  bounded_body body(MAX_ANSWER_BYTES);
  try {
    curlpp::Easy request;
    connections.attach(request);
    request.setOpt(curlpp::options::Url(url));
    request.setOpt(curlpp::options::Verbose(false));
    request.setOpt(curlpp::options::LowSpeedLimit(1));
    request.setOpt(curlpp::options::LowSpeedTime(STALL_SECONDS));
    request.setOpt(curlpp::options::ConnectTimeout(CONNECT_SECONDS));
    request.setOpt(curlpp::options::Timeout(TRANSFER_SECONDS));
    // An announced length past the limit is refused before the body comes;
    // an unannounced one is refused by the write function as it arrives.
    request.setOpt(curlpp::options::MaxFileSizeLarge(static_cast<curl_off_t>(MAX_ANSWER_BYTES)));
    request.setOpt(curlpp::options::WriteFunction(
        [&body](char *data, std::size_t size, std::size_t count) -> std::size_t {
          // Taking fewer bytes than given stops the transfer.
          return body.append(data, size * count) ? size * count : 0;
        }));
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
    request.perform();
    return {curlpp::infos::ResponseCode::get(request), body.take(), false};
  } catch (const curlpp::LogicError &e) {
    return failure(e.what());
  } catch (const curlpp::LibcurlRuntimeError &e) {
    if (e.whatCode() == CURLE_FILESIZE_EXCEEDED || body.refused()) return failure(TOO_LARGE);
    return failure(e.what());
  } catch (const curlpp::RuntimeError &e) {
    return failure(e.what());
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
