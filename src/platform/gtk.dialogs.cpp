// Dialogs on GTK: a GtkFileChooserNative per request, created and shown on the event-loop thread
// without a parent, and answered through its "response" signal. The caller's blocking-pool thread waits
// on a promise, so no nested main loop ever runs and any number of dialogs can be open at once.
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "core/runtime.hpp"
#include "platform/dialogs.hpp"

namespace corvane::platform {
namespace {

using Answer = Result<std::optional<std::filesystem::path>>;
using AnswerPromise = std::shared_ptr<std::promise<Answer>>;

// GTK patterns are case-sensitive; "*.[mM][pP]4" lets CLIP.MP4 through as other platforms do.
std::string case_insensitive_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

GtkFileChooserAction action_for(DialogKind kind) {
  switch (kind) {
    case DialogKind::folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::save_file:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::open_file:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& promise = *static_cast<AnswerPromise*>(data);
  // Nothing may unwind into the toolkit: a failure here becomes the waiting caller's failure.
  try {
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
        if (char* path = g_file_get_path(file)) {
          chosen = std::filesystem::path(path);
          g_free(path);
        }
        g_object_unref(file);
      }
    }
    promise->set_value(std::move(chosen));
  } catch (...) {
    try {
      promise->set_exception(std::current_exception());
    } catch (...) {
    }
  }
  // Drops the reference taken at creation; the signal emission keeps the dialog alive until it returns.
  g_object_unref(dialog);
}

void forget_promise(gpointer data, GClosure*) { delete static_cast<AnswerPromise*>(data); }

// Event-loop thread.
void open_dialog(const DialogRequest& request, const AnswerPromise& promise) {
  if (gdk_display_get_default() == nullptr) {
    promise->set_value(fail("no display to show the dialog on"));
    return;
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), nullptr, action_for(request.kind), nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);

  for (std::size_t i = 0; i < request.filters.size(); ++i) {
    const DialogFilter& wanted = request.filters[i];
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions) {
      gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
    if (i == 0) gtk_file_chooser_set_filter(chooser, filter);
  }

  // Without a folder GTK opens on "Recent", where a folder chooser cannot accept anything; the home
  // folder is the neutral place to start.
  std::string folder = request.start_folder ? request.start_folder->native() : std::string(g_get_home_dir());
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());

  if (request.kind == DialogKind::save_file) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.default_name) gtk_file_chooser_set_current_name(chooser, request.default_name->c_str());
  }

  g_signal_connect_data(native, "response", G_CALLBACK(on_response), new AnswerPromise(promise), forget_promise,
                        GConnectFlags{});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class GtkDialogs final : public Dialogs {
 public:
  Answer show(const DialogRequest& request) override {
    // Waiting here would stop the very loop that has to show the dialog.
    if (runtime::on_main_thread()) return fail("a dialog cannot be awaited on the event-loop thread");
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    runtime::post_to_main([promise, request] { open_dialog(request, promise); });
    try {
      return future.get();
    } catch (const std::future_error&) {
      // The dialog went away without a response, or the loop dropped the task at shutdown.
      return fail("the dialog ended without an answer");
    }
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_native_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace corvane::platform
