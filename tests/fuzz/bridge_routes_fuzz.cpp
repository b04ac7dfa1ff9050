// The bridge past its token check: a known token and an output folder in a temporary folder, so that
// task creation, claims, data-URL results, complete, fail and the input bodies are reached. One input is
// a run of requests separated by "\n===\n", against a fresh state; in each request "$T" stands for the
// token and "$ID" for the id of the last task created. Every request gets one whole HTTP/1.1 answer.
//
// Run it in a network namespace of its own (scripts/fuzz.sh does): a task may name reference images to
// download, and nothing may leave the machine.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/http.hpp"
#include "bridge/routes.hpp"
#include "bridge/state.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane::bridge;

constexpr std::string_view kToken = "flow-00112233445566778899aabbccddeeff";

fs::path output_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("corvane-routes-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("DISPLAY");  // the input routes must never reach a real display
  corvane::set_log_sink([](std::string_view, void*) {}, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FlowBridgeState state;
  state.config.token = std::string(kToken);
  state.config.output_dir = output_dir().string();
  std::string last_id = "none";

  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find("\n===\n", start);
    std::string request(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? input.size() + 1 : end + 5;
    replace_all(request, "$T", kToken);
    replace_all(request, "$ID", last_id);

    FlowBridgeRequestReader reader;
    for (std::size_t at = 0, step = 1; at < request.size(); at += step, step = step * 7 % 4093 + 1) {
      if (reader.append(std::string_view(request).substr(at, step)) != FlowBridgeRequestReader::Step::read_more) break;
    }
    auto parsed = reader.take_request();
    if (!parsed) continue;
    const bool creates = parsed->method == "POST" && flow_bridge_path(parsed->target) == "/tasks";
    auto answer = route_flow_bridge_request(std::move(*parsed), state);
    if (answer.bytes.rfind("HTTP/1.1 ", 0) != 0 || answer.bytes.find("\r\n\r\n") == std::string::npos) std::abort();
    if (creates && answer.bytes.starts_with("HTTP/1.1 200")) {
      auto task = corvane::json::parse(answer.bytes.substr(answer.bytes.find("\r\n\r\n") + 4));
      if (!task || !task->contains("id")) std::abort();
      last_id = (*task)["id"].get<std::string>();
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(output_dir(), ec)) fs::remove_all(entry.path(), ec);
  return 0;
}
