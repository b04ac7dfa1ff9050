// Build-time tool: writes the picture the program embeds as its window icon as PNG files of the given
// sizes, so that the desktop's icon theme shows the same picture as the window.
//
//   corvane_icon_png <folder> <size>...   writes <folder>/<size>.png for each size
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/icon.hpp"

namespace {

bool write_png(GdkPixbuf* source, int size, const std::string& file) {
  // Smaller sizes are averaged down; larger ones are interpolated from the 32-pixel picture.
  GdkPixbuf* scaled = size == gdk_pixbuf_get_width(source)
                          ? GDK_PIXBUF(g_object_ref(source))
                          : gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
  if (!scaled) {
    std::fprintf(stderr, "corvane_icon_png: cannot scale the icon to %d pixels\n", size);
    return false;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr);
  g_object_unref(scaled);
  if (!saved) {
    std::fprintf(stderr, "corvane_icon_png: cannot write %s: %s\n", file.c_str(), error->message);
    g_error_free(error);
  }
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corvane_icon_png <folder> <size>...\n");
    return 2;
  }
  using corvane::config::DEFAULT_WINDOW_ICON_RGBA;
  using corvane::config::ICON_SIZE;
  GdkPixbuf* source = gdk_pixbuf_new_from_data(DEFAULT_WINDOW_ICON_RGBA.data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE,
                                               ICON_SIZE, ICON_SIZE * 4, nullptr, nullptr);
  bool ok = source != nullptr;
  for (int i = 2; ok && i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 1 || size > 1024) {
      std::fprintf(stderr, "corvane_icon_png: not a size: %s\n", argv[i]);
      ok = false;
      break;
    }
    ok = write_png(source, static_cast<int>(size), std::string(argv[1]) + "/" + argv[i] + ".png");
  }
  if (source) g_object_unref(source);
  return ok ? 0 : 1;
}
