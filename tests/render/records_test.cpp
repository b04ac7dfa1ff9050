// Reading the render request and turning it into the renderer's settings and arguments.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "render/jobs.hpp"
#include "render/records.hpp"

namespace corvane::render {
namespace {

// Read as a page payload is: the generic view of the text.
Result<StartRenderingArgs> read(std::string_view args_json) {
  // If the text fails to parse, the expectation records it and an empty node is read instead, so
  // the reader still produces its own error rather than the test dereferencing an empty result.
  auto value = json::parse_generic(std::string(args_json));
  EXPECT_TRUE(value) << args_json;
  return json::read<StartRenderingArgs>(value ? *value : json::Node());
}

// Each case pins the reader's exact message. The camelCase and snake_case spellings of one field
// count as a duplicate in either order. Whole-valued floats such as 48.0 are refused for integer
// fields. One past the i64 maximum is out of range. A quoted "true" is not taken as a boolean. A
// segment needs both start and end.
TEST(StartRenderingArgsTest, ReadingFailuresGiveTheReaderTexts) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The array form of the payload takes positional elements: an empty array is refused against the
  // 25 expected, and 26 are one too many.
  const Case cases[] = {
      {R"({})", "missing field `payload`"},
      {R"({"payload":{}})", "missing field `job_id`"},
      {R"({"payload":{"jobId":"a","job_id":"b"}})", "duplicate field `job_id`"},
      {R"({"payload":{"job_id":"b","jobId":"a"}})", "duplicate field `job_id`"},
      {R"({"payload":{"jobId":"j","subtitleFontSize":48.5}})", "invalid type: floating point `48.5`, expected i64"},
      {R"({"payload":{"jobId":"j","subtitleMarginV":48.0}})", "invalid type: floating point `48.0`, expected i64"},
      {R"({"payload":{"jobId":"j","subtitle_font_size":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"payload":{"jobId":"j","isShortform":"true"}})", "invalid type: string \"true\", expected a boolean"},
      {R"({"payload":[]})", "invalid length 0, expected struct StartRenderingPayload with 25 elements"},
      {R"({"payload":["j",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]})",
       "invalid length 26, expected fewer elements in array"},
      {R"({"payload":"j"})", "invalid type: string \"j\", expected struct StartRenderingPayload"},
      {R"({"payload":{"jobId":"j","clipEditKeptSegments":[{"start":1}]}})", "missing field `end`"},
      {R"({"payload":{"jobId":"j","clipEditKeptSegments":{}}})", "invalid type: map, expected a sequence"},
  };
  // ASSERT_FALSE returns from the whole test, so a case that reads successfully stops the loop
  // before its message and any later cases are checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = read(c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
}

// One camelCase object, one snake_case object and one positional array, each read into the same
// payload fields.
TEST(StartRenderingArgsTest, BothKeyFormsAndTheArrayFormRead) {
  // At read time a whitespace-only outputDir is kept verbatim, an integer 30 is accepted for the
  // floating render_fps, null for isShortform leaves it false, unknown keys of any shape are
  // skipped, and a camelCase startFrame inside a segment is not picked up.
  auto camel = read(R"({"payload":{"jobId":"j1","outputDir":"  ","renderFps":30,"isShortform":null,
      "subtitleFontSize":48,"unknownKey":{"x":[1]},
      "clipEditKeptSegments":[{"start":1,"end":2.5,"startFrame":30}]}})");
  ASSERT_TRUE(camel) << camel.error().message;
  const auto& p = camel->payload;
  EXPECT_EQ(p.job_id, "j1");
  EXPECT_EQ(p.output_dir, "  ");
  EXPECT_EQ(p.render_fps, 30.0);
  EXPECT_FALSE(p.is_shortform);
  EXPECT_EQ(p.subtitle_font_size, 48);
  ASSERT_TRUE(p.clip_edit_kept_segments);
  ASSERT_EQ(p.clip_edit_kept_segments->size(), 1u);
  EXPECT_FALSE(p.clip_edit_kept_segments->front().start_frame);
  // Written back, a segment carries all five keys in this order, with null for those never set and
  // start widened from 1 to 1.0.
  EXPECT_EQ(json::dump(kept_segments_json(*p.clip_edit_kept_segments)),
            R"([{"end":2.5,"end_frame":null,"fps":null,"start":1.0,"start_frame":null}])");

  // Snake_case keys read the same fields; render_device keeps its surrounding spaces until the
  // settings are built.
  auto snake = read(R"({"payload":{"job_id":"j2","is_longform_clip_edit":true,"render_device":" GPU "}})");
  ASSERT_TRUE(snake) << snake.error().message;
  EXPECT_EQ(snake->payload.job_id, "j2");
  EXPECT_EQ(snake->payload.is_longform_clip_edit, true);
  EXPECT_EQ(snake->payload.render_device, " GPU ");

  auto array = read(R"({"payload":["j3"]})");
  // A segment given as a two-element array reads positionally as start and end, so [1,2] yields
  // end 2.0.
  auto short_segment = read(R"({"payload":{"jobId":"j","clipEditKeptSegments":[[1,2]]}})");
  ASSERT_TRUE(short_segment) << short_segment.error().message;
  EXPECT_EQ(short_segment->payload.clip_edit_kept_segments->front().end, 2.0);
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->payload.job_id, "j3");
  // Positions the array does not reach leave their optional fields empty.
  EXPECT_FALSE(array->payload.output_dir);
}

