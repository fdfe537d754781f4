/*
 * Turns one complete HTTP response into either a final result or the address of the next hop.
 * readResponse sorts the response by status. A redirect is followed only if it has a Location, the
 * hop limit is not reached and the target passes redirectUrl and parseHttpsUrl. The caller either
 * returns result or continues with next.
 */
#include "common/httpResponse.h"

#include <utility>

namespace kelvo {

namespace {

// The five statuses treated as redirects; any other status, 304 included, ends the request with
// its body.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An ending outcome: status and error are set and next stays empty.
ResponseOutcome failed(int status, std::string error) {
  ResponseOutcome outcome;
  outcome.result.status = status;
  outcome.result.error = std::move(error);
  return outcome;
}

}  // namespace

ResponseOutcome readResponse(boost::beast::http::response<boost::beast::http::string_body>& response,
                             const ParsedUrl& current, uint64_t redirects, uint64_t maxRedirects) {
  const int status = int(response.result_int());
  if (!isRedirect(status)) {
    ResponseOutcome outcome;
    outcome.result.ok = status >= 200 && status <= 299;
    outcome.result.status = status;
    outcome.result.body = std::move(response.body());
    if (!outcome.result.ok) outcome.result.error = "HTTP " + std::to_string(status);
    return outcome;
  }
  const std::string location(response[boost::beast::http::field::location]);
  if (location.empty()) return failed(status, "redirect response has no Location");
  // With maxRedirects 3, a redirect seen while redirects is 3 is refused, while one seen at 2 is
  // followed.
  if (redirects >= maxRedirects) return failed(status, "HTTP redirect limit exceeded");
  std::string next = redirectUrl(current, location);
  // An empty string from redirectUrl is taken as a refused target.
  if (next.empty()) return failed(status, "redirect to non-HTTPS URL rejected");
  // Refused here, with the redirect's status, rather than when the next hop begins.
  ParsedUrl target;
  const std::string invalid = parseHttpsUrl(next, target);
  if (!invalid.empty()) return failed(status, invalid);
  ResponseOutcome outcome;
  outcome.next = std::move(next);
  return outcome;
}

}  // namespace kelvo
