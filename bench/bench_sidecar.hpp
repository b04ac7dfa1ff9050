// Shared by the render benchmarks: a temporary sidecar folder holding the fake renderer.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "proc/child.hpp"

namespace corvane::bench {

// Owns a temporary folder holding a copy of tests/fakes/media_bridge.py under the name
// media_bridge; the constructor makes it the sidecar folder and the destructor unsets that with
// std::nullopt and deletes the folder, so the fake is used only while an instance lives.
class FakeSidecarFolder {
 public:
  FakeSidecarFolder() {
    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    // The fake is found two folders above this header's own path as the compiler saw it, so the
    // source tree must still exist there at run time.
    const auto fake = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fakes/media_bridge.py";
    std::filesystem::copy_file(fake, dir_ / "media_bridge");
    // Replacing the permissions with owner_all makes the copy executable for its owner.
    std::filesystem::permissions(dir_ / "media_bridge", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    proc::set_sidecar_dir(dir_);
  }
  ~FakeSidecarFolder() {
    proc::set_sidecar_dir(std::nullopt);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Picks the middle value after sorting; with an even count it takes the upper of the two middle
  // values, e.g. {1,2,3,4} gives index 2, so 3; an empty list gives 0.
  return values.empty() ? 0.0 : values[values.size() / 2];
}

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0.0;
  // The index is truncated, not rounded: p = 0.95 over 10 values gives 0.95 * 9 = 8.55, so index
  // 8.
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

}  // namespace corvane::bench
