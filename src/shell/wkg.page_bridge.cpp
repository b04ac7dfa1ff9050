#include "shell/wkg.page_bridge.hpp"

#include <gio/gio.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "config/api_scripts.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "shell/answer_stream.hpp"
#include "shell/gtk.window_queries.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_wire.hpp"
#include "shell/toolkit_guard.hpp"
#include "shell/wkg.local_files.hpp"

namespace corvane::shell {

namespace {

constexpr const char* WORLD = "corvane-bridge";
constexpr const char* HANDLER = "corvane";

constexpr std::string_view PAGE_AGENT =
#include "page_agent.js.inc"
    ;

constexpr ToolkitGuard guarded{"page-bridge"};

class WebView;
WebView& web_view_of(const CallerPage& page);

class WebView final : public gtk::ToolkitView {
 public:
  explicit WebView(WebKitWebView* view) : view_(view) {}

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const override { return GTK_WIDGET(view_); }

  void evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), WORLD, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The engine finishes every evaluation it was given, with an error when the document or its process went,
  // and it does so only once the page's thread has run the script.
  void evaluate_then(const std::string& script, std::function<void()> then) override {
    auto* held = new std::function<void()>(std::move(then));
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), WORLD, nullptr,
                                        nullptr, &evaluated, held);
  }

  Status open_default(const std::string& target) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "no default handler";
      g_clear_error(&error);
      return fail(std::move(text));
    }
    return {};
  }

  std::span<const Builtin> toolkit_group(std::string_view group) override;

  // One message of the page agent: a call, or a pull of a streamed answer.
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  // An answer for the reply numbered `serial`, from any thread.
  void respond(std::uint64_t serial, Reply answer);
  // The main frame committed a new document: whatever belonged to the one before is let go.
  void committed(const char* uri);

  PageProtocol* protocol = nullptr;

 private:
  static void evaluated(GObject* view, GAsyncResult* result, gpointer data);
  void deliver(std::uint64_t serial, Reply answer);
  void send(std::uint64_t serial, const std::string& text);
  void keep_unanswered(WebKitScriptMessageReply* reply);

  WebKitWebView* view_;
  // Replies waiting for their answers, by serial number; only the event-loop thread sees them, and a
  // task holds nothing but the number.
  std::unordered_map<std::uint64_t, WebKitScriptMessageReply*> waiting_;
  std::uint64_t next_serial_ = 1;
  std::deque<WebKitScriptMessageReply*> unanswered_;
  AnswerStreams streams_{[this](std::uint64_t serial, const std::string& piece) { send(serial, piece); }};
};

Status toggle_devtools(const CallerPage& page) {
  WebKitWebView* view = web_view_of(page).view();
  // Only builds that turned the developer extras on have an inspector to show.
  if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_attached_height(inspector) > 0) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
  }
  return {};
}

constexpr std::array webview_group{
    on_loop(command<&gtk::answer_query<gtk::Query::all_webviews>>("plugin:webview|get_all_webviews")),
    on_loop(command<&gtk::answer_query<gtk::Query::webview_size>>("plugin:webview|webview_size")),
    on_loop(command<&gtk::answer_query<gtk::Query::webview_position>>("plugin:webview|webview_position")),
    on_loop(command<&toggle_devtools>("plugin:webview|internal_toggle_devtools")),
};

std::span<const Builtin> WebView::toolkit_group(std::string_view group) {
  if (group == "window") return gtk::window_group();
  if (group == "webview") return webview_group;
  return {};
}

// The toolkit's commands run only for calls of this window's protocol, whose host is that protocol.
WebView& web_view_of(const CallerPage& page) {
  return static_cast<WebView&>(static_cast<PageProtocol&>(page.host).view());
}

void WebView::evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
  guarded("a script's end", [&] {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(value);
    }
    g_clear_error(&error);
    (*then)();
  });
}

