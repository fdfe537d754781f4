#pragma once
// InstalledState: whether an add-on is installed, as last read from disk. The probe
// runs at the first read and again at each refresh (an install or a model download
// finishing, refreshAll), never at other reads, so a view may ask on every frame
// without touching the file system. Every state there is enrols itself for
// refreshAll. Any thread: the answer is atomic; two probes at once both store what
// they found.
#include <atomic>
#include <functional>

namespace kelvo {

class InstalledState {
public:
  explicit InstalledState(std::function<bool()> probe);
  ~InstalledState();
  InstalledState(const InstalledState&) = delete;
  InstalledState& operator=(const InstalledState&) = delete;

  // The last probed answer; probes first when there is none yet.
  bool get();
  // Probes again, keeps the answer and returns it.
  bool refresh();
  // Refreshes every state: at start, and wherever the application data folder changes
  // under all of them.
  static void refreshAll();

private:
  static constexpr int kUnknown = -1;
  static constexpr int kAbsent = 0;
  static constexpr int kInstalled = 1;

  std::function<bool()> probe_;
  std::atomic<int> state_{kUnknown};
};

}  // namespace kelvo
