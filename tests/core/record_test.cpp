/*
 * Tests the record reader, which checks a parsed JSON value against a RecordSpec of named, typed
 * fields. It yields either a record whose fields stand in spec order or an error worded as the
 * cases show. read_record takes a generic Node from parse_generic, whose keys come sorted and
 * carry no positions. read_record_text reads raw text in document order and adds line and column
 * to every error. The Node parser is also checked for order, duplicates, number kinds, depth and
 * number forms; its dump must equal the general Json library's text, and NodeWriter must give the
 * same text in pieces.
 */
#include "core/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace corvane::json {
namespace {

// A text read as a page payload is: its generic view.
Node generic(std::string_view text) {
  // EXPECT rather than ASSERT lets a case go on after a parse failure; it then reads a null Node,
  // which fails the record's own type check.
  auto node = parse_generic(std::string(text));
  EXPECT_TRUE(node) << text;
  return node ? *node : Node();
}

// Record shapes as the command and bridge readers declare them.
const RecordSpec kClipEditKeptSegment{"ClipEditKeptSegment",
                                      {{"start", {}, FieldType::f64},
                                       {"end", {}, FieldType::f64},
                                       {"start_frame", {}, FieldType::i64, Presence::optional},
                                       {"end_frame", {}, FieldType::i64, Presence::optional},
                                       {"fps", {}, FieldType::f64, Presence::optional}}};
// Entries give name, alias, type, presence and a nested spec. job_id is the only required field,
// so a one-element array such as ["only-id"] reads.
const RecordSpec kPayload{"StartRenderingPayload",
                          {{"job_id", "jobId", FieldType::string},
                           {"output_dir", "outputDir", FieldType::string, Presence::optional},
                           {"is_shortform", "isShortform", FieldType::boolean, Presence::optional},
                           {"clip_edit_kept_segments", "clipEditKeptSegments", FieldType::record_seq,
                            Presence::optional, &kClipEditKeptSegment},
                           {"render_fps", "renderFps", FieldType::f64, Presence::optional},
                           {"subtitle_font_size", "subtitleFontSize", FieldType::i64, Presence::optional}}};
// The single payload field is itself a record, so [["j"]] reads the payload in array form inside
// the arguments' array form.
const RecordSpec kStartRenderingArgs{"StartRenderingArgs",
                                     {{"payload", {}, FieldType::record, Presence::required, &kPayload}}};
// Seven fields, three required. project_title is optional at index 1, so ["j"] passes it and fails
// at the required scene_id at index 2, reporting length 2.
const RecordSpec kCreateTask{
    "CreateFlowBridgeTask",
    {{"job_id", "jobId", FieldType::string},
     {"project_title", "projectTitle", FieldType::string, Presence::optional},
     {"scene_id", "sceneId", FieldType::i64},
     {"prompt", {}, FieldType::string},
     {"aspect_ratio", "aspectRatio", FieldType::string, Presence::defaulted},
     {"reference_image_urls", "referenceImageUrls", FieldType::string_seq, Presence::defaulted},
     {"priority", {}, FieldType::i64, Presence::defaulted}}};
// Both fields are required and there is no exact_array flag, so [1] fails at index 1 and [1,2,3]
// fails for its third element.
const RecordSpec kClipSegment{"ClipSegment", {{"start", {}, FieldType::f64}, {"end", {}, FieldType::f64}}};
// exact_array requires both elements even though max_results is optional: ["u"] fails while
// ["u",null] reads. u32 bounds the value from 0 to 4294967295.
const RecordSpec kChannelArgs{"YoutubeChannelArgs",
                              {{"channel_url", "channelUrl", FieldType::string},
                               {"max_results", "maxResults", FieldType::u32, Presence::optional}},
                              /*exact_array=*/true};
// These specs have no aliases, so the snake_case keys in one case are unknown and ignored, and the
// error is missing sceneId.
const RecordSpec kImageItem{"SceneImageDownloadItem",
                            {{"sceneId", {}, FieldType::i32}, {"url", {}, FieldType::string}}};
const RecordSpec kAudioItem{
    "SceneAudioDownloadItem",
    {{"sceneId", {}, FieldType::i32}, {"fileIndex", {}, FieldType::i32}, {"url", {}, FieldType::string}}};
const RecordSpec kImagesArgs{"SaveSceneImagesArgs",
                             {{"baseDir", {}, FieldType::string},
                              {"projectFolder", {}, FieldType::string},
                              {"images", {}, FieldType::record_seq, Presence::required, &kImageItem}}};
const RecordSpec kAudiosArgs{"SaveSceneAudiosArgs",
                             {{"baseDir", {}, FieldType::string},
                              {"projectFolder", {}, FieldType::string},
                              {"audios", {}, FieldType::record_seq, Presence::required, &kAudioItem}}};
// message is optional, so a two-element array reads and {"value":42,"message":null} leaves message
// absent.
const RecordSpec kProgressEvent{"ProgressEvent",
                                {{"type", {}, FieldType::string},
                                 {"value", {}, FieldType::f64},
                                 {"message", {}, FieldType::string, Presence::optional}}};

// For generic cases error is an exact message; for raw-text cases it is a regular expression.
// Empty means the text must read.
struct Case {
  const RecordSpec* spec;
  std::string json;
  std::string error;  // empty: reads
};

// Generic values (command arguments): keys are visited in sorted order, there are no positions.
TEST(RecordReader, GenericValueTexts) {
  // Generic keys are met in sorted order, so that order decides which fault is reported. With
  // baseDir null and images [5], baseDir comes first and its null is named. With audios [5] and
  // baseDir null, audios sorts first and its element is named. Missing fields are reported in spec
  // order. An alias and a name both present count as a duplicate under the name. null counts as
  // absence only for optional fields, not defaulted ones. Whole floats such as 3e0 are refused for
  // integer fields.
  const std::vector<Case> cases = {
      // missing, duplicate, unknown keys
      {&kCreateTask, R"({})", "missing field `job_id`"},
      {&kCreateTask, R"({"prompt":"p"})", "missing field `job_id`"},
      {&kCreateTask, R"({"job_id":"j"})", "missing field `scene_id`"},
      {&kCreateTask, R"({"jobId":"j","job_id":"j","sceneId":1,"prompt":"p"})", "duplicate field `job_id`"},
      {&kCreateTask, R"({"jobId":"j","sceneId":-5,"prompt":"p","other":{"x":[1,{}]}})", ""},
      {&kChannelArgs, R"({"channelUrl":"u","channel_url":null})", "duplicate field `channel_url`"},
      // integers
      {&kCreateTask, R"({"jobId":"j","sceneId":3.0,"prompt":"p"})", "invalid type: floating point `3.0`, expected i64"},
      {&kCreateTask, R"({"jobId":"j","sceneId":3e0,"prompt":"p"})", "invalid type: floating point `3.0`, expected i64"},
      {&kCreateTask, R"({"jobId":"j","sceneId":"3","prompt":"p"})", "invalid type: string \"3\", expected i64"},
      {&kCreateTask, R"({"jobId":"j","sceneId":9223372036854775808,"prompt":"p"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {&kCreateTask, R"({"jobId":"j","sceneId":-9223372036854775808,"prompt":"p"})", ""},
      {&kChannelArgs, R"({"channel_url":"u","maxResults":-1})", "invalid value: integer `-1`, expected u32"},
      {&kChannelArgs, R"({"channel_url":"u","maxResults":5.5})", "invalid type: floating point `5.5`, expected u32"},
      {&kChannelArgs, R"({"channel_url":"u","maxResults":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {&kChannelArgs, R"({"channel_url":"u","maxResults":4294967295})", ""},
      {&kImageItem, R"({"sceneId":2147483648,"url":""})", "invalid value: integer `2147483648`, expected i32"},
      {&kImageItem, R"({"sceneId":-2147483648,"url":""})", ""},
      // null: absent only where the field is optional
      {&kCreateTask, R"({"jobId":"j","sceneId":1,"prompt":"p","projectTitle":null})", ""},
      {&kCreateTask, R"({"jobId":"j","sceneId":1,"prompt":"p","aspectRatio":null})",
       "invalid type: null, expected a string"},
      {&kCreateTask, R"({"jobId":null,"sceneId":1,"prompt":"p"})", "invalid type: null, expected a string"},
      {&kImagesArgs, R"({"baseDir":null,"images":[5]})", "invalid type: null, expected a string"},
      // found and expected wordings
      {&kCreateTask, R"({"jobId":"j","sceneId":1,"prompt":true})", "invalid type: boolean `true`, expected a string"},
      {&kCreateTask, R"({"jobId":"j","sceneId":1,"prompt":"p","referenceImageUrls":{}})",
       "invalid type: map, expected a sequence"},
      {&kCreateTask, R"({"jobId":"j","sceneId":1,"prompt":"p","referenceImageUrls":[1]})",
       "invalid type: integer `1`, expected a string"},
      {&kCreateTask, R"({"jobId":"j","sceneId":[],"prompt":"p"})", "invalid type: sequence, expected i64"},
      {&kPayload, R"({"jobId":"j","isShortform":"true"})", "invalid type: string \"true\", expected a boolean"},
      {&kPayload, R"({"jobId":"j","subtitleFontSize":48.5})", "invalid type: floating point `48.5`, expected i64"},
      {&kPayload, R"({"jobId":"j","subtitleFontSize":48.0})", "invalid type: floating point `48.0`, expected i64"},
      {&kPayload, R"({"jobId":"j","renderFps":"30"})", "invalid type: string \"30\", expected f64"},
      {&kPayload, R"({"jobId":"j","job_id":1})", "duplicate field `job_id`"},  // before its value is read
      {&kPayload, R"({"jobId":"j","outputDir":"say \"hi\"\n","output_dir":1})", "duplicate field `output_dir`"},
      {&kPayload, R"({"jobId":"j","renderFps":30,"is_shortform":null})", ""},
      // records and nesting
      {&kCreateTask, R"(5)", "invalid type: integer `5`, expected struct CreateFlowBridgeTask"},
      {&kStartRenderingArgs, R"({})", "missing field `payload`"},
      {&kStartRenderingArgs, R"({"payload":{}})", "missing field `job_id`"},
      {&kStartRenderingArgs, R"({"payload":null})", "invalid type: null, expected struct StartRenderingPayload"},
      {&kStartRenderingArgs, R"({"payload":{"jobId":"j","clipEditKeptSegments":[{"start":1}]}})",
       "missing field `end`"},
      {&kStartRenderingArgs, R"({"payload":{"jobId":"j","clipEditKeptSegments":{}}})",
       "invalid type: map, expected a sequence"},
      {&kAudiosArgs, R"({"audios":[5],"baseDir":null})",
       "invalid type: integer `5`, expected struct SceneAudioDownloadItem"},
      {&kAudiosArgs, R"({"audios":[{"sceneId":1,"url":"u"}],"baseDir":"b","projectFolder":"p"})",
       "missing field `fileIndex`"},
      {&kImagesArgs, R"({"base_dir":"b","project_folder":"p","images":[{"scene_id":1}]})", "missing field `sceneId`"},
      {&kImagesArgs, R"({"images":"x"})", "invalid type: string \"x\", expected a sequence"},
      // array form
      {&kStartRenderingArgs, R"([])", "invalid length 0, expected struct StartRenderingArgs with 1 element"},
      {&kStartRenderingArgs, R"([["j"]])", ""},
      {&kCreateTask, R"([])", "invalid length 0, expected struct CreateFlowBridgeTask with 7 elements"},
      {&kCreateTask, R"(["j"])", "invalid length 2, expected struct CreateFlowBridgeTask with 7 elements"},
      {&kCreateTask, R"(["j",null,3,"p"])", ""},
      {&kCreateTask, R"(["j",null,3,"p","16:9",[],0,"x"])", "invalid length 8, expected fewer elements in array"},
      {&kChannelArgs, R"(["u"])", "invalid length 1, expected struct YoutubeChannelArgs with 2 elements"},
      {&kChannelArgs, R"(["u",null])", ""},
      {&kClipSegment, R"([1])", "invalid length 1, expected struct ClipSegment with 2 elements"},
      {&kClipSegment, R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      {&kClipSegment, R"(["1",2,3])", "invalid type: string \"1\", expected f64"},
      {&kClipSegment, R"({"end":2})", "missing field `start`"},
      {&kClipSegment, R"({"start":1,"stop":2})", "missing field `end`"},
      {&kClipSegment, R"(null)", "invalid type: null, expected struct ClipSegment"},
      {&kImagesArgs, R"(["b","p",[],4])", "invalid length 4, expected fewer elements in array"},
      {&kProgressEvent, R"(["progress"])", "invalid length 1, expected struct ProgressEvent with 3 elements"},
      {&kProgressEvent, R"(["progress",1])", ""},
  };
  // Each case reads the generic view and compares the whole message exactly, with no position
  // suffix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = read_record(*c.spec, generic(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Checks what a successful read holds: typed accessors by field name, absence for null optionals
// and unknown keys, declaration order, and the array form filling fields by index.
TEST(RecordReader, ValuesAfterReading) {
  const auto args = read_record(kStartRenderingArgs, generic(R"({"payload":{
      "jobId":"j1","renderFps":30,"isShortform":null,"outputDir":"/tmp/o","subtitleFontSize":-2,
      "clipEditKeptSegments":[{"start":1,"end":2.5,"startFrame":30},[4,5,6,null,29.97]],"unknown":1}})"));
  ASSERT_TRUE(args.has_value()) << args.error().message;
  const auto payload = args->record("payload");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->str("job_id"), "j1");
  EXPECT_EQ(payload->str("output_dir"), "/tmp/o");
  // renderFps arrived as the integer 30, so integers are accepted for an f64 field.
  EXPECT_EQ(payload->f64("render_fps"), 30.0);
  // An optional field sent as null is not stored, so has() is false and boolean() gives nullopt.
  EXPECT_FALSE(payload->has("is_shortform"));
  EXPECT_EQ(payload->boolean("is_shortform"), std::nullopt);
  EXPECT_EQ(payload->i64("subtitle_font_size"), -2);
  const auto ranges = payload->records("clip_edit_kept_segments");
  ASSERT_TRUE(ranges.has_value());
  ASSERT_EQ(ranges->size(), 2u);
  EXPECT_EQ((*ranges)[0].f64("end"), 2.5);
  EXPECT_FALSE((*ranges)[0].has("start_frame"));  // camelCase is not a key of this record
  // The array [4,5,6,null,29.97] fills start, end, start_frame, end_frame and fps by index; the
  // null leaves end_frame absent.
  EXPECT_EQ((*ranges)[1].i64("start_frame"), 6);
  EXPECT_FALSE((*ranges)[1].has("end_frame"));
  EXPECT_EQ((*ranges)[1].f64("fps"), 29.97);
  // Fields stand in declaration order whatever order the keys came in.
  std::vector<std::string> names;
  // fields holds name and node pairs in spec order. is_shortform is missing because its null left
  // it absent, and the unknown key left no entry.
  for (const auto& [name, node] : payload->fields) names.push_back(name);
  const std::vector<std::string> expected = {"job_id", "output_dir", "clip_edit_kept_segments", "render_fps",
                                             "subtitle_font_size"};
  EXPECT_EQ(names, expected);

  const auto short_form = read_record(kPayload, generic(R"(["only-id"])"));
  ASSERT_TRUE(short_form.has_value());
  EXPECT_EQ(short_form->str("job_id"), "only-id");
  // Absent optionals add no entry, so the one-element array form stores a single field.
  EXPECT_EQ(short_form->fields.size(), 1u);

  const auto task = read_record(
      kCreateTask, generic(R"({"jobId":"j","sceneId":3,"prompt":"p","referenceImageUrls":["a","b"],"priority":18})"));
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->strings("reference_image_urls"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(task->i64("priority"), 18);
  // An absent defaulted field has no entry; the reader stores no default value.
  EXPECT_FALSE(task->has("aspect_ratio"));
  // u64 reads the nonnegative 3 stored under an i64 field.
  EXPECT_EQ(task->u64("scene_id"), 3u);

  // `any` takes every value; null is its value where the field is required, absence where optional.
  const RecordSpec any_spec{"Reply",
                            {{"value", {}, FieldType::any}, {"extra", {}, FieldType::any, Presence::optional}}};
  // For a required any field, null is kept as a null node, yet has() is false. For an optional any
  // field, null means absent and node() returns nullptr.
  const auto reply = read_record(any_spec, generic(R"({"value":null,"extra":null})"));
  ASSERT_TRUE(reply.has_value());
  ASSERT_NE(reply->node("value"), nullptr);
  EXPECT_EQ(reply->node("value")->kind(), Node::Kind::null);
  EXPECT_FALSE(reply->has("value"));
  EXPECT_EQ(reply->node("extra"), nullptr);
  // any accepts every value but stays required, so leaving the key out fails.
  EXPECT_EQ(read_record(any_spec, generic(R"({"extra":[1]})")).error().message, "missing field `value`");
}

// Raw text (bridge bodies, renderer lines): document order, duplicates of one key, positions, depth and
// what may follow the value.
TEST(RecordReader, RawTextTexts) {
  // Appended to each error pattern: raw-text errors must end with a line and column.
  const std::string pos = R"( at line \d+ column \d+)";
  // Trailing whitespace may be space, tab, CR or LF only; a form feed or U+00A0 counts as trailing
  // characters. A key and its alias in one object clash. 18446744073709551616 is too large for an
  // unsigned 64-bit integer, so it reads as a float and is named in float form. A fault inside the
  // value is reported before any trailing text.
  const std::vector<Case> cases = {
      {&kCreateTask, R"({"job_id":"j","scene_id":1,"prompt":"p"})", ""},
      {&kCreateTask, "{\"job_id\":\"j\",\"scene_id\":1,\"prompt\":\"p\"}\n", ""},
      {&kCreateTask, "\r\n\t {\"job_id\":\"j\",\"scene_id\":1,\"prompt\":\"p\"} \t\r\n", ""},
      {&kCreateTask, R"({"job_id":"j","scene_id":1,"prompt":"p"}{})", "trailing characters" + pos},
      {&kCreateTask, R"({"job_id":"j","scene_id":1,"prompt":"p"} x)", "trailing characters" + pos},
      {&kCreateTask, "{\"job_id\":\"j\",\"scene_id\":1,\"prompt\":\"p\"}\f", "trailing characters" + pos},
      {&kCreateTask, "{\"job_id\":\"j\",\"scene_id\":1,\"prompt\":\"p\"}\u00A0", "trailing characters" + pos},
      // document order: `prompt` is met before `job_id`
      {&kCreateTask, R"({"prompt":5,"job_id":1})", "invalid type: integer `5`, expected a string" + pos},
      {&kCreateTask, R"({"job_id":"a","job_id":"a","scene_id":1,"prompt":"p"})", "duplicate field `job_id`" + pos},
      {&kCreateTask, R"({"job_id":"a","jobId":"a","scene_id":1,"prompt":"p"})", "duplicate field `job_id`" + pos},
      {&kCreateTask, R"({"prompt":"p"})", "missing field `job_id`" + pos},
      {&kCreateTask, R"({"job_id":"j","sceneId":3.0,"prompt":"p"})",
       "invalid type: floating point `3.0`, expected i64" + pos},
      {&kCreateTask, R"({"job_id":"j","sceneId":18446744073709551616,"prompt":"p"})",
       "invalid type: floating point `18446744073709551616.0`, expected i64" + pos},
      {&kCreateTask, R"(["j"])", "invalid length 2, expected struct CreateFlowBridgeTask with 7 elements" + pos},
      {&kCreateTask, R"("j")", "invalid type: string \"j\", expected struct CreateFlowBridgeTask" + pos},
      // a fault inside the value is named before text that follows it
      {&kCreateTask, R"({"job_id":7} trailing)", "invalid type: integer `7`, expected a string" + pos},
      // syntax faults carry positions too
      {&kCreateTask, R"({"job_id":"j",)", "EOF while parsing an object" + pos},
      {&kCreateTask, R"({"job_id":"j",})", "trailing comma" + pos},
      {&kCreateTask, "", "EOF while parsing a value" + pos},
      {&kCreateTask, R"({"job_id":01})", "invalid number" + pos},
      {&kCreateTask, "{\"job_id\":\"a\xFF\"}", "invalid unicode code point" + pos},
      {&kCreateTask, "{\"job_id\":\"a\nb\"}",
       R"(control character \(\\u0000-\\u001F\) found while parsing a string)" + pos},
      {&kProgressEvent, R"({"type":"progress","value":42.5,"message":"m","extra":[1]})", ""},
      {&kProgressEvent, R"({"type":"progress","value":42,"message":null})", ""},
      {&kProgressEvent, R"(["status",100])", ""},
      {&kProgressEvent, R"({"type":"progress","value":"42"})", "invalid type: string \"42\", expected f64" + pos},
      {&kProgressEvent, R"({"type":"progress","type":"status","value":1})", "duplicate field `type`" + pos},
  };
  // regex_match must cover the whole message, so the position suffix must end it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = read_record_text(*c.spec, c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(std::regex_match(r.error().message, std::regex(c.error))) << r.error().message;
    }
  }
}

TEST(RecordReader, PositionsCountLinesAndColumns) {
  const auto r = read_record_text(kCreateTask, "{\n  \"job_id\": \"j\",\n  \"scene_id\": 1.5\n}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid type: floating point `1.5`, expected i64 at line 3 column 17");
  const auto t = read_record_text(kCreateTask, "{\"job_id\":\"j\",\"scene_id\":1,\"prompt\":\"p\"}\n\n  x");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message, "trailing characters at line 3 column 3");
}

