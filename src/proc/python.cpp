#include "proc/python.hpp"

#include <cstdlib>

#include "proc/child.hpp"
#include "proc/run.hpp"

namespace corvane::proc {

Result<std::filesystem::path> python_interpreter(const PythonSearch& search) {
  const char* environment_path = std::getenv("PATH");
  const std::string search_path = search.search_path.value_or(environment_path ? environment_path : "");

  if (auto python3 = find_in_path("python3", search_path)) {
    SpawnRequest probe;
    probe.program = *python3;
    probe.args = {"--version"};
    RunOptions quiet;
    quiet.time_limit = search.probe_limit;
    quiet.keep_stdout = 0;
    quiet.keep_stderr = 0;
    // Whatever it says and however it ends: being able to start it is what counts.
    if (run(probe, quiet)) return *python3;
  }
  if (auto python = find_in_path("python", search_path)) return *python;
  return fail("cannot start python: not found in PATH");
}

}  // namespace corvane::proc
