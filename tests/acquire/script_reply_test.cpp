/*
 * Tests two reply helpers. check_script_reply passes a parsed reply through only when its success
 * member is the JSON value true; otherwise it fails with the error string as given, or with
 * "Unknown error". extract_error_message trims the text and, while the text is an object whose
 * error or message member is a string, opens that member, up to five levels deep.
 */
#include "acquire/script_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::acquire {
namespace {

TEST(ScriptReply, OnlyTheValueTrueIsSuccess) {
  struct Case {
    const char* reply;
    const char* expected;  // the reply written out, or the failure text
    bool ok;
  };
  // A success that is a string, a number or null fails. A non-string error gives Unknown error,
  // while a string error is kept untrimmed, even when it is empty.
  const std::vector<Case> cases = {
      {R"({"success":true,"items":[1],"error":"ignored"})", R"({"error":"ignored","items":[1],"success":true})", true},
      {R"({"success":"true"})", "Unknown error", false},
      {R"({"success":1,"error":7})", "Unknown error", false},
      {R"({"success":null,"error":{"message":"m"}})", "Unknown error", false},
      {R"({"error":"  quota exceeded \n"})", "  quota exceeded \n", false},
      {R"({"success":false,"error":""})", "", false},
      {R"([{"success":true}])", "Unknown error", false},
      {R"("error")", "Unknown error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto checked = check_script_reply(*json::parse_node(c.reply));
    ASSERT_EQ(checked.has_value(), c.ok);
    EXPECT_EQ(c.ok ? checked->dump() : checked.error().message, c.expected);
  }
}

TEST(ScriptReply, ExtractErrorMessageOpensNestedReplies) {
  // Six objects deep: five are opened and the sixth is answered as it stands.
  std::string six = R"({"error":"innermost"})";
  // Each pass wraps the text so far as the error string of a new object.
  for (int i = 0; i < 5; ++i) six = json::dump(Json{{"error", six}});

  struct Case {
    std::string text;
    std::string expected;
  };
  // An error that is not a string falls back to a string message, and an object with neither is
  // answered as it stands.
  const std::vector<Case> cases = {
      {"  plain failure \t", "plain failure"},
      {" {not json ", "{not json"},
      {R"({"error":{"code":3},"message":"  from message  "})", "from message"},
      {R"({"error":"{\"message\":\" second layer \"}"})", "second layer"},
      {six, R"({"error":"innermost"})"},
      {R"({"error":"   "})", ""},
      {R"({"error":7})", R"({"error":7})"},
      {"{}", "{}"},
      {R"({"Error":"case matters"})", R"({"Error":"case matters"})"},
      {R"([{"error":"x"}])", R"([{"error":"x"}])"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_error_message(c.text), c.expected);
  }
}

}  // namespace
}  // namespace corvane::acquire
