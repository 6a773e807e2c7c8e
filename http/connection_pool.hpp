#pragma once

#include <memory>

namespace curlpp {
class Cleanup;
class Easy;
} // namespace curlpp

namespace zolvan::http {

/// The connections (with their TLS sessions) and DNS answers that the
/// requests of one venue's fetch share, on its one thread: each request
/// still has its own easy handle, but the connection it opened stays open in
/// the pool for the next request to the same host, which then needs no new
/// handshake. Declare it before the requests that use it; it closes its
/// connections when it goes.
class connection_pool {
public:
  connection_pool();
  ~connection_pool();
  connection_pool(const connection_pool &) = delete;
  connection_pool &operator=(const connection_pool &) = delete;

  /// Makes `request` take its connection from the pool and leave it there;
  /// throws curlpp::LibcurlRuntimeError when libcurl refuses.
  void attach(curlpp::Easy &request);

private:
  struct share_deleter {
    void operator()(void *share) const;
  };
  // libcurl stays initialised while the pool holds connections, so it is
  // released after them: the last global cleanup frees what they use.
  std::unique_ptr<curlpp::Cleanup> library_;
  std::unique_ptr<void, share_deleter> share_; // a CURLSH
};

} // namespace zolvan::http