TEST(RecordReader, DepthLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 128 nested arrays are allowed. At 129 the error points at the 129th opening bracket, column
  // 129.
  EXPECT_TRUE(parse_node(nested(128)).has_value());
  const auto deep = parse_node(nested(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 129");
  // The limit also holds under a key that names no field.
  const std::string body = R"({"job_id":"j","scene_id":1,"prompt":"p","x":)" + nested(128) + "}";
  const auto r = read_record_text(kCreateTask, body);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(std::regex_match(r.error().message, std::regex(R"(recursion limit exceeded at line 1 column \d+)")));
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_FALSE(parse_node(nested(1'000'000)).has_value());
}

TEST(NodeParser, KeepsOrderDuplicatesAndNumberKinds) {
  // parse_node keeps every member in document order, duplicates included. It keeps -1 negative,
  // 18446744073709551615 an integer, 18446744073709551616 a float and -0 an integer.
  const auto n = parse_node(
      R"({"b":-1,"a":18446744073709551615,"b":18446744073709551616,"c":1.5e3,"d":"\u00e9\ud83c\udfac","e":-0})");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  const std::vector<Member> members(n->members().begin(), n->members().end());
  ASSERT_EQ(members.size(), 6u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_TRUE(members[0].second.negative());
  EXPECT_EQ(members[0].second.integer(), -1);
  EXPECT_EQ(members[1].second.kind(), Node::Kind::integer);
  EXPECT_EQ(members[1].second.uinteger(), 18446744073709551615ull);
  EXPECT_EQ(members[2].first, "b");
  // The second b exceeds the unsigned 64-bit range, so it is stored as floating.
  EXPECT_EQ(members[2].second.kind(), Node::Kind::floating);
  EXPECT_EQ(members[3].second.floating(), 1500.0);
  EXPECT_EQ(members[4].second.string(), "é\xF0\x9F\x8E\xAC");
  EXPECT_EQ(members[5].second.kind(), Node::Kind::integer);
  // Back to a generic value: sorted keys, the last duplicate wins.
  EXPECT_EQ(dump(to_json(*n)), R"({"a":18446744073709551615,"b":1.8446744073709552e+19,"c":1500.0,"d":"é🎬","e":0})");
  for (const std::string bad : {"[1,]", "{\"a\" 1}", "[\"\\ud800\"]", "[\"\\x\"]", "tru", "-", "1.", "1e", "[01]",
                                "1e400", "{1:2}", "nul", "\"abc"}) {
    SCOPED_TRACE(bad);
    const auto r = parse_node(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::regex_search(r.error().message, std::regex(R"( at line 1 column \d+$)"))) << r.error().message;
  }
  // An exponent too small for a double underflows to 0.0 instead of failing.
  EXPECT_EQ(parse_node("1e-400")->floating(), 0.0);
}

// A read text written again is what the generic value it stands for would write: keys in byte order
// (escaped keys by what they decode to), the last of repeated keys, numbers and strings in its forms.
TEST(NodeParser, DumpIsTheGenericValuesText) {
  // The texts cover escaped and raw keys that decode alike, repeated keys, number edge cases,
  // every string escape, deep nesting and whitespace around tokens.
  const std::vector<std::string> texts = {
      R"({"b":1,"a":{"z":[],"y":{}},"b":2,"\u00e9":3,"é":4,"\"q":5,"\u0001":6,"":7,"A":8})",
      R"([1e15,-0,-0.0,1E-400,-1e-400,0.1,1.5e300,18446744073709551616,-9223372036854775809,123456789012345678])",
      R"(["\/\b\f\n\r\t\u0000\u001f\u007f\u00e9\ud83c\udfac","plain é 🎬","a\\b\"c"])",
      R"({"k":{"k":{"k":[true,false,null,"",{"k":1,"k":[2]}]}}})",
      " \t\r\n[ 1 , { \"x\" : 2 } ]\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto node = parse_node(text);
    ASSERT_TRUE(node.has_value()) << node.error().message;
    // node->dump() must equal both the generic conversion's text and the general library's own
    // parse and dump of the same input.
    EXPECT_EQ(node->dump(), dump(to_json(*node)));
    EXPECT_EQ(node->dump(), dump(Json::parse(text)));
  }
  // The same text written a piece at a time, however small the pieces, and with a string longer than any.
  std::vector<std::string> written = texts;
  // Strings of 5000 and 3000 bytes are longer than the largest piece, so a writer must split
  // inside a string.
  written.push_back(R"({"s":")" + std::string(5000, 'x') + R"(\n\u00e9é","t":[")" + std::string(3000, 'y') + R"("]})");
  for (const std::string& text : written) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto node = parse_node(text);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      // Each write call appends more text and returns true until the whole text is out. The bound
      // on calls stops a writer that never finishes, and a further call after the end must return
      // false.
      NodeWriter writer(*node);
      std::string out;
      std::size_t calls = 0;
      while (writer.write(out, piece)) ASSERT_LT(++calls, text.size() + 2);
      EXPECT_EQ(out, node->dump()) << "pieces of " << piece;
      EXPECT_FALSE(writer.write(out, piece));
    }
  }
  NodeWriter none{Node()};
  std::string null_text;
  // Even with a piece of 1, a null node writes all of "null" in a call that already returns false.
  EXPECT_FALSE(none.write(null_text, 1));
  EXPECT_EQ(null_text, "null");

  // find() sees what the generic value keeps: the last of repeated keys.
  const auto object = parse_node(R"({"a":1,"b":2,"a":"last"})");
  // find sees the last of repeated keys, as the generic value does. A missing key, or any key on
  // an array, gives nothing.
  EXPECT_EQ(object->find("a")->string(), "last");
  EXPECT_FALSE(object->find("c").has_value());
  EXPECT_FALSE(parse_node("[1]")->find("a").has_value());
}

