#pragma once
// The inside of HttpClient, shared by the client and its requests; only their .cpp files include it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/boostAsio.h"
#include "common/httpClient.h"
#include "common/url.h"

namespace kelvo {

namespace net = boost::asio;
namespace http = boost::beast::http;

// Owns the event loop and its thread, the TLS context and the running requests. The
// active set and the stopping flag are touched only on the network thread.
struct HttpClient::Impl {
  class Request;
  class Handle;

  Impl(ThreadQueue& callbacks, const std::vector<std::vector<uint8_t>>& roots);
  void run();       // the network thread
  void shutdown();  // network thread: ends every request without its callback

  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work;
  net::ssl::context tls;
  ThreadQueue& callbacks;
  std::thread thread;
  std::unordered_set<std::shared_ptr<Request>> active;
  bool stopping = false;
};

// One GET from start to its single end, redirects included. Created on the thread
// calling get; from then on every field but `finished` belongs to the network thread.
// Kept alive by the active set, its pending operations and the tasks posted for it;
// tasks posted to the callback queue never hold it.
class HttpClient::Impl::Request final : public HttpRequest, public std::enable_shared_from_this<Request> {
public:
  using TlsStream = net::ssl::stream<net::ip::tcp::socket>;
  using Parser = http::response_parser<http::string_body>;

  Request(Impl& owner, std::string url, Callback callback, HttpOptions options);

  // Any thread: posts the cancellation unless the request has ended.
  void cancel() override;

  // Network thread.
  void start();
  void cancelOnIo();
  // Ends the request as cancelled without calling its callback (the client is stopping).
  void abandon();

private:
  void begin(const std::string& url);
  bool setUpTls();
  void resolve();
  void connect(const net::ip::tcp::resolver::results_type& endpoints);
  void handshake();
  void write();
  void read();
  void onResponse();
  void reportDownloadProgress(bool done);
  void finish(HttpResponse response);
  void finishError(const std::string& error, int32_t status = 0);

  // Counts a completed operation; true when the request goes on (no error, not ended).
  bool completed(const boost::system::error_code& error, bool handshake = false);
  void releaseStream();
  // Runs one step; a failure thrown by it (say, memory for a huge body) ends the request.
  template <class Step>
  void guarded(Step&& step);
  double elapsed() const;

  Impl& owner_;
  std::string url_;
  Callback callback_;
  HttpOptions options_;
  ParsedUrl parsed_;
  net::ip::tcp::resolver resolver_;
  net::steady_timer timer_;
  std::unique_ptr<TlsStream> stream_;
  boost::beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  std::unique_ptr<Parser> parser_;
  uint64_t redirects_ = 0;
  std::atomic<bool> finished_{false};
  bool detached_ = false;
  uint64_t id_;
  double startTime_ = 0;
  double progressTime_ = 0;
  uint64_t progressBytes_ = 0;
  std::string stage_ = "start";
  int32_t pending_ = 0;
};

// What get returns: cancels through a weak reference, so it never keeps a request alive.
class HttpClient::Impl::Handle final : public HttpRequest {
public:
  explicit Handle(std::weak_ptr<Request> request) : request_(std::move(request)) {}
  void cancel() override;

private:
  std::weak_ptr<Request> request_;
};

}  // namespace kelvo
