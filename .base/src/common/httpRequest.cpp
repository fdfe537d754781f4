/*
 * Drives one HTTPS GET on the network thread through resolve, connect, TLS handshake, write and
 * chunked reads, and re-enters begin for each redirect. Every asynchronous step increments
 * pending_, and its completion calls completed, which decrements it, drops aborted or late
 * completions and turns errors into finishError. finish acts only once, guarded by the atomic
 * finished_. It cancels the timer and resolver, closes the socket, leaves the active set, releases
 * the stream when nothing is pending, and posts the callback unless the request was abandoned.
 * Each completion handler captures a shared_ptr, so the request outlives its operations.
 */
#include <chrono>
#include <exception>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "common/httpClientImpl.h"
#include "common/httpResponse.h"
#include "common/log.h"
#include "common/threadQueue.h"

namespace kelvo {

namespace {

// fetch_add plus one numbers the requests from 1; the id tags their log lines.
std::atomic<uint64_t> gHttpRequestId{0};

constexpr int64_t kDefaultTimeoutMs = 30000;
constexpr uint64_t kDefaultBodyLimit = 33554432;
// Seconds between two progress posts while the body is still arriving.
constexpr double kProgressInterval = 0.25;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first error the TLS library has queued on this thread, or empty; the queue is
// cleared so that it cannot be blamed on a later request.
std::string sslErrorText() {
  const unsigned long code = ERR_get_error();
  // Any further queued errors are discarded as well; only the first one is reported.
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

template <class Step>
void HttpClient::Impl::Request::guarded(Step&& step) {
  // Any exception from the step or its nested calls becomes a failed response; if the request has
  // already finished, finish ignores it.
  try {
    step();
  } catch (const std::exception& failure) {
    finishError(failure.what());
  }
}

HttpClient::Impl::Request::Request(Impl& owner, std::string url, Callback callback, HttpOptions options)
    : owner_(owner),
      url_(std::move(url)),
      callback_(std::move(callback)),
      options_(std::move(options)),
      resolver_(owner.io),
      timer_(owner.io),
      id_(gHttpRequestId.fetch_add(1) + 1) {}

void HttpClient::Impl::Request::cancel() {
  // A quick check from any thread. cancelOnIo checks again on the network thread, because the
  // request may end between the two checks.
  if (finished_.load()) return;
  net::post(owner_.io, [self = shared_from_this()] { self->cancelOnIo(); });
}

void HttpClient::Impl::Handle::cancel() {
  // lock fails once the request has been destroyed, so a handle that outlives its request does
  // nothing.
  if (std::shared_ptr<Request> request = request_.lock()) request->cancel();
}

void HttpClient::Impl::Request::start() {
  startTime_ = steadySeconds();
  // A start posted before shutdown but run after it ends without a callback and never enters the
  // active set.
  if (owner_.stopping) {
    abandon();
    return;
  }
  guarded([&] {
    // Membership keeps the request alive and lets shutdown find it.
    owner_.active.insert(shared_from_this());
    if (options_.timeoutMs <= 0) options_.timeoutMs = kDefaultTimeoutMs;
    if (options_.bodyLimit == 0) options_.bodyLimit = kDefaultBodyLimit;
    // One limit for the whole request: redirects do not re-arm it.
    timer_.expires_after(std::chrono::milliseconds(options_.timeoutMs));
    // The timer wait counts as pending, so the stream is not released until the timer's cancelled
    // completion has also arrived.
    ++pending_;
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      // stage_ names the step in progress, giving errors such as "connect timeout".
      if (self->completed(error)) self->finishError(self->stage_ + " timeout");
    });
    begin(url_);
  });
}

void HttpClient::Impl::Request::begin(const std::string& url) {
  ParsedUrl parsed;
  // A non-empty result is the reason the URL is refused; it ends the request before any state of
  // the previous hop is reset.
  const std::string invalid = parseHttpsUrl(url, parsed);
  if (!invalid.empty()) {
    finishError(invalid);
    return;
  }
  url_ = url;
  parsed_ = std::move(parsed);
  // Progress starts again for each hop, because each redirect target has a body of its own.
  progressTime_ = 0;
  progressBytes_ = 0;
  // Bytes left over from the previous response must not be parsed as the new one.
  buffer_.consume(buffer_.size());
  // Not eager, as async_read_some leaves it: an eager parser (Boost 1.74) goes on past
  // a header whose length breaks the body limit and asks for that much memory.
  parser_ = std::make_unique<Parser>();
  parser_->body_limit(options_.bodyLimit);

  // A fresh GET for every hop: nothing of the previous one is carried over.
  request_ = {};
  request_.method(http::verb::get);
  request_.target(parsed_.target);
  request_.version(11);
  request_.set(http::field::host, hostField(parsed_));
  request_.set(http::field::user_agent, "Kelvo/1.0");
  request_.set(http::field::accept, "*/*");
  log_file::global().message("[http:%llu] GET %.512s timeout=%.1fs body_limit=%zu redirect=%zu",
                             (unsigned long long)id_, url_.c_str(), double(options_.timeoutMs) / 1000.0,
                             size_t(options_.bodyLimit), size_t(redirects_));

  // Replacing the stream closes the previous hop's connection.
  stream_ = std::make_unique<TlsStream>(owner_.io, owner_.tls);
  // On failure setUpTls has already finished the request, so no operation is started.
  if (!setUpTls()) return;
  resolve();
}

bool HttpClient::Impl::Request::setUpTls() {
  SSL* ssl = stream_->native_handle();
  stream_->set_verify_mode(net::ssl::verify_peer);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  boost::system::error_code notAddress;
  // A failure here means the host is a name rather than a literal address.
  net::ip::make_address(parsed_.host, notAddress);
  bool ready;
  if (!notAddress) {
    // An address is checked against the certificate's IP entries and is never sent as SNI.
    ready = X509_VERIFY_PARAM_set1_ip_asc(param, parsed_.host.c_str()) == 1;
  } else {
    // With its length, a name holding a NUL byte is refused instead of cut short.
    ready = X509_VERIFY_PARAM_set1_host(param, parsed_.host.data(), parsed_.host.size()) == 1 &&
            SSL_set_tlsext_host_name(ssl, parsed_.host.c_str()) == 1;
  }
  if (ready) return true;
  const std::string text = sslErrorText();
  finishError(text.empty() ? "TLS SNI setup failed" : "TLS SNI setup failed: " + text);
  return false;
}

void HttpClient::Impl::Request::resolve() {
  stage_ = "resolve";
  ++pending_;
  resolver_.async_resolve(parsed_.host, parsed_.port,
                          [self = shared_from_this()](const boost::system::error_code& error,
                                                      net::ip::tcp::resolver::results_type endpoints) {
                            // Aborted lookups and completions that arrive after finish stop here.
                            if (!self->completed(error)) return;
                            self->guarded([&] {
                              log_file::global().message("[http:%llu] resolved host=%s endpoints=%zu elapsed=%.3fs",
                                                         (unsigned long long)self->id_, self->parsed_.host.c_str(),
                                                         endpoints.size(), self->elapsed());
                              self->connect(endpoints);
                            });
                          });
}

void HttpClient::Impl::Request::connect(const net::ip::tcp::resolver::results_type& endpoints) {
  stage_ = "connect";
  ++pending_;
  net::async_connect(stream_->lowest_layer(), endpoints,
                     [self = shared_from_this()](const boost::system::error_code& error,
                                                 const net::ip::tcp::endpoint& endpoint) {
                       if (!self->completed(error)) return;
                       self->guarded([&] {
                         log_file::global().message("[http:%llu] connected endpoint=%s elapsed=%.3fs",
                                                    (unsigned long long)self->id_,
                                                    endpoint.address().to_string().c_str(), self->elapsed());
                         self->handshake();
                       });
                     });
}

void HttpClient::Impl::Request::handshake() {
  stage_ = "tls_handshake";
  ++pending_;
  stream_->async_handshake(net::ssl::stream_base::client,
                           [self = shared_from_this()](const boost::system::error_code& error) {
                             // true asks completed to add TLS library and certificate verification
                             // details to a handshake error.
                             if (!self->completed(error, true)) return;
                             self->guarded([&] {
                               const char* cipher = SSL_get_cipher_name(self->stream_->native_handle());
                               log_file::global().message("[http:%llu] TLS ready cipher=%s elapsed=%.3fs",
                                                          (unsigned long long)self->id_, cipher ? cipher : "",
                                                          self->elapsed());
                               self->write();
                             });
                           });
}

void HttpClient::Impl::Request::write() {
  stage_ = "write";
  ++pending_;
  http::async_write(*stream_, request_,
                    [self = shared_from_this()](const boost::system::error_code& error, size_t bytes) {
                      if (!self->completed(error)) return;
                      self->guarded([&] {
                        log_file::global().message("[http:%llu] request sent bytes=%zu elapsed=%.3fs",
                                                   (unsigned long long)self->id_, bytes, self->elapsed());
                        // Set here, not in read, because read re-arms itself for every chunk.
                        self->stage_ = "read";
                        self->read();
                      });
                    });
}

void HttpClient::Impl::Request::read() {
  ++pending_;
  // Reads only what is available. The handler loops through read until the parser reports the
  // message done, which lets progress be reported between chunks.
  http::async_read_some(*stream_, buffer_, *parser_,
                        [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                          if (!self->completed(error)) return;
                          self->guarded([&] {
                            const bool done = self->parser_->is_done();
                            self->reportDownloadProgress(done);
                            if (!done) {
                              self->read();
                              return;
                            }
                            log_file::global().message("[http:%llu] response read bytes=%zu elapsed=%.3fs",
                                                       (unsigned long long)self->id_,
                                                       self->parser_->get().body().size(), self->elapsed());
                            self->onResponse();
                          });
                        });
}

void HttpClient::Impl::Request::reportDownloadProgress(bool done) {
  // Nothing is reported before the headers are parsed, since the content length is unknown until
  // then.
  if (!options_.progress || !parser_->is_header_done()) return;
  const uint64_t size = parser_->get().body().size();
  uint64_t received = size;
  uint64_t total = 0;
  if (const boost::optional<uint64_t> length = parser_->content_length()) {
    total = *length;
    const boost::optional<uint64_t> remaining = parser_->content_length_remaining();
    // With a declared length, received comes from what the parser still expects: a length of 1000
    // with 400 remaining gives 600.
    if (remaining && *remaining <= *length) received = *length - *remaining;
  }
  if (received == 0) return;
  const double now = steadySeconds();
  // An intermediate report needs new bytes and 0.25 s since the last one. The final report always
  // goes out unless nothing was received.
  if (!done && (received == progressBytes_ || now - progressTime_ < kProgressInterval)) return;
  progressTime_ = now;
  progressBytes_ = received;
  // Posted on the network thread before finish posts the callback to the same queue.
  owner_.callbacks.post([progress = options_.progress, received, total] { progress(received, total); });
}

void HttpClient::Impl::Request::onResponse() {
  // readResponse chooses between a final result and a next URL, using the redirect count and
  // limit.
  ResponseOutcome outcome = readResponse(parser_->get(), parsed_, redirects_, options_.maxRedirects);
  if (outcome.next.empty()) {
    finish(std::move(outcome.result));
    return;
  }
  std::string next = std::move(outcome.next);
  ++redirects_;
  log_file::global().message("[http:%llu] redirect status=%d location=%.512s", (unsigned long long)id_,
                             int(parser_->get().result_int()), next.c_str());
  // The next hop begins in a task of its own, so the previous stream is replaced outside its own
  // operation's completion handler.
  net::post(owner_.io, [self = shared_from_this(), next = std::move(next)] {
    // A cancel or timeout may have ended the request between the post and this task.
    if (self->finished_.load()) return;
    self->guarded([&] { self->begin(next); });
  });
}

void HttpClient::Impl::Request::cancelOnIo() {
  if (finished_.load()) return;
  log_file::global().message("[http:%llu] cancel at %s elapsed=%.3fs", (unsigned long long)id_, stage_.c_str(),
                             elapsed());
  HttpResponse response;
  response.cancelled = true;
  response.error = "cancelled";
  finish(std::move(response));
}

void HttpClient::Impl::Request::abandon() {
  // Set before cancelOnIo so that finish skips the callback.
  detached_ = true;
  cancelOnIo();
}

void HttpClient::Impl::Request::finishError(const std::string& error, int32_t status) {
  HttpResponse response;
  response.status = status;
  response.error = error;
  finish(std::move(response));
}

void HttpClient::Impl::Request::finish(HttpResponse response) {
  // The first caller wins, so a timeout racing a cancel or an error still produces a single
  // response.
  if (finished_.exchange(true)) return;
  if (response.ok) {
    log_file::global().message("[http:%llu] complete status=%d body=%zu redirects=%zu elapsed=%.3fs",
                               (unsigned long long)id_, response.status, response.body.size(), size_t(redirects_),
                               elapsed());
  } else {
    log_file::global().message(
        "[http:%llu] failed stage=%s status=%d cancelled=%d redirects=%zu elapsed=%.3fs error=%s",
        (unsigned long long)id_, stage_.c_str(), response.status, response.cancelled ? 1 : 0, size_t(redirects_),
        elapsed(), response.error.c_str());
  }
  boost::system::error_code ignored;
  timer_.cancel();
  resolver_.cancel();
  // Closing, not only cancelling: a connect over several endpoints would go on to the next one.
  if (stream_) stream_->lowest_layer().close(ignored);
  owner_.active.erase(shared_from_this());
  // While operations are still pending, the last completion releases the stream instead, in
  // completed.
  if (pending_ == 0) releaseStream();
  if (detached_ || !callback_) return;
  // The callback is moved out, so it runs at most once; the posted task holds no reference to the
  // request.
  owner_.callbacks.post([callback = std::move(callback_), response = std::move(response)]() mutable {
    callback(std::move(response));
  });
}

bool HttpClient::Impl::Request::completed(const boost::system::error_code& error, bool handshake) {
  // Every completion, aborted or not, balances the increment made when its operation started.
  --pending_;
  if (finished_.load()) {
    if (pending_ == 0) releaseStream();
    return false;
  }
  // Aborted operations come from cancellations that finish has already handled; they end nothing
  // themselves.
  if (error == net::error::operation_aborted) return false;
  if (error) {
    std::string text = error.message();
    if (handshake) {
      std::string detail = sslErrorText();
      // The verification result names the reason (expired, wrong host, unknown issuer).
      const long verify = stream_ ? SSL_get_verify_result(stream_->native_handle()) : X509_V_OK;
      // The TLS error queue comes first; otherwise the certificate verification result supplies
      // the reason.
      if (detail.empty() && verify != X509_V_OK) detail = X509_verify_cert_error_string(verify);
      if (!detail.empty()) text += " (" + detail + ")";
    }
    finishError(text);
    return false;
  }
  return true;
}

void HttpClient::Impl::Request::releaseStream() {
  // finish and completed may both reach this call, and the null check makes the second call do
  // nothing.
  if (!stream_) return;
  // Destroyed by a task of its own, never inside one of its operations' completions.
  net::post(owner_.io, [stream = std::move(stream_)] {});
}

double HttpClient::Impl::Request::elapsed() const { return steadySeconds() - startTime_; }

}  // namespace kelvo
