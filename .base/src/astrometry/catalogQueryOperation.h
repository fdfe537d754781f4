#pragma once
// CatalogQueryOperation: one catalogue query, from the in-memory set, the Gaia disk
// cache or the Gaia TAP endpoints, optionally followed by the SIMBAD deep-sky
// supplement. It waits for at most one HTTP request at a time and finishes exactly
// once (success, error or cancellation). Owned by its caller's handle and by its
// pending HTTP completion; runs on the catalogue's thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "astrometry/catalogObject.h"
#include "astrometry/simbadText.h"

namespace kelvo {

class CatalogService;
class HttpRequest;
struct HttpResponse;

class CatalogQueryOperation : public CatalogRequest, public std::enable_shared_from_this<CatalogQueryOperation> {
public:
  using TapCallback = std::function<void(bool ok, std::string body)>;

  CatalogQueryOperation(CatalogService& service, const WCSModel& wcs, bool names, float scale, float mag, bool dsos,
                        std::function<void(CatalogQueryResult)> callback);

  void start();
  void cancel() override;

private:
  void requestGaia(size_t endpoint, std::vector<std::string> endpoints, std::string adql, std::string lastError);
  void onGaiaReply(size_t endpoint, std::vector<std::string> endpoints, std::string adql, HttpResponse response);
  void setBaseObjects(std::vector<CatalogObject> objects, const char* label);
  void enrich();

  void beginNextNameChunk();
  void onNameIdentBody(std::string body);
  void beginAliases(std::vector<long long> oids, std::function<void(std::map<long long, std::vector<std::string>>)> callback);
  void beginNextAliasChunk();
  void requestTapCached(const std::string& adql, SimbadReplyShape shape, const std::string& path, const char* label,
                        TapCallback callback);

  void beginDsoSupplement();
  // A reply that does not hold the shape (the columns in its header, a row that reads)
  // is refused like an error text.
  void requestTap(const std::string& adql, SimbadReplyShape shape, TapCallback callback);
  void requestSimbad(size_t endpoint, std::vector<std::string> endpoints, std::string adql, SimbadReplyShape shape,
                     std::string lastError, TapCallback callback);
  void processDsoBodies();

  void finishSuccess();
  void finishCancelled();
  void finish(CatalogQueryResult result);
  std::shared_ptr<HttpRequest> fetch(const std::string& url, std::function<void(HttpResponse)> callback);

  CatalogService& service_;
  bool names_;
  float scale_;
  float mag_;
  bool dsos_;
  std::function<void(CatalogQueryResult)> callback_;
  std::shared_ptr<HttpRequest> request_;
  WCSField field_;
  double baseRadius_ = 0;
  int32_t wcsWidth_ = 0, wcsHeight_ = 0;
  bool valid_ = false;
  bool finished_ = false;
  std::string label_;
  size_t rawCount_ = 0, keptCount_ = 0;
  // Names option: the current chunk of the set, its Gaia keys' SIMBAD objects, and
  // the identifiers of those objects.
  size_t namePosition_ = 0, chunkBegin_ = 0, chunkEnd_ = 0;
  std::unordered_map<std::string, std::pair<long long, std::string>> identMap_;
  std::vector<long long> aliasOids_;
  size_t aliasPosition_ = 0;
  std::map<long long, std::vector<std::string>> aliasMap_;
  std::function<void(std::map<long long, std::vector<std::string>>)> aliasCallback_;
  bool identFailed_ = false;
  bool aliasFailed_ = false;
  std::string dsoBody_;
  bool dsoBodyOk_ = false;
  std::string dsoError_;
};

}  // namespace kelvo
