// Values fixed when the program is built (CMake cache variables). Each program variant links its own
// definition of build_config(); library code only ever reads them through this record.
#pragma once

#include <string_view>

namespace corvane::config {

struct BuildConfig {
  std::string_view web_origin;    // frontend location without trailing "/", e.g. "https://app.corvane.example"
  std::string_view web_origin_2;  // second web origin
  bool dev_build = false;         // loads the development URL and admits the loopback origins
  bool load_dev_url = false;      // as dev_build, except in the window-test build, which admits
                                  // the loopback origins but loads its own test server
  bool shell_file_drops = true;   // off only in a window-test build of the engine's own drop handling
  std::string_view extension_zip_url;
  std::string_view media_host_keyword;  // render error classification
  std::string_view hosting_keyword;     // render error classification
  std::string_view flow_image_host;     // accepted Flow result host
};

// Any thread.
const BuildConfig& build_config();

}  // namespace corvane::config
