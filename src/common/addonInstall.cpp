#include "common/addonInstall.h"

#include <utility>

#include "common/httpClient.h"

namespace kelvo {

void InstallSession::cancel() {
  cancelled = true;
  std::shared_ptr<HttpRequest> request;
  {
    std::lock_guard lock(mutex_);
    request = request_;
  }
  if (request) request->cancel();
}

void InstallSession::setRequest(std::shared_ptr<HttpRequest> request) {
  std::lock_guard lock(mutex_);
  request_ = std::move(request);
  if (cancelled && request_) request_->cancel();
}

}  // namespace kelvo
