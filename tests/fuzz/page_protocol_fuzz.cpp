// The page bridge's protocol on arbitrary messages from a page: call heads and payloads of any shape,
// from the allowed origin, another origin or none, go through decoding, the key and origin checks and
// the dispatch into a catalogue whose bodies only read their arguments. No crash, no hang, and a call is
// answered at most once. "@K" in the input stands for the run's invoke key, so that the checks behind it
// are reached.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/commands.hpp"
#include "clip_edit/commands.hpp"
#include "config/app_context.hpp"
#include "core/log.hpp"
#include "render/records.hpp"
#include "shell/page_protocol.hpp"
#include "shopping/commands.hpp"

namespace {

using namespace corvane;

class QuietView final : public shell::PageView {
 public:
  void evaluate(const std::string&) override {}
  void evaluate_then(const std::string&, std::function<void()> then) override { then(); }
  Status open_default(const std::string&) override { return {}; }
  std::span<const shell::Builtin> toolkit_group(std::string_view) override { return {}; }
};

template <class A>
Status reads(const A&) {
  return {};
}

const shell::CommandEntry commands[]{
    shell::command<&reads<render::StartRenderingArgs>>("start_rendering"),
    shell::command<&reads<clip_edit::PreviewFileArgs>>("create_clip_edit_preview_video_file"),
    shell::command<&reads<shopping::ShoppingGeminiAnalyzeUploadArgs>>("analyze_shopping_video_file_for_gemini"),
    shell::command<&reads<shopping::BlurArgs>>("shopping_blur_video_subtitle_area"),
    shell::command<&reads<acquire::SaveSceneAudiosArgs>>("save_scene_audios_bulk"),
    shell::command<&reads<acquire::SocialSearchArgs>>("social_search"),
};

struct World {
  QuietView view;
  std::unique_ptr<shell::Application> app;
  std::unique_ptr<shell::PageProtocol> protocol;
  World() {
    set_log_sink([](std::string_view, void*) {}, nullptr);
    config::BuildConfig values = config::build_config();
    values.web_origin = "https://app.corvane.example";
    shell::Builder builder;
    builder.commands(commands);
    app = builder.build(config::build_app_context(values).value());
    protocol = std::make_unique<shell::PageProtocol>(*app, view);
    protocol->committed("https://app.corvane.example/");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  static constexpr std::string_view origins[]{"https://app.corvane.example", "https://evil.example", ""};
  const std::string_view origin = origins[data[0] % 3];
  std::string message(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t at = message.find("@K"); at != std::string::npos; at = message.find("@K", at)) {
    message.replace(at, 2, world.protocol->invoke_key());
    at += world.protocol->invoke_key().size();
  }
  // The child-process plug-in would run what the input names: it stays out of reach.
  if (auto call = shell::decode_call(message);
      call && call->command.starts_with("plugin:shell|") && call->command != "plugin:shell|open") {
    return 0;
  }
  auto answers = std::make_shared<std::atomic<int>>(0);
  world.protocol->receive(origin, message, [answers](shell::Reply) {
    if (answers->fetch_add(1) != 0) std::abort();
  });
  return 0;
}
