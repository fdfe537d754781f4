// Feeds arbitrary bytes to the HTTP response parser as the client sets it up and reads
// with it (Beast's parser under a body limit, not eager, fed by read_some), in two
// pieces split where the first byte says, then reads a complete response as a request
// does. As the client's read buffer does, the bytes the parser left of the first piece
// (a header cut in two) come again before the second. A redirect it follows must lead
// to an https:// address the URL parser takes; a body must stay within the limit.
#include <boost/asio/buffer.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/httpResponse.h"
#include "common/url.h"

namespace http = boost::beast::http;

namespace {

constexpr uint64_t kBodyLimit = 4096;

// Gives the parser bytes until it takes no more; false when it refused them.
bool feed(http::response_parser<http::string_body>& parser, const uint8_t*& data, size_t& size) {
  while (size > 0 && !parser.is_done()) {
    boost::beast::error_code error;
    const size_t used = parser.put(boost::asio::buffer(data, size), error);
    data += used;
    size -= used;
    if (error == http::error::need_more) return true;
    if (error) return false;
    if (used == 0) return true;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % (size + 1);
  ++data;
  --size;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  size_t available = split < size ? split : size;
  const size_t rest = size - available;
  if (!feed(parser, data, available)) return 0;
  // What was left of the first piece lies just before the second.
  available += rest;
  if (!feed(parser, data, available)) return 0;
  if (!parser.is_done()) {
    boost::beast::error_code error;
    parser.put_eof(error);
    if (error || !parser.is_done()) return 0;
  }
  if (parser.get().body().size() > kBodyLimit) std::abort();

  kelvo::ParsedUrl current;
  if (!kelvo::parseHttpsUrl("https://example.org:8443/a/b?c=d", current).empty()) std::abort();
  const kelvo::ResponseOutcome outcome = kelvo::readResponse(parser.get(), current, 0, 5);
  if (!outcome.next.empty()) {
    kelvo::ParsedUrl next;
    if (!kelvo::parseHttpsUrl(outcome.next, next).empty() || outcome.next.rfind("https://", 0) != 0) std::abort();
  } else if (outcome.result.ok == !outcome.result.error.empty()) {
    std::abort();
  }
  return 0;
}
