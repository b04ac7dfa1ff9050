// Memory and speed of the record reader on the two shapes that cost it the most per byte: a flat array
// of one-digit numbers and an object of small objects, 64 MiB of text each (JSON_BENCH_MIB changes the
// size); then the paths that take the largest JSON from outside, whole: page calls at their cap from
// payload text to answer, the analysis service's answer judged and written for the page, and POST
// /tasks bodies at the bridge's request limit handled to their answer. Each reading runs in a child
// process of its own, so that one reading's freed memory cannot hide the next one's peak. The memory
// figure is the growth of the peak resident size (VmHWM, reset first) over the resident size before the
// reading, the text already in place; the reference is the text's size. The speed reference is the
// general JSON library parsing the same text in the same run.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bridge/handlers.hpp"
#include "bridge/http.hpp"
#include "bridge/state.hpp"
#include "clip_edit/commands.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "shell/dispatch.hpp"
#include "shopping/upload.hpp"

namespace {

using namespace corvane;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string flat_array(std::size_t size) {
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; text.size() + 3 < size; ++i) {
    if (i > 0) text += ',';
    text += static_cast<char>('0' + i % 10);
  }
  text += ']';
  return text;
}

// What a service answers with many small records: names, flags, short lists, a nested point.
std::string nested_object(std::size_t size) {
  std::string text;
  text.reserve(size);
  text += '{';
  for (std::size_t i = 0;; ++i) {
    std::string one = fmt::format(R"("k{}":{{"id":{},"on":{},"tags":["a","b{}"],"at":{{"x":{}.5,"y":-{}}},"n":null}})",
                                  i, i % 100, i % 2 == 0 ? "true" : "false", i % 10, i % 7, i % 3);
    if (text.size() + one.size() + 2 > size) break;
    if (i > 0) text += ',';
    text += one;
  }
  text += '}';
  return text;
}

struct Reading {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `reading` on what `setup` made, in a child process; the peak growth during the reading alone
// and its time come back through a pipe.
template <class S, class F>
Reading in_child(S setup, F reading) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto input = setup();
    reset_peak();
    const long before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = reading(input);
    Reading r;
    r.seconds = seconds_since(start);
    r.peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
    if (!ok) r.seconds = -1;
    if (write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Reading r;
  const bool got = read(fds[0], &r, sizeof r) == sizeof r;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || r.seconds < 0) {
    std::fprintf(stderr, "json_bench: a reading failed\n");
    std::exit(1);
  }
  return r;
}

int nothing() { return 0; }

double mib_of(const std::string& text) { return static_cast<double>(text.size()) / (1 << 20); }

void measure(const char* shape, const std::string& text) {
  const double mib = mib_of(text);
  const double mb = static_cast<double>(text.size()) / 1e6;
  const Reading ours = in_child(nothing, [&](int) { return json::parse_node(text).has_value(); });
  const Reading generic =
      in_child(nothing, [&](int) { return !nlohmann::json::parse(text, nullptr, false).is_discarded(); });
  std::printf("%s, %.0f MiB: record reader %.3f s, peak +%.0f MiB; generic JSON parse %.3f s, peak +%.0f MiB\n", shape,
              mib, ours.seconds, ours.peak_mib, generic.seconds, generic.peak_mib);
  std::printf("BENCH|json reader peak memory vs text, %.0f MiB %s|%.1f|%.1f|MiB\n", mib, shape, ours.peak_mib, mib);
  std::printf("BENCH|json reader speed vs generic JSON parse, %s|%.1f|%.1f|MB/s\n", shape, mb / ours.seconds,
              mb / generic.seconds);
  std::fflush(stdout);
}

// The analysis service's answer judged and written for the page, the body already received.
void measure_analysis_answer(const char* shape, const std::string& text) {
  const Reading r = in_child([&] { return text; },
                             [](std::string& body) {
                               auto verdict = shopping::judge_analysis_answer(200, std::move(body));
                               return verdict.success && !verdict.value.empty();
                             });
  std::printf("analysis answer, %s, %.0f MiB: %.3f s, peak +%.0f MiB\n", shape, mib_of(text), r.seconds, r.peak_mib);
  std::printf("BENCH|analysis answer peak memory vs text, %.0f MiB %s|%.1f|%.1f|MiB\n", mib_of(text), shape, r.peak_mib,
              mib_of(text));
  std::fflush(stdout);
}

