/*
 * Checks the JSON writer and the single-value parser. An OrderedJson record keeps insertion order
 * while a generic Json object sorts its keys by byte. Floats keep a fraction, and invalid UTF-8
 * becomes a replacement character. parse yields a value only for exactly one complete value.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(JsonWrite, Rules) {
  struct Case {
    std::string name;
    std::string written;
    std::string expected;
  };
  OrderedJson record;  // a record keeps its declaration order
  record["port"] = 17873;
  record["token"] = "flow-x";
  record["outputDir"] = nullptr;
  // "Zeta" sorts first because capital letters come before lowercase ones in byte order.
  const Json generic = {{"status", "pending"}, {"aspect_ratio", "16:9"}, {"Zeta", 1}, {"id", "t"}};
  const std::vector<Case> cases = {
      {"record in declaration order", json::dump(record), R"({"port":17873,"token":"flow-x","outputDir":null})"},
      {"generic object in byte order", json::dump(generic),
       R"({"Zeta":1,"aspect_ratio":"16:9","id":"t","status":"pending"})"},
      {"floats keep a fraction", json::dump(Json::array({3.0, 2.5, 240.0, 1.05, 0.0, 1e300})),
       "[3.0,2.5,240.0,1.05,0.0,1e+300]"},
      {"integers stay integers", json::dump(Json::array({-1, 0, 18446744073709551615ull})),
       "[-1,0,18446744073709551615]"},
      {"UTF-8 kept raw", json::dump(Json("렌더링 ✅ \xF0\x9F\x8E\xAC")), "\"렌더링 ✅ \xF0\x9F\x8E\xAC\""},
      {"control characters escaped", json::dump(Json(std::string("\b\f\n\r\t\x01\"\\/", 9))),
       R"("\b\f\n\r\t\u0001\"\\/")"},
      {"invalid UTF-8 replaced",
       json::dump(Json(std::string("a\xFF"
                                   "b"))),
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"invalid UTF-8 in a record", json::dump(OrderedJson{{"k", std::string("\xC3")}}), "{\"k\":\"\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

TEST(JsonParse, OneValueOrNothing) {
  EXPECT_EQ(json::parse(R"( {"b":1,"a":[true,null]} )"), Json::parse(R"({"a":[true,null],"b":1})"));
  // The number kind follows the text: "5.0" stays a float while "5" reads as unsigned.
  EXPECT_EQ(json::parse("5.0")->type(), Json::value_t::number_float);
  EXPECT_EQ(json::parse("5")->type(), Json::value_t::number_unsigned);
  // Empty text, an unclosed object, two values, trailing text, a trailing comma, a bad byte in a
  // string, a partial literal and bytes before the object each give no value.
  for (const std::string bad : {"", "{", "1 2", "{\"a\":1}x", "[1,]", "\"\xFF\"", "nul", "\xEF\xBB\xBF{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(json::parse(bad).has_value());
  }
}

}  // namespace
}  // namespace corvane
