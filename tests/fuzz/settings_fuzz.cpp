// The settings file reader on arbitrary file contents: an answer is always trimmed, valid UTF-8 and
// not blank.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("corvane-settings-fuzz-" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto value = corvane::config::read_setting_file(file);
  if (value) {
    namespace text = corvane::text;
    if (!text::utf8_valid(*value) || text::is_blank(*value) || text::trim(*value) != *value) std::abort();
  }
  return 0;
}