// A POST /tasks body handled to its answer, the request already received.
void measure_create_task(const char* shape, const std::string& body, const std::string& folder) {
  const Reading r = in_child(
      [&] {
        bridge::FlowBridgeRequest request;
        request.method = "POST";
        request.target = "/tasks";
        request.body = body;
        return request;
      },
      [&](bridge::FlowBridgeRequest& request) {
        bridge::FlowBridgeState state;
        state.config.output_dir = folder;
        const bridge::FlowBridgeAnswer answer = bridge::handle_create_task(request, state);
        return !answer.bytes.empty();
      });
  std::printf("POST /tasks, %s, %.0f MiB: %.3f s, peak +%.0f MiB\n", shape, mib_of(body), r.seconds, r.peak_mib);
  std::printf("BENCH|POST /tasks peak memory vs body, %.0f MiB %s|%.1f|%.1f|MiB\n", mib_of(body), shape, r.peak_mib,
              mib_of(body));
  std::fflush(stdout);
}

// A page call of the program's own commands at the page-call cap, from its payload text to its answer,
// the way the page bridge hands it over: a long list of clip segments, and one long text.
Result<std::uint32_t> count_segments(const clip_edit::SegmentsArgs& args) {
  return static_cast<std::uint32_t>(args.segments.size());
}
Result<std::uint32_t> path_size(const clip_edit::VideoPathArgs& args) {
  return static_cast<std::uint32_t>(args.path.size());
}
const shell::CommandEntry page_commands[]{shell::command<&count_segments>("count_segments"),
                                          shell::command<&path_size>("path_size")};

void measure_page_call(const char* shape, const char* command, std::string payload) {
  const double mib = mib_of(payload);
  const Reading r =
      in_child([&] { return std::move(payload); },
               [&](std::string& text) {
                 auto promise = std::make_shared<std::promise<bool>>();
                 auto answered = promise->get_future();
                 shell::AppHandle app;
                 shell::PageCall call;
                 call.command = command;
                 call.payload = text;
                 call.respond = [promise](shell::Reply reply) { promise->set_value(reply.has_value()); };
                 if (!shell::invoke_handler(page_commands, app, call)) return false;
                 return answered.get();
               });
  std::printf("page call, %s, %.0f MiB: %.3f s, peak +%.0f MiB\n", shape, mib, r.seconds, r.peak_mib);
  std::printf("BENCH|page call peak memory vs payload, %.0f MiB %s|%.1f|%.1f|MiB\n", mib, shape, r.peak_mib, mib);
  std::fflush(stdout);
}

std::string segments_payload(std::size_t size) {
  std::string text = R"({"path":"/tmp/clip.mp4","segments":[)";
  for (std::size_t i = 0;; ++i) {
    std::string one = fmt::format(R"({{"start":{}.25,"end":{}.5}})", i, i + 1);
    if (text.size() + one.size() + 3 > size) break;
    if (i > 0) text += ',';
    text += one;
  }
  return text + "]}";
}

}  // namespace

int main() {
  const char* env = std::getenv("JSON_BENCH_MIB");
  const std::size_t size = static_cast<std::size_t>(env != nullptr ? std::atol(env) : 64) << 20;
  set_log_sink([](std::string_view, void*) {}, nullptr);

  measure("flat array of small numbers", flat_array(size));
  measure("nested object", nested_object(size));

  // The whole answer path: the answer object carries the large value beside its success flag.
  // The largest payload a page call may carry.
  measure_page_call("segments", "count_segments", segments_payload(16 << 20));
  measure_page_call("long text", "path_size", R"({"path":")" + std::string((16 << 20) - 12, 't') + R"("})");

  measure_analysis_answer("flat array of small numbers", R"({"success":true,"data":)" + flat_array(size - 32) + "}");
  measure_analysis_answer("nested object", R"({"success":true,)" + nested_object(size - 32).substr(1));

  // POST /tasks bodies at the request limit: a flat array, a list of empty reference URLs (the first
  // one fails at once, with no request made), one long prompt (a task is made and answered).
  char pattern[] = "/tmp/corvane-bench-json-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::size_t body = bridge::FLOW_BRIDGE_MAX_REQUEST_BYTES;
  measure_create_task("flat array", flat_array(body), folder);
  std::string urls = R"({"jobId":"j","sceneId":1,"prompt":"p","referenceImageUrls":[)";
  while (urls.size() + 4 < body) urls += R"("",)";
  urls += R"(""]})";
  measure_create_task("empty reference URLs", urls, folder);
  const std::string head = R"({"jobId":"j","sceneId":1,"prompt":")";
  measure_create_task("long prompt", head + std::string(body - head.size() - 2, 'p') + R"("})", folder);
  std::filesystem::remove_all(folder);
  set_log_sink(nullptr, nullptr);
  return 0;
}
