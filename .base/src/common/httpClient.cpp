/*
 * Sets up the HTTPS client. The constructor builds a TLS 1.2+ context that verifies peers, with a
 * trust store of the system roots plus any extra DER roots, then starts the network thread on the
 * event loop. get creates a Request, posts its start to that loop and returns a weak Handle.
 * Destruction posts shutdown, which abandons the active requests and drops the work guard so that
 * the thread can be joined.
 */
#include "common/httpClient.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/httpClientImpl.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/threadName.h"

namespace kelvo {

namespace {

// Fills the context's trust store; certificates that do not parse are skipped.
void loadTrustStore(net::ssl::context& tls, const std::vector<std::vector<uint8_t>>& roots) {
  X509_STORE* store = SSL_CTX_get_cert_store(tls.native_handle());
  if (!store) throw std::runtime_error("OpenSSL certificate store is unavailable");
  // An empty list is refused, but a list whose certificates all fail to parse still passes.
  if (roots.empty()) throw std::runtime_error("cannot load root certificates");
  for (const std::vector<uint8_t>& der : roots) {
    const unsigned char* data = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &data, long(der.size())), X509_free);
    if (!certificate) {
      // Clears the parse error so that a later sslErrorText on this thread does not report it.
      ERR_clear_error();
      continue;
    }
    // A duplicate fails to add; it is trusted already.
    if (X509_STORE_add_cert(store, certificate.get()) != 1) ERR_clear_error();
  }
  log_file::global().message("[http] TLS trust loaded: roots=%zu", roots.size());
}

std::vector<std::vector<uint8_t>> withSystemRoots(const std::vector<std::vector<uint8_t>>& extra) {
  std::vector<std::vector<uint8_t>> roots = systemRootCertificates();
  roots.insert(roots.end(), extra.begin(), extra.end());
  return roots;
}

}  // namespace

HttpClient::Impl::Impl(ThreadQueue& callbackQueue, const std::vector<std::vector<uint8_t>>& roots)
    : work(net::make_work_guard(io)), tls(net::ssl::context::tls_client), callbacks(callbackQueue) {
  tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                  net::ssl::context::no_sslv3);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  tls.set_verify_mode(net::ssl::verify_peer);
  loadTrustStore(tls, roots);
  // The thread starts only once the context and trust store are ready. The work guard created in
  // the initializer keeps io.run from returning while no request is queued.
  thread = std::thread([this] { run(); });
}

void HttpClient::Impl::run() {
  setThreadName("http");
  log_file::global().message("[http] network thread started");
  io.run();
  log_file::global().message("[http] network thread stopped");
}

void HttpClient::Impl::shutdown() {
  stopping = true;
  log_file::global().message("[http] shutdown: active=%zu", active.size());
  // Ending a request removes it from the set.
  const std::vector<std::shared_ptr<Request>> running(active.begin(), active.end());
  for (const std::shared_ptr<Request>& request : running) request->abandon();
  // Without the guard, io.run returns once the aborted operations' completions and the posted
  // tasks have run.
  work.reset();
}

HttpClient::HttpClient(ThreadQueue& callbacks) : HttpClient(callbacks, {}) {}

HttpClient::HttpClient(ThreadQueue& callbacks, const std::vector<std::vector<uint8_t>>& extraRoots)
    : impl_(std::make_unique<Impl>(callbacks, withSystemRoots(extraRoots))) {}

HttpClient::~HttpClient() {
  // The loop ends once the shutdown has run and the cancelled operations have completed.
  net::post(impl_->io, [impl = impl_.get()] { impl->shutdown(); });
  // After the join, no network-thread task can touch impl_ when it is destroyed.
  impl_->thread.join();
}

std::shared_ptr<HttpRequest> HttpClient::get(const std::string& url, Callback callback, HttpOptions options) {
  auto request = std::make_shared<Impl::Request>(*impl_, url, std::move(callback), std::move(options));
  // The request is created on the caller's thread but started only on the network thread, where
  // the active set is kept.
  net::post(impl_->io, [request] { request->start(); });
  return std::make_shared<Impl::Handle>(request);
}

std::string HttpClient::urlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Compared as unsigned, so bytes above 127 are encoded too: a space becomes %20 and byte 0xC3
    // becomes %C3.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

}  // namespace kelvo
