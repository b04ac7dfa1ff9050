// The data-URL reader and the result-image decoder on arbitrary text: no crash, the pieces put back
// together give the text, and a decoded image is never empty and has a plain extension.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/images.hpp"
#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = corvane::url::parse_data_url(text);
  if (parsed) {
    if (std::string(parsed->header) + "," + std::string(parsed->payload) != text) std::abort();
    (void)corvane::url::data_url_bytes(*parsed);
  } else if (text.find(',') != std::string_view::npos) {
    std::abort();
  }
  auto image = corvane::bridge::decode_image_data_url(text);
  if (image) {
    if (image->bytes.empty() || image->extension.empty()) std::abort();
    for (char c : image->extension) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-')) std::abort();
    }
  }
  return 0;
}