// Numbers reach the page in the forms the general library writes: whole doubles with ".0", plain
// notation for decimal exponents from -4 to 14 and "e+XX" / "e-XX" beyond, integers of 64 bits as they are.
TEST(NodeParser, NumbersAreWrittenInTheGenericForms) {
  // -0 is an integer and is written as 0, while -0.0 keeps its sign. 1e14 is written plainly and
  // 1e15 with an exponent. 0.0001 is plain and 0.00001 becomes 1e-05, with at least two exponent
  // digits. Integers outside the 64-bit ranges become floats.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"3.0", "3.0"},
      {"3", "3"},
      {"0.1", "0.1"},
      {"-1.5", "-1.5"},
      {"1e100", "1e+100"},
      {"-0.0", "-0.0"},
      {"-0", "0"},
      {"0e5", "0.0"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1e14", "100000000000000.0"},
      {"1e15", "1e+15"},
      {"123456789012345.6", "123456789012345.6"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"2.5E-7", "2.5e-07"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"123456789012345678", "123456789012345678"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
  };
  for (const auto& [text, written] : forms) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_node("[" + text + "]")->dump(), "[" + written + "]");
    EXPECT_EQ(dump(Json::parse("[" + text + "]")), "[" + written + "]");
  }

  // Any double: the text reads back as the same double, and it is the general library's text wherever
  // both pick the same digits (its digit search misses the shortest ones for about one double in 700).
  const auto digits = [](std::string_view text) {
    // Keeps only the significant digits before any exponent: "0.000120e+5" gives "000120", then
    // "120", then "12".
    std::string out;
    for (char c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9') out += c;
    }
    out.erase(0, std::min(out.find_first_not_of('0'), out.size()));
    while (!out.empty() && out.back() == '0') out.pop_back();
    return out;
  };
  // A fixed seed makes every run test the same doubles.
  std::mt19937_64 random(20240611);
  int same_digits = 0;
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns cover the whole double range, subnormals included. Infinities and NaN
    // are skipped because JSON cannot hold them.
    const std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string generic = dump(Json(value));
    const auto node = parse_node(generic);
    ASSERT_TRUE(node.has_value()) << generic;
    const std::string ours = node->dump();
    SCOPED_TRACE(generic + " written as " + ours);
    const double back = std::strtod(ours.c_str(), nullptr);
    // Comparing bytes rather than values tells -0.0 from 0.0.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0);
    // Only when both writers pick the same digits must the texts match exactly; otherwise the
    // round trip alone is required.
    if (digits(ours) == digits(generic)) {
      ++same_digits;
      ASSERT_EQ(ours, generic);
    }
  }
  // The threshold leaves room for skipped non-finite patterns and the doubles whose digits differ.
  EXPECT_GT(same_digits, 199000);
}

// describe_found must give the same text for a library Json and a parsed Node. A whole float such
// as 1e20 is shown in plain digits with ".0", unlike dump's exponent form.
TEST(RecordReader, FoundDescriptions) {
  struct Found {
    std::string json;
    std::string text;
  };
  const std::vector<Found> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"5.5", "floating point `5.5`"},
      {"5.0", "floating point `5.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(describe_found(Json::parse(c.json)), c.text);
    EXPECT_EQ(describe_found(*parse_node(c.json)), c.text);
  }
}

}  // namespace
}  // namespace corvane::json
