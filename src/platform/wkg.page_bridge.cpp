#include "platform/wkg.page_bridge.hpp"

#include "platform/page_bridge.hpp"

namespace corvane::platform {

namespace {
class NoPages final : public shell::EventSink {
 public:
  std::optional<std::string> emit(std::string_view, std::string) override { return "no page bridge"; }
};
}  // namespace

shell::EventSink& page_events() {
  static NoPages sink;
  return sink;
}

namespace wkg {
void attach_page_bridge(WebKitWebView*, shell::AppHandle*) {}
}  // namespace wkg

}  // namespace corvane::platform