// Wraps a bare payload as the "payload" member. On a read failure it records the message and
// returns a default payload, so the calling test carries on rather than crashing.
StartRenderingPayload payload_of(std::string_view payload_json) {
  auto args = read(std::string(R"({"payload":)") + std::string(payload_json) + "}");
  EXPECT_TRUE(args) << payload_json << ": " << (args ? "" : args.error().message);
  return args ? args->payload : StartRenderingPayload{};
}

// Defaults appear in every settings text: ken_burns_zoom 1.05, scene_files mode, cpu device, black
// letterbox on, and all flags false. Trim and auto edit stay false outside the vertical pipelines.
// The long-form clip edit forces zoom 1.0, one-pass mode and trim. The device is trimmed and
// lower-cased, and an unrecognised value such as "cuda" becomes cpu. Clip keys appear only for
// clip-edit jobs, with the path trimmed and left out when blank.
TEST(RenderInvocationTest, SettingsObjectForRepresentativeRequests) {
  struct Case {
    const char* payload;
    const char* settings;
  };
  const Case cases[] =
      {
          {R"({"jobId":"j1"})",
           R"({"auto_edit":false,"is_ai_infl_shortform":false,"is_clip_edit_shortform":false,"is_instatoon":false,"is_longform_clip_edit":false,"is_shopping_overseas_shorts_mix":false,"job_id":"j1","ken_burns_zoom":1.05,"phase3_render_mode":"scene_files","render_device":"cpu","trim_scene_gaps":false,"use_black_letterbox":true})"},
          // Not vertical: trim and auto edit stay false; subtitle keys are kept (trimmed, blanks dropped).
          {R"({"jobId":"j2","trimSceneGaps":true,"autoEdit":true,"subtitleFontPreset":"  bold ","subtitleBoxStyle":"  ","subtitleFontSize":-4,"renderFps":240,"useBlackLetterbox":false,"outputDir":"/o"})",
           R"({"auto_edit":false,"is_ai_infl_shortform":false,"is_clip_edit_shortform":false,"is_instatoon":false,"is_longform_clip_edit":false,"is_shopping_overseas_shorts_mix":false,"job_id":"j2","ken_burns_zoom":1.05,"phase3_render_mode":"scene_files","render_device":"cpu","render_fps":240.0,"subtitle_font_preset":"bold","subtitle_font_size":-4,"trim_scene_gaps":false,"use_black_letterbox":false})"},
          // Plain instatoon: no subtitle keys even when sent.
          {R"({"jobId":"j3","isInstatoon":true,"subtitleFontSize":40,"renderFps":241,"autoEdit":true})",
           R"({"auto_edit":true,"is_ai_infl_shortform":false,"is_clip_edit_shortform":false,"is_instatoon":true,"is_longform_clip_edit":false,"is_shopping_overseas_shorts_mix":false,"job_id":"j3","ken_burns_zoom":1.05,"phase3_render_mode":"scene_files","render_device":"cpu","trim_scene_gaps":false,"use_black_letterbox":true})"},
          // Instatoon with the shopping mix keeps the subtitle keys.
          {R"({"jobId":"j4","isInstatoon":true,"isShoppingOverseasShortsMix":true,"subtitleMarginV":80,"renderFps":0.5})",
           R"({"auto_edit":false,"is_ai_infl_shortform":false,"is_clip_edit_shortform":false,"is_instatoon":true,"is_longform_clip_edit":false,"is_shopping_overseas_shorts_mix":true,"job_id":"j4","ken_burns_zoom":1.05,"phase3_render_mode":"scene_files","render_device":"cpu","subtitle_margin_v":80,"trim_scene_gaps":false,"use_black_letterbox":true})"},
          // Long-form clip edit: zoom 1.0, one-pass mode whatever was sent, trim on, the clip keys.
          {R"({"jobId":"j5","isLongformClipEdit":true,"phase3RenderMode":"scene_files","clipEditLocalVideoPath":" /v.mp4 ","clipEditKeptSegments":[{"start":0,"end":1.5,"start_frame":0,"end_frame":45,"fps":30}],"renderDevice":" GpU "})", R"({"auto_edit":false,"clip_edit_kept_segments":[{"end":1.5,"end_frame":45,"fps":30.0,"start":0.0,"start_frame":0}],"clip_edit_local_video_path":"/v.mp4","is_ai_infl_shortform":false,"is_clip_edit_shortform":false,"is_instatoon":false,"is_longform_clip_edit":true,"is_shopping_overseas_shorts_mix":false,"job_id":"j5","ken_burns_zoom":1.0,"phase3_render_mode":"timeline_onepass","render_device":"gpu","trim_scene_gaps":true,"use_black_letterbox":true})"},
          // Short clip edit: a blank path is left out, an empty list stays.
          {R"({"jobId":"j6","isClipEditShortform":true,"clipEditLocalVideoPath":"   ","clipEditKeptSegments":[],"kenBurnsZoom":2})",
           R"({"auto_edit":false,"clip_edit_kept_segments":[],"is_ai_infl_shortform":false,"is_clip_edit_shortform":true,"is_instatoon":false,"is_longform_clip_edit":false,"is_shopping_overseas_shorts_mix":false,"job_id":"j6","ken_burns_zoom":2.0,"phase3_render_mode":"scene_files","render_device":"cpu","trim_scene_gaps":true,"use_black_letterbox":true})"},
          // Not a clip-edit job: the clip keys stay out; a mixed-case one-pass mode is honoured.
          {R"({"jobId":"j7","isShortform":true,"trimSceneGaps":true,"clipEditLocalVideoPath":"/v.mp4","clipEditKeptSegments":[],"phase3RenderMode":" Timeline_OnePass ","renderDevice":"cuda"})",
           R"({"auto_edit":false,"is_ai_infl_shortform":false,"is_clip_edit_shortform":false,"is_instatoon":false,"is_longform_clip_edit":false,"is_shopping_overseas_shorts_mix":false,"job_id":"j7","ken_burns_zoom":1.05,"phase3_render_mode":"timeline_onepass","render_device":"cpu","trim_scene_gaps":true,"use_black_letterbox":true})"},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Settings come from a plan of the payload and the test API base URL; the same base URL
    // reappears among the arguments checked below.
    auto invocation = build_render_invocation(plan_render(payload_of(c.payload), "https://api.test"));
    // Compared as exact text, so key order and number forms (1.05, 240.0, 2.0, 1.0) are part of
    // what is checked.
    EXPECT_EQ(invocation.settings_json, c.settings);
    // The settings argument is the base64 of exactly that text.
    auto it = std::find(invocation.args.begin(), invocation.args.end(), base64::encode(invocation.settings_json));
    EXPECT_NE(it, invocation.args.end());
  }
}

