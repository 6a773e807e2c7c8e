#include "http/connection_pool.hpp"

#include <curl/curl.h>
#include <curlpp/Easy.hpp>
#include <curlpp/Exception.hpp>
#include <curlpp/cURLpp.hpp>

#include "commons/exception.hpp"

namespace zolvan::http {

namespace {

constexpr const char *POOL_LOCATION = "zolvan::http::connection_pool::connection_pool()";

void check(CURLSHcode code) {
  if (code != CURLSHE_OK) throw zolvan::exception(curl_share_strerror(code), POOL_LOCATION);
}

} // namespace

connection_pool::connection_pool() : library_(std::make_unique<curlpp::Cleanup>()) {
  share_.reset(curl_share_init());
  if (!share_) throw zolvan::exception("curl_share_init() failed", POOL_LOCATION);
  // One thread makes every request of a pool (a venue's), so the share
  // needs no lock functions.
  for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
    check(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, data));
}

connection_pool::~connection_pool() = default;

void connection_pool::attach(curlpp::Easy &request) {
  const CURLcode code = curl_easy_setopt(request.getHandle(), CURLOPT_SHARE, share_.get());
  curlpp::libcurlRuntimeAssert(curl_easy_strerror(code), code);
}

void connection_pool::share_deleter::operator()(void *share) const {
  // Closes the pooled connections; every easy handle is gone by then.
  curl_share_cleanup(share);
}

} // namespace zolvan::http
