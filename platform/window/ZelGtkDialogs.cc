// The save panel and the alert as GTK 3 dialogs: the default runners wherever GTK can reach the X server.
// GTK runs on the main thread; once it is up, the event loop also iterates GLib's main context, so that
// GTK's own events are handled between dialogs too.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <mutex>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/window/ZelGtkDialogs.h"

namespace {

void iterateGlib() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool started() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (!g_getenv("DISPLAY")) return;
    gdk_set_allowed_backends("x11");
    ok = gtk_init_check(nullptr, nullptr);
    if (!ok) {
      ZEL_LOG("Warning: GTK cannot reach the display; save panels are cancelled and alerts only logged.");
      return;
    }
    GdkDisplay *display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display))
      ZelEventLoop_addFileDescriptorHandler(ConnectionNumber(gdk_x11_display_get_xdisplay(display)), iterateGlib);
    ZelEventLoop_addPassHandler(iterateGlib);
  });
  return ok;
}

bool hasSuffix(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool ZelGtkDialogs_isAvailable() { return started(); }

std::optional<std::string> ZelGtkDialogs_runSavePanel(const ZelSavePanelOptions &options) {
  if (!started()) {
    ZEL_LOG("Warning: no save panel can be shown here; \"%s\" is cancelled.", options.title.c_str());
    return std::nullopt;
  }
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new(options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                  GTK_RESPONSE_CANCEL, options.prompt.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string extension = options.allowedFileType.empty() ? "" : "." + options.allowedFileType;
  if (!extension.empty()) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, ("*" + extension).c_str());
    gtk_file_filter_add_pattern(filter, ("*" + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_file_chooser_set_current_name(chooser, (options.suggestedName + extension).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char *path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
      // The panel answers with the allowed type, as the user named the file without it.
      if (!extension.empty() && !hasSuffix(*chosen, extension)) *chosen += extension;
    }
  }
  gtk_widget_destroy(dialog);
  iterateGlib();
  return chosen;
}

void ZelGtkDialogs_runAlert(const std::string &message, const std::string &detail) {
  if (!started()) {
    ZEL_LOG("%s %s", message.c_str(), detail.c_str());
    return;
  }
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  iterateGlib();
}
