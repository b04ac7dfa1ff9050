/*
 * Checks ArgReader, which reads typed values by key from a command payload and words each
 * rejection with the key and the command. Each Case pairs a command name and payload text with a
 * reader built by one of the factories below. The factory calls one ArgReader accessor and,
 * through outcome, folds success and failure into a single string, so one table compares read
 * values ("= ...") and rejection texts alike. A second test checks the prefix that reject adds by
 * itself.
 */
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "support/generic_node.hpp"

namespace corvane {
namespace {

// Nested record spec with one string field, job_id, taken from the JSON key jobId. The record
// reader reads it back as the "= j" outcome.
const json::RecordSpec kPayload{"StartRenderingPayload", {{"job_id", "jobId", json::FieldType::string}}};
// Outer spec handed to ArgReader::record: a single required record field, payload, shaped by
// kPayload. Because the field is required, an empty object fails with missing field `payload`.
// With one field, the array form must hold exactly one element, so [] fails with invalid length 0.
const json::RecordSpec kStartRenderingArgs{
    "StartRenderingArgs", {{"payload", {}, json::FieldType::record, json::Presence::required, &kPayload}}};

// Renders an optional for comparison: the value through fmt, or "not given" when empty, so an
// absent key and an explicit null produce the same outcome.
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : "not given";
}

// "= value" for a value read, the rejection text otherwise.
template <class T>
std::string outcome(const Result<T>& r, std::function<std::string(const T&)> show) {
  // Folds a Result into one comparable string: "= " and the shown value on success, or the
  // rejection message alone on failure. For example, reading 4294967295 with opt_u32 gives "=
  // 4294967295".
  return r ? "= " + show(*r) : r.error().message;
}

// One table row: the command name used in messages, the payload text, which reader to run, and the
// exact string that reader must yield.
struct Case {
  std::string command;
  std::string payload;  // JSON text; "bytes" for a raw byte body
  std::function<std::string(const ArgReader&)> read;
  std::string expected;
};

// Each factory captures the key by value and returns a reader that calls one accessor. text shows
// the string unchanged, so padding such as "  /x " comes back as given.
std::function<std::string(const ArgReader&)> text(std::string key) {
  return [key](const ArgReader& a) { return outcome<std::string>(a.text(key), [](const auto& v) { return v; }); };
}
std::function<std::string(const ArgReader&)> opt_text(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<std::optional<std::string>>(a.opt_text(key), [](const auto& v) { return shown(v); });
  };
}
std::function<std::string(const ArgReader&)> opt_u32(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<std::optional<std::uint32_t>>(a.opt_u32(key), [](const auto& v) { return shown(v); });
  };
}
std::function<std::string(const ArgReader&)> opt_u64(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<std::optional<std::uint64_t>>(a.opt_u64(key), [](const auto& v) { return shown(v); });
  };
}
std::function<std::string(const ArgReader&)> opt_i32(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<std::optional<std::int32_t>>(a.opt_i32(key), [](const auto& v) { return shown(v); });
  };
}
std::function<std::string(const ArgReader&)> i64(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<std::int64_t>(a.i64(key), [](const auto& v) { return std::to_string(v); });
  };
}
std::function<std::string(const ArgReader&)> number(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<double>(a.number(key), [](const auto& v) { return fmt::format("{}", v); });
  };
}
std::function<std::string(const ArgReader&)> opt_bool(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<std::optional<bool>>(a.opt_bool(key), [](const auto& v) { return shown(v); });
  };
}
// Reads key with kStartRenderingArgs, then digs out payload.job_id. The "?" fallback appears only
// if that field is absent from a record that was accepted.
std::function<std::string(const ArgReader&)> record(std::string key) {
  return [key](const ArgReader& a) {
    return outcome<json::Record>(a.record(key, kStartRenderingArgs), [](const json::Record& r) {
      return r.record("payload")->str("job_id").value_or("?");
    });
  };
}
// Hands the raw JSON under key back whole and dumps it, so [[1,2]] comes back as the compact text
// "[[1,2]]".
std::function<std::string(const ArgReader&)> value(std::string key) {
  return [key](const ArgReader& a) { return outcome<Json>(a.value(key), [](const Json& v) { return json::dump(v); }); };
}

