/*
 * Refuses an export target that names any of the sources, checking each source in order and
 * throwing on the first match.
 */
#include "export/exportTarget.h"

#include "common/error.h"
#include "common/sameFile.h"

namespace kelvo {

void checkExportTarget(const std::string& target, const std::vector<std::string>& sources) {
  for (const std::string& source : sources) {
    if (sameFile(target, source)) throw error_t("export would replace its source file '%s'", target.c_str());
  }
}

}  // namespace kelvo
