// Build-time tool: draws the program's picture at each given size and writes it as a PNG file, so that
// the desktop's icon theme shows the window's picture, drawn sharp at every size.
//
//   corvane_icon_png <folder> <size>...   writes <folder>/<size>.png for each size
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/icon.hpp"

namespace {

bool write_png(int size, const std::string& file) {
  std::vector<std::uint8_t> rgba = corvane::config::draw_icon(static_cast<std::uint32_t>(size));
  GdkPixbuf* picture =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
  if (!picture) {
    std::fprintf(stderr, "corvane_icon_png: cannot hold a picture of %d pixels\n", size);
    return false;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
  g_object_unref(picture);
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
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 1 || size > 1024) {
      std::fprintf(stderr, "corvane_icon_png: not a size: %s\n", argv[i]);
      return 1;
    }
    if (!write_png(static_cast<int>(size), std::string(argv[1]) + "/" + argv[i] + ".png")) return 1;
  }
  return 0;
}