// Whole-number readers refuse any JSON float, even 5.0 or 1e2 (shown as 100.0), and refuse
// strings. They check the target range at both ends: 4294967295 fits u32 but 4294967296 does not,
// and -2147483648 fits i32 but 2147483648 does not. A required i64 treats null as a type error,
// not as missing. number accepts an integer and shows 1 as "1". The boolean reader accepts only
// true or false, not 1.
TEST(ArgReader, ReadsAndRejectionTexts) {
  // A bytes payload rejects every key, optional ones too. A JSON payload that is not an object
  // behaves as if it had no keys: required reads fail as missing and optional ones are not given.
  // Unknown keys such as app are ignored, and keys match exactly, so output_dir does not satisfy
  // outputDir.
  const std::vector<Case> cases = {
      // lookup: missing key, bytes payload, payload that is not an object
      {"probe_clip_edit_video_fps", R"({})", text("path"),
       "invalid args `path` for command `probe_clip_edit_video_fps`: command probe_clip_edit_video_fps missing "
       "required key path"},
      {"probe_clip_edit_video_fps", "bytes", text("path"),
       "invalid args `path` for command `probe_clip_edit_video_fps`: command probe_clip_edit_video_fps expected a "
       "value for "
       "key path but the IPC call used a bytes payload"},
      {"youtube_download", "bytes", opt_text("outputDir"),
       "invalid args `outputDir` for command `youtube_download`: command youtube_download expected a value for key "
       "outputDir but the IPC call used a bytes payload"},
      {"youtube_analyze", R"(["https://x"])", text("url"),
       "invalid args `url` for command `youtube_analyze`: command youtube_analyze missing required key url"},
      {"youtube_analyze", R"("https://x")", opt_text("url"), "= not given"},
      // text and text?
      {"youtube_analyze", R"({"url":"https://x","app":1})", text("url"), "= https://x"},
      {"youtube_analyze", R"({"url":null})", text("url"),
       "invalid args `url` for command `youtube_analyze`: invalid type: null, expected a string"},
      {"youtube_analyze", R"({"url":5})", text("url"),
       "invalid args `url` for command `youtube_analyze`: invalid type: integer `5`, expected a string"},
      {"set_flow_bridge_output_dir", R"({"output_dir":"/x"})", opt_text("outputDir"), "= not given"},
      {"set_flow_bridge_output_dir", R"({"outputDir":null})", opt_text("outputDir"), "= not given"},
      {"set_flow_bridge_output_dir", R"({"outputDir":"  /x "})", opt_text("outputDir"), "=   /x "},
      {"set_flow_bridge_output_dir", R"({"outputDir":["/x"]})", opt_text("outputDir"),
       "invalid args `outputDir` for command `set_flow_bridge_output_dir`: invalid type: sequence, expected a string"},
      // whole numbers
      {"youtube_search", R"({"maxResults":5.5})", opt_u32("maxResults"),
       "invalid args `maxResults` for command `youtube_search`: invalid type: floating point `5.5`, expected u32"},
      {"youtube_search", R"({"maxResults":5.0})", opt_u32("maxResults"),
       "invalid args `maxResults` for command `youtube_search`: invalid type: floating point `5.0`, expected u32"},
      {"youtube_search", R"({"maxResults":-1})", opt_u32("maxResults"),
       "invalid args `maxResults` for command `youtube_search`: invalid value: integer `-1`, expected u32"},
      {"youtube_search", R"({"maxResults":4294967296})", opt_u32("maxResults"),
       "invalid args `maxResults` for command `youtube_search`: invalid value: integer `4294967296`, expected u32"},
      {"youtube_search", R"({"maxResults":"5"})", opt_u32("maxResults"),
       "invalid args `maxResults` for command `youtube_search`: invalid type: string \"5\", expected u32"},
      {"youtube_search", R"({"maxResults":null})", opt_u32("maxResults"), "= not given"},
      {"youtube_search", R"({"maxResults":4294967295})", opt_u32("maxResults"), "= 4294967295"},
      {"prepare_shopping_video_for_gemini", R"({"maxBytes":18446744073709551615})", opt_u64("maxBytes"),
       "= 18446744073709551615"},
      {"prepare_shopping_video_for_gemini", R"({"maxBytes":-1})", opt_u64("maxBytes"),
       "invalid args `maxBytes` for command `prepare_shopping_video_for_gemini`: invalid value: integer `-1`, expected "
       "u64"},
      {"shopping_blur_video_subtitle_area", R"({"x":-2147483648})", opt_i32("x"), "= -2147483648"},
      {"shopping_blur_video_subtitle_area", R"({"x":2147483648})", opt_i32("x"),
       "invalid args `x` for command `shopping_blur_video_subtitle_area`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"shopping_blur_video_subtitle_area", R"({"x":1e2})", opt_i32("x"),
       "invalid args `x` for command `shopping_blur_video_subtitle_area`: invalid type: floating point `100.0`, "
       "expected i32"},
      {"render_ai_longform_subtitle_preview", R"({"fontSize":60})", i64("fontSize"), "= 60"},
      {"render_ai_longform_subtitle_preview", R"({"fontSize":60.5})", i64("fontSize"),
       "invalid args `fontSize` for command `render_ai_longform_subtitle_preview`: invalid type: floating point "
       "`60.5`, "
       "expected i64"},
      {"render_ai_longform_subtitle_preview", R"({"fontSize":9223372036854775808})", i64("fontSize"),
       "invalid args `fontSize` for command `render_ai_longform_subtitle_preview`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"render_ai_longform_subtitle_preview", R"({"fontSize":null})", i64("fontSize"),
       "invalid args `fontSize` for command `render_ai_longform_subtitle_preview`: invalid type: null, expected i64"},
      {"render_ai_longform_subtitle_preview", R"({})", i64("marginV"),
       "invalid args `marginV` for command `render_ai_longform_subtitle_preview`: command "
       "render_ai_longform_subtitle_preview missing required key marginV"},
      // number and bool?
      {"generate_shopping_tts_playback_audio", R"({"playbackRate":1})", number("playbackRate"), "= 1"},
      {"generate_shopping_tts_playback_audio", R"({"playbackRate":1.25})", number("playbackRate"), "= 1.25"},
      {"generate_shopping_tts_playback_audio", R"({"playbackRate":"1"})", number("playbackRate"),
       "invalid args `playbackRate` for command `generate_shopping_tts_playback_audio`: invalid type: string \"1\", "
       "expected f64"},
      {"social_search", R"({"download":1})", opt_bool("download"),
       "invalid args `download` for command `social_search`: invalid type: integer `1`, expected a boolean"},
      {"social_search", R"({"download":false})", opt_bool("download"), "= false"},
      // records under `args`
      {"start_rendering", R"({"payload":{"jobId":"j"}})", record("args"),
       "invalid args `args` for command `start_rendering`: command start_rendering missing required key args"},
      {"start_rendering", R"({"args":{"payload":{"jobId":"j"}}})", record("args"), "= j"},
      {"start_rendering", R"({"args":[["j"]]})", record("args"), "= j"},
      {"start_rendering", R"({"args":[]})", record("args"),
       "invalid args `args` for command `start_rendering`: invalid length 0, expected struct StartRenderingArgs with 1 "
       "element"},
      {"start_rendering", R"({"args":{}})", record("args"),
       "invalid args `args` for command `start_rendering`: missing field `payload`"},
      {"start_rendering", R"({"args":null})", record("args"),
       "invalid args `args` for command `start_rendering`: invalid type: null, expected struct StartRenderingArgs"},
      // a value handed on whole
      {"create_clip_edit_preview_video", R"({"segments":[[1,2]]})", value("segments"), "= [[1,2]]"},
      {"create_clip_edit_preview_video", R"({"path":"p"})", value("segments"),
       "invalid args `segments` for command `create_clip_edit_preview_video`: command create_clip_edit_preview_video "
       "missing required key segments"},
  };
  // Each row gets a fresh payload and reader, so no state carries from one case to the next.
  for (const auto& c : cases) {
    // Labels any failure with the row's command and payload, since many rows share a command.
    SCOPED_TRACE(c.command + " " + c.payload);
    CommandPayload payload;
    // "bytes" is a sentinel, not JSON: it marks a raw byte body and leaves value unset.
    if (c.payload == "bytes") {
      payload.bytes = true;
    } else {
      // Any other text is parsed as JSON and converted with generic_node into the form
      // CommandPayload stores.
      payload.value = test_support::generic_node(Json::parse(c.payload));
    }
    // The command name given here appears in the rejection prefix and, for missing keys or bytes
    // payloads, in the inner message as well.
    const ArgReader reader(c.command, payload);
    EXPECT_EQ(c.read(reader), c.expected);
  }
}

// reject needs no payload content: it only prefixes the key and the command to the inner text, key
// first.
TEST(ArgReader, RejectPutsKeyBeforeCommand) {
  CommandPayload payload;
  const ArgReader reader("youtube_search", payload);
  EXPECT_EQ(reader.reject("keyword", "inner").message, "invalid args `keyword` for command `youtube_search`: inner");
}

}  // namespace
}  // namespace corvane
