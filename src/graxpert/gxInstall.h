#pragma once
// The GraXpert models' installer in the shared installer form (common/addonInstall.h):
// the four models of the model table, one after the other, each skipped when present
// with the expected digest, else downloaded and written through a temporary that is
// checked against the digest before it replaces the model (a model the
// table has no size and digest for is only accepted when placed by hand: while one is
// missing the install ends with gxPlaceByHandHint); each stored model and, at the end,
// every model is read again into gxModelPresence. gxInstalled
// may be called from any thread, gxInstall from "main".
#include <memory>

#include "common/addonInstall.h"

namespace kelvo {

using gxInstallSession = InstallSession;

// Every model of the table present (gxModelPresent), in table order.
bool gxInstalled();

// done always arrives on mainQueue, also when everything is already installed.
void gxInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, InstallProgress progress,
               InstallDone done, std::shared_ptr<gxInstallSession> session);

}  // namespace kelvo
