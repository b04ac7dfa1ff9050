// The raw-text record reader on arbitrary bytes: no crash, no hang, every failure carries its position
// suffix, and a read text written again is the generic value it stands for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/record.hpp"

namespace {
using corvane::json::FieldSpec;
using corvane::json::FieldType;
using corvane::json::Presence;
using corvane::json::RecordSpec;

const RecordSpec kInner{"Inner", {{"start", {}, FieldType::f64}, {"end", {}, FieldType::f64}}};
const RecordSpec kOuter{"Outer",
                        {{"job_id", "jobId", FieldType::string},
                         {"scene_id", "sceneId", FieldType::i64},
                         {"title", {}, FieldType::string, Presence::optional},
                         {"urls", {}, FieldType::string_seq, Presence::defaulted},
                         {"count", {}, FieldType::u32, Presence::optional},
                         {"flag", {}, FieldType::boolean, Presence::optional},
                         {"parts", {}, FieldType::record_seq, Presence::optional, &kInner}}};
bool has_floating(const corvane::Json& value) {
  if (value.is_number_float()) return true;
  for (const auto& item : value) {
    if ((item.is_structured() || item.is_number_float()) && has_floating(item)) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = corvane::json::read_record_text(kOuter, text);
  if (!record && record.error().message.find(" at line ") == std::string::npos) std::abort();
  auto node = corvane::json::parse_node(text);
  if (node) {
    // Floating point numbers may be written with other digits than the general library picks (the
    // shortest ones), never as another value; everything else is its text exactly.
    const std::string written = node->dump();
    const corvane::Json generic = corvane::json::to_json(*node);
    const auto back = corvane::json::parse(written);
    if (!back || *back != generic) std::abort();
    if (!has_floating(generic) && written != corvane::json::dump(generic)) std::abort();
  }
  return 0;
}