// How answers travel (measured on this machine's engine, 2.50, through a real page):
//
// - Every answer goes back through the engine's reply object of the call, which belongs to the calling
//   document: the engine never hands an answer to a later page, and a stale page's calls need no ids.
// - The text travels as the reply's error message (the agent reads it from the rejection and looks at its
//   first character), not as a JS value: a value must be made in a JS context of ours and serialised by
//   the engine, which cost this thread about 5 times as much per byte (1 MiB: 6 ms against 1.2 ms of CPU)
//   and kept the context alive for as long as a command ran. So no JS context or value of ours outlives
//   the signal that brought the call, and the reply objects never leave this thread: tasks answer by
//   serial number, and an answer whose document has gone finds nothing and is dropped.
// - A long answer is pulled by the agent in pieces (answer_stream.hpp), three pulls in flight, each
//   piece at most 512 KiB: handing the engine 1 MiB took this thread 1.2 ms of CPU as a rule but
//   up to 19 ms under heavy load (the engine copies it twice into fresh memory), 256 KiB up to 10 ms, and
//   the larger pieces bought no measurable speed. The engine's own custom-scheme stream was tried first:
//   a fetch of our scheme from the agent's isolated world does pass a strict page policy
//   (`connect-src 'self'`), but the engine feeds such a body through this thread in 8 KiB reads and
//   reached about 9 MB/s, some 30 s for a 200 MiB read-back; the pulled pieces reach 40-80 MB/s.
//   A typed array as the reply (no text decoding) is refused by the engine, and as the call message it
//   cost 3 ms per call.
//
// The first character of every text sent back is its kind (page_wire.hpp): the answer's JSON text, an
// error text, or the name of a stream to pull; a piece starts with its own status (answer_stream.hpp).
void WebView::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    keep_unanswered(reply);
    return;
  }
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value), g_bytes_unref);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  const std::string_view text(data != nullptr ? data : "", size);
  const std::uint64_t serial = next_serial_++;
  waiting_.emplace(serial, webkit_script_message_reply_ref(reply));
  if (text.starts_with(wire::PULL)) {
    streams_.pull(text.substr(1), protocol->page_number(), serial);
    return;
  }
  // "origin\nhead\npayload": the agent puts its frame's origin first. The payload is copied only when
  // a command is to read it (page_protocol.hpp).
  const auto newline = text.find('\n');
  const bool taken = newline != std::string_view::npos &&
                     protocol->receive(text.substr(0, newline), text.substr(newline + 1),
                                       [this, serial](Reply answer) { respond(serial, std::move(answer)); });
  if (!taken) {
    auto it = waiting_.find(serial);
    if (it == waiting_.end()) return;
    keep_unanswered(it->second);
    webkit_script_message_reply_unref(it->second);
    waiting_.erase(it);
  }
}

void WebView::respond(std::uint64_t serial, Reply answer) {
  // Answers from a task hop to the event-loop thread; answers given there go out at once.
  if (runtime::on_main_thread()) {
    deliver(serial, std::move(answer));
    return;
  }
  runtime::post_to_main([this, serial, answer = std::move(answer)]() mutable { deliver(serial, std::move(answer)); });
}

// The text of an answer: its kind, then its content.
std::string answer_text(char kind, std::string_view content) {
  std::string text;
  text.reserve(content.size() + 1);
  text += kind;
  text += content;
  return text;
}

void WebView::deliver(std::uint64_t serial, Reply answer) {
  if (!waiting_.contains(serial)) return;  // its document is gone, and with it the reply
  if (!answer) {
    send(serial, answer_text(wire::REPLY_ERROR, page_error_text(answer.error().message)));
  } else if (is_streamed(*answer)) {
    send(serial, answer_text(wire::REPLY_STREAM, streams_.open(std::move(*answer), protocol->page_number())));
  } else {
    send(serial, answer_text(wire::REPLY_OK, answer->text));
  }
}

void WebView::send(std::uint64_t serial, const std::string& text) {
  auto it = waiting_.find(serial);
  if (it == waiting_.end()) return;
  WebKitScriptMessageReply* reply = it->second;
  waiting_.erase(it);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  webkit_script_message_reply_unref(reply);
}

// A call whose head or key was wrong gets no answer: its reply is kept unanswered until the page goes.
void WebView::keep_unanswered(WebKitScriptMessageReply* reply) {
  constexpr std::size_t most = 256;
  if (unanswered_.size() >= most) {
    webkit_script_message_reply_unref(unanswered_.front());
    unanswered_.pop_front();
  }
  unanswered_.push_back(webkit_script_message_reply_ref(reply));
}

void WebView::committed(const char* uri) {
  protocol->committed(uri != nullptr ? uri : "");
  streams_.page_changed(protocol->page_number());
  // The old document's replies go with it; its answers, when they come, find nothing.
  for (auto& [serial, reply] : waiting_) webkit_script_message_reply_unref(reply);
  waiting_.clear();
  for (WebKitScriptMessageReply* reply : unanswered_) webkit_script_message_reply_unref(reply);
  unanswered_.clear();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* web = static_cast<WebView*>(data);
  guarded("a page call", [&] { web->receive(value, reply); });
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* web = static_cast<WebView*>(data);
  guarded("a navigation", [&] { web->committed(webkit_web_view_get_uri(view)); });
}

void add_script(WebKitUserContentManager* scripts, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

}  // namespace

namespace wkg {

void attach_page_bridge(WebKitWebView* view, Application& app) {
  // One window: both live as long as the process.
  auto* web = new WebView(view);
  auto* protocol = new PageProtocol(app, *web);
  web->protocol = protocol;
  set_page_event_target(protocol);

  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  const config::AppContext& context = app.context();
  if (context.config.with_global_api && context.global_api_scripts) {
    for (std::string_view source : *context.global_api_scripts) {
      if (source.empty()) continue;
      std::string text(source);
      if (auto at = text.find(config::INVOKE_KEY_PLACEHOLDER); at != std::string::npos) {
        text.replace(at, config::INVOKE_KEY_PLACEHOLDER.size(), protocol->invoke_key());
      }
      add_script(scripts, text, nullptr);
    }
  }
  add_script(scripts, PAGE_AGENT, WORLD);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, HANDLER, WORLD);
  g_signal_connect(scripts, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                   G_CALLBACK(on_message), web);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), web);

  register_local_files(webkit_web_view_get_context(view), [web](WebKitWebView* asking, std::string_view origin) {
    return asking == web->view() && web->protocol->admits_local_files(origin);
  });
}

}  // namespace wkg

}  // namespace corvane::shell
