#pragma once
// ProjectDocument: project files and their caches. A project file (".kelvoproj") is
// one BSON document holding the graph with every node's settings and project state,
// the project id and the viewport and window state; imported file paths inside the
// project's folder are stored relative to it, so the folder can be moved whole.
// Every project, saved or not, has a cache folder named by its id under the
// application data folder, with one folder per node inside; the cache is tied to the
// project file that owns it, so a moved file keeps its cache and a copied one gets
// one of its own. The path of the last project lives in a small JSON file.
//
// Keeps no state: every operation is a static function over the files. Caches are
// touched only below an absolute application data folder, and only folders named by
// a valid project id are ever measured or removed, never through a symbolic link.
// Several instances may share the caches: a cache is held while a live process has
// its "lock-<pid>" file in it. UI thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/vecmath.h"
#include "nodes/graph.h"

namespace kelvo {

// The viewport and window state saved with a project; defaults are those a loaded
// project starts from.
struct ProjectUiState {
  vec2 pan;
  float zoom = 1;
  int32_t windowX = 0;
  int32_t windowY = 0;
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  bool maximized = false;
  bool windowPositionKnown = false;  // the stored window had a position
  float panel = 0;                   // the bottom panel's share of the window
  bool windowKnown = false;          // the window frame is valid
  bool panelKnown = false;           // `panel` is valid
};

struct LoadedProject {
  std::unique_ptr<Graph> graph;
  ProjectUiState ui;
  std::string projectId;  // empty when the file had none
};

class ProjectDocument {
public:
  // Project files (projectFile.cpp).

  // Writes the project atomically. Throws error_t "failed to write %s" or "failed to
  // replace %s" (the project path), or the file-system error of a failed folder
  // creation; a failed save leaves an earlier file at the path untouched.
  static void saveProject(const std::string& path, const Graph& graph, const ProjectUiState& ui,
                          const std::string& projectId);
  // Throws the file's read failures, error_t "%s is not a Kelvo project" (the file's
  // name; for anything but a BSON document of the project format),
  // "unsupported project document" (another version), "project graph is missing" and
  // the graph document's failures.
  static LoadedProject loadProject(const std::string& path, const NodeMaker& makeNode);
  // A version 4 UUID of 36 lower-case characters from the system's random device.
  static std::string makeProjectId();
  // Whether the two paths name the same file once made absolute and normal (both
  // empty: true; one empty: false).
  static bool sameProjectFile(const std::string& a, const std::string& b);

  // Caches (projectCache.cpp).

  // 36 characters: "-" at 8, 13, 18 and 23, lower-case hexadecimal digits elsewhere.
  static bool validProjectId(const std::string& id);
  // appData/cache/projects/<project id>/nodes/<node id>; empty for an invalid project
  // id, an empty node id or no usable application data folder. Creates nothing.
  static std::string nodeCachePath(const std::string& projectId, const std::string& nodeId);
  // Creates the cache, puts this process's lock in it and marks it used now. Clears
  // the nodes' folders of the temporaries writers killed mid-write left there (stale
  // as a replacing write judges them, common/staleTemporaries.h). Failures are logged
  // as warnings.
  static void holdProjectCache(const std::string& projectId);
  // Removes this process's lock; an unsaved project's cache whose nodes stored nothing
  // and which nobody else holds is removed. Never throws.
  static void releaseProjectCache(const std::string& projectId);
  // Writes the project file that owns the cache. Throws error_t "cannot create project
  // cache" or "cannot write %s".
  static void rememberProjectOwner(const std::string& projectId, const std::string& projectFile);
  // After loading: the id to use for the project file, whose file is never written
  // here. The file that owns the cache keeps it, also when it was moved or renamed on
  // its file system. Any other file gets a cache of its own, found again at each
  // opening until the project is saved with its id: empty for a copy of a file that
  // is still there, a copy of the owner's cache when the owner is not there (moved to
  // another drive, or the original's drive away), so that the owner, back, finds its
  // cache as it left it. Empty for an invalid id. Throws the owner file's failures.
  static std::string resolveProjectCache(const std::string& projectId, const std::string& projectFile);
  // Copies the cache folders of the nodes `nodeIds` from one project's cache into
  // another's, so that a project saved under a new name keeps its nodes' work. Links,
  // writers' temporaries (a result being written) and the files `scratch` names for a
  // node (paths relative to its folder) are not copied; a folder that fails to copy is
  // removed from the target and logged, and its node stores again what it holds.
  // Never throws.
  static void copyNodeCaches(const std::string& fromId, const std::string& toId,
                             const std::vector<std::string>& nodeIds,
                             const std::map<std::string, std::vector<std::string>>& scratch = {});
  // Removes the least recently used caches until they all fit in `limit` bytes (0: no
  // limit), passing over `keep`, held caches and caches it cannot measure or date.
  static void trimProjectCaches(uint64_t limit, const std::string& keep);
  // Removes every cache but `keep` and the held ones; returns how many went.
  static int clearProjectCaches(const std::string& keep);
  // The bytes of all project caches.
  static uint64_t projectCacheBytes();

  // The last-project file (lastProject.cpp).

  // Throws error_t "failed to write %s" or "failed to replace %s" (the file's path),
  // or the file-system error of a failed folder creation.
  static void rememberLastProject(const std::string& projectFile);
  // The stored path, or empty when there is none or the file is not as written.
  static std::string lastProject();
};

}  // namespace kelvo
