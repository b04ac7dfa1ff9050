/*
 * Checks the readers that turn a request body into bridge records, the JSON forms records are
 * written back as, and small optional-string helpers. Records are read from an object, with
 * camelCase or snake_case keys, or from a positional array. The reader tests pin whole error
 * messages, including line and column, so any change in the parser's wording or position tracking
 * fails here. Task output lists its keys alphabetically, while the config keeps the order port,
 * token, outputDir.
 */
#include "bridge/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::bridge {
namespace {

// Every case must be refused, and the message is compared in full. In the duplicate case the
// second `job_id` is reported at column 25, the end of its value "j". A missing field points at
// the closing brace, column 2 for "{}".
TEST(BridgeRecords, CreateTaskReader) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted
  };
  // In the array form, a two-value array fails on length and reports the full count of 7 fields.
  // An eight-value array fails earlier, at its sixth value, which must be the reference URL
  // sequence.
  const std::vector<Case> cases{
      {"both key forms of one field", R"({"jobId":"j","job_id":"j","sceneId":1,"prompt":"p"})",
       "duplicate field `job_id` at line 1 column 25"},
      {"missing all three reports job_id", "{}", "missing field `job_id` at line 1 column 2"},
      {"missing scene before prompt", R"({"prompt":"p","jobId":"j"})", "missing field `scene_id` at line 1 column 26"},
      {"scene given as 3.0", R"({"jobId":"j","sceneId":3.0,"prompt":"p"})",
       "invalid type: floating point `3.0`, expected i64 at line 1 column 26"},
      {"scene given as text", R"({"jobId":"j","sceneId":"3","prompt":"p"})",
       "invalid type: string \"3\", expected i64 at line 1 column 26"},
      {"aspectRatio null is refused", R"({"jobId":"j","sceneId":1,"prompt":"p","aspectRatio":null})",
       "invalid type: null, expected a string at line 1 column 56"},
      {"a second object after the first", "{\"jobId\":\"j\",\"sceneId\":1,\"prompt\":\"p\"}\n{}",
       "trailing characters at line 2 column 1"},
      {"array form missing the scene", R"(["j",null])",
       "invalid length 2, expected struct CreateFlowBridgeTask with 7 elements at line 1 column 10"},
      {"array form with eight values", R"(["j",null,1,"p","","[]",0,0])",
       "invalid type: string \"[]\", expected a sequence at line 1 column 23"},
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_create_flow_bridge_task(c.body);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.error);
  }
}

// Keys may come in any order, and unknown keys holding nested values are skipped. A trailing
// newline is accepted, and strings are kept untrimmed. Fields that are not given take defaults. A
// null projectTitle becomes nullopt, unlike the null aspectRatio refused above.
TEST(BridgeRecords, CreateTaskReaderValues) {
  auto read = read_create_flow_bridge_task(
      "{\"sceneId\":-5,\"unknown\":[1,{\"x\":null}],\"projectTitle\":null,\"jobId\":\" j \",\"prompt\":\"p\"}\n");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->job_id, " j ");
  EXPECT_EQ(read->scene_id, -5);
  EXPECT_EQ(read->project_title, std::nullopt);
  EXPECT_EQ(read->aspect_ratio, "");
  EXPECT_TRUE(read->reference_image_urls.empty());
  EXPECT_EQ(read->priority, 0);

  // The positional form in field order: job id, project title, scene id, prompt, aspect ratio,
  // reference URLs, priority.
  auto array = read_create_flow_bridge_task(R"(["j","t",2,"p","1:1",["u"],7])");
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->project_title, "t");
  EXPECT_EQ(array->reference_image_urls, json::StringList{"u"});
  EXPECT_EQ(array->priority, 7);

  // The clear record has one field, so an empty array is refused by length, while an object with
  // snake_case job_id is read.
  auto clear = read_clear_pending_flow_bridge_tasks(R"([])");
  ASSERT_FALSE(clear.has_value());
  EXPECT_EQ(clear.error().message,
            "invalid length 0, expected struct ClearPendingFlowBridgeTasks with 1 element at line 1 column 2");
  EXPECT_EQ(read_clear_pending_flow_bridge_tasks(R"({"job_id":"a"})")->job_id, "a");
}

// Serialization writes every task field, with unset optionals as null and created_at as an exact
// 13-digit integer.
TEST(BridgeRecords, JsonForms) {
  FlowBridgeTask task;
  task.id = "flow_1_2";
  task.job_id = "job";
  task.scene_id = 2;
  task.prompt = "p";
  task.aspect_ratio = "16:9";
  task.status = "pending";
  task.created_at = 1700000000123;
  task.reference_image_urls = {"http://127.0.0.1:17873/reference-files/a.png"};
  task.reference_image_paths = {"/out/a.png"};
  EXPECT_EQ(json::dump(flow_task_to_json(task)),
            R"({"aspect_ratio":"16:9","claimed_at":null,"created_at":1700000000123,"error":null,"id":"flow_1_2",)"
            R"("job_id":"job","priority":0,"project_title":null,"prompt":"p","reference_image_paths":["/out/a.png"],)"
            R"("reference_image_urls":["http://127.0.0.1:17873/reference-files/a.png"],"result_data_url":null,)"
            R"("result_url":null,"scene_id":2,"status":"pending"})");

  // A missing output folder is written as outputDir null rather than left out.
  EXPECT_EQ(json::dump(flow_config_to_json(FlowBridgeConfig{17873, "tok", std::nullopt})),
            R"({"port":17873,"token":"tok","outputDir":null})");
  EXPECT_EQ(json::dump(flow_config_to_json(FlowBridgeConfig{17873, "tok", "C:\\x"})),
            R"({"port":17873,"token":"tok","outputDir":"C:\\x"})");
}

// read_json_value_body falls back to an empty object for an empty body or trailing text, but it
// accepts surrounding whitespace and CRLF.
TEST(BridgeRecords, OptionalHelpers) {
  EXPECT_EQ(read_json_value_body(""), Json::object());
  EXPECT_EQ(read_json_value_body("{\"a\":1} x"), Json::object());
  EXPECT_EQ(read_json_value_body(" [1] \r\n"), Json::array({1}));
  // Trimming removes no-break and ideographic spaces as well as ASCII spaces, but keeps inner
  // spaces.
  EXPECT_EQ(trim_optional(std::string("\u00a0 a b\u3000")), "a b");
  EXPECT_EQ(non_empty_optional(trim_optional(std::string(" "))), std::nullopt);
  EXPECT_EQ(optional_utf8_str(std::nullopt), std::nullopt);
  // A path whose bytes are not valid UTF-8 gives nullopt instead of a lossy string.
  EXPECT_EQ(optional_utf8_str(std::filesystem::path("\xff.png")), std::nullopt);
  EXPECT_EQ(to_owned_optional(std::string_view("x")), "x");
}

}  // namespace
}  // namespace corvane::bridge
