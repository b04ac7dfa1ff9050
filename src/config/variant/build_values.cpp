/*
 * Builds one BuildConfig from compile-time macros the first time build_config() is called, and
 * every later call returns a reference to that same function-local static.
 */
#include "build_values.hpp"

#include "config/build_config.hpp"

namespace corvane::config {

const BuildConfig& build_config() {
  static const BuildConfig values{
      .web_origin = CORVANE_CFG_WEB_ORIGIN,
      .web_origin_2 = CORVANE_CFG_WEB_ORIGIN_2,
      .dev_build = CORVANE_CFG_DEV_BUILD != 0,
      .load_dev_url = CORVANE_CFG_LOAD_DEV_URL != 0,
      .shell_file_drops = CORVANE_CFG_SHELL_FILE_DROPS != 0,
      .extension_zip_url = CORVANE_CFG_EXTENSION_ZIP_URL,
      .media_host_keyword = CORVANE_CFG_MEDIA_HOST_KEYWORD,
      .hosting_keyword = CORVANE_CFG_HOSTING_KEYWORD,
      .flow_image_host = CORVANE_CFG_FLOW_IMAGE_HOST,
  };
  return values;
}

}  // namespace corvane::config