// Apart from the settings, the arguments are an optional mode flag, the job id untrimmed, an empty
// string, and the API base URL. The output directory follows only when it is non-empty; whitespace
// still counts. At most one flag is given, by this precedence: ai-infl over long-form clip edit,
// over clip-edit short form, over the shopping mix, over instatoon, over short form.
TEST(RenderInvocationTest, ArgumentsAndFlagPrecedence) {
  struct Case {
    const char* payload;
    std::vector<std::string> args_without_settings;  // the settings argument is checked above
  };
  const Case cases[] = {
      {R"({"jobId":"j"})", {"j", "", "https://api.test"}},
      {R"({"jobId":"j","outputDir":""})", {"j", "", "https://api.test"}},
      {R"({"jobId":" j ","outputDir":"  "})", {" j ", "", "https://api.test", "  "}},
      {R"({"jobId":"j","isShortform":true})", {"--shortform", "j", "", "https://api.test"}},
      {R"({"jobId":"j","isShortform":true,"isInstatoon":true})", {"--instatoon", "j", "", "https://api.test"}},
      {R"({"jobId":"j","isInstatoon":true,"isShoppingOverseasShortsMix":true})",
       {"--shopping-overseas-shorts-mix", "j", "", "https://api.test"}},
      {R"({"jobId":"j","isShoppingOverseasShortsMix":true,"isClipEditShortform":true})",
       {"--clip-edit-shortform", "j", "", "https://api.test"}},
      {R"({"jobId":"j","isClipEditShortform":true,"isLongformClipEdit":true})",
       {"--clip-edit-longform", "j", "", "https://api.test"}},
      {R"({"jobId":"j","isLongformClipEdit":true,"isAiInflShortform":true,"isShortform":true,"outputDir":"/o"})",
       {"--ai-infl-shortform", "j", "", "https://api.test", "/o"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto invocation = build_render_invocation(plan_render(payload_of(c.payload), "https://api.test"));
    // A copy, so the settings element can be erased and the rest compared as a whole.
    std::vector<std::string> args = invocation.args;
    auto settings = std::find(args.begin(), args.end(), base64::encode(invocation.settings_json));
    ASSERT_NE(settings, args.end());
    // The settings argument comes right after the flag, or first without one.
    EXPECT_EQ(settings - args.begin(), c.args_without_settings.front().starts_with("--") ? 1 : 0);
    // Erasing the settings leaves the other arguments in their original order for the exact
    // comparison.
    args.erase(settings);
    EXPECT_EQ(args, c.args_without_settings);
  }
}

// The lines come in a fixed order whatever the order of the JSON keys. The API base, then the zoom
// (1.0 prints as "1"), then the pipeline label, trim, auto edit and render mode. After those, the
// subtitle settings in their own order, with strings quoted and trimmed. Last come the output
// directory, quoted with its spaces, and the sidecar summary.
TEST(RenderInvocationTest, LogLinesInWritingOrder) {
  auto long_form = plan_render(
      payload_of(R"({"jobId":"j","isLongformClipEdit":true,"isInstatoon":true,"autoEdit":true,"outputDir":"  ",
          "subtitleEmphasisTextColor":"#fff","subtitleMarginV":90,"subtitleBoxStyle":"box","subtitleFontSize":50,
          "subtitleFontPreset":"p","subtitleEmphasisFontSize":60,"subtitleBoxBackgroundColor":"#000",
          "subtitleBoxTextColor":" #111 "})"),
      "https://api.test");
  EXPECT_EQ(long_form.log_lines, (std::vector<std::string>{
                                     "[Native] 📡 API Base URL: https://api.test",
                                     "[Native] 🔍 Ken Burns zoom: 1",
                                     "[Native] 📱 Shortform pipeline: 9:16 (1080x1920) [인스타툰]",
                                     "[Native] ✂️ Shortform trim_scene_gaps: 구간 삭제 모드",
                                     "[Native] 🎬 Shortform auto_edit: 알아서 편집 (1.2줌/줌아웃+패닝 반복)",
                                     "[Native] 🧪 phase3_render_mode: timeline_onepass",
                                     R"([Native] 🔤 subtitle_font_preset: "p")",
                                     "[Native] subtitle_font_size: 50",
                                     "[Native] subtitle_emphasis_font_size: 60",
                                     R"([Native] subtitle_box_style: "box")",
                                     "[Native] 📐 subtitle_margin_v: 90",
                                     R"([Native] 🎨 subtitle_box_background_color: "#000")",
                                     R"([Native] 🎨 subtitle_box_text_color: "#111")",
                                     R"([Native] 🎨 subtitle_emphasis_text_color: "#fff")",
                                     R"([Native] 💾 Output Directory: "  ")",
                                     "[Native] 🚀 Production mode: Using sidecar (media_bridge, shortform=false, "
                                     "instatoon=true, ai_infl=false, clip_edit=false, longform_clip_edit=true)",
                                 }));

  // A job outside the vertical pipelines logs no trim line even with trimSceneGaps set. The blank
  // font preset is dropped, and the default mode writes no mode line.
  auto plain =
      plan_render(payload_of(R"({"jobId":"j","trimSceneGaps":true,"subtitleFontPreset":"  "})"), "https://api.test");
  EXPECT_EQ(plain.log_lines, (std::vector<std::string>{
                                 "[Native] 📡 API Base URL: https://api.test",
                                 "[Native] 🔍 Ken Burns zoom: 1.05",
                                 "[Native] 🚀 Production mode: Using sidecar (media_bridge, shortform=false, "
                                 "instatoon=false, ai_infl=false, clip_edit=false, longform_clip_edit=false)",
                             }));

  // With both the clip-edit short form and AI infl set, the pipeline line carries the AI infl
  // label.
  auto clip = plan_render(payload_of(R"({"jobId":"j","isClipEditShortform":true,"isAiInflShortform":true})"),
                          "https://api.test");
  // Guards the index below, so a short log fails cleanly instead of reading past the end.
  ASSERT_GE(clip.log_lines.size(), 3u);
  EXPECT_EQ(clip.log_lines[2], "[Native] 📱 Shortform pipeline: 9:16 (1080x1920) [AI 인플]");
}

}  // namespace
}  // namespace corvane::render
