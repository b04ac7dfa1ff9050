// Records declared by their member tables: the reader's field table, the filling of the struct and its
// writing in declaration order all come from the one table.
#include "core/fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::json {
namespace {

// The table lists id before weight, so an array such as [4,0.5] fills them by position; weight is
// optional, so a missing key reads as empty and is written as null.
struct Item {
  std::int32_t id = 0;
  std::optional<double> weight;
  static constexpr std::string_view record_name = "Item";
  static constexpr auto fields = std::tuple{field("id", &Item::id), field("weight", &Item::weight)};
};

// The input gives the name under orderName, yet it is written as name. count is 64-bit unsigned,
// so its largest value reads and writes unchanged.
struct Order {
  std::string name;
  std::optional<std::string> note;
  std::string kind = "plain";
  std::vector<std::string> tags;
  std::uint64_t count = 0;
  bool urgent = false;
  std::vector<Item> items;
  std::optional<Item> main;
  Json extra;
  static constexpr std::string_view record_name = "Order";
  // The order of this tuple is the order of the written keys, whatever order the input used.
  static constexpr auto fields = std::tuple{
      field("name", "orderName", &Order::name),
      field("note", &Order::note),
      defaulted("kind", {}, &Order::kind),
      defaulted("tags", {}, &Order::tags),
      field("count", &Order::count),
      field("urgent", &Order::urgent),
      field("items", &Order::items),
      field("main", &Order::main),
      field("extra", &Order::extra),
  };
};

// exact_array makes the array form need every element even though b is optional: ["x"] fails and
// ["x",null] reads.
struct Pair {
  std::string a;
  std::optional<std::string> b;
  static constexpr std::string_view record_name = "Pair";
  static constexpr bool exact_array = true;
  static constexpr auto fields = std::tuple{field("a", &Pair::a), field("b", &Pair::b)};
};

TEST(Fields, ReadFillsTheStructAndWritingKeepsTheTableOrder) {
  auto order =
      read_text<Order>(R"({"extra":[1,{"z":1,"a":2}],"urgent":true,"orderName":"o","count":18446744073709551615,)"
                       R"("items":[{"id":-3},[4,0.5]],"main":null,"tags":["x"]})");
  ASSERT_TRUE(order) << order.error().message;
  EXPECT_EQ(order->name, "o");
  EXPECT_EQ(order->note, std::nullopt);
  EXPECT_EQ(order->kind, "plain");  // a defaulted field that is missing keeps its initial value
  EXPECT_EQ(order->count, 18446744073709551615u);
  ASSERT_EQ(order->items.size(), 2u);
  EXPECT_EQ(order->items[1].weight, 0.5);
  // Writing follows the table and gives null for each empty optional. Keys inside the generic
  // extra value are sorted, so z,a comes out as a,z.
  const std::string expected =
      R"({"name":"o","note":null,"kind":"plain","tags":["x"],"count":18446744073709551615,"urgent":true,)"
      R"("items":[{"id":-3,"weight":null},{"id":4,"weight":0.5}],"main":null,"extra":[1,{"a":2,"z":1}]})";
  EXPECT_EQ(dump(to_ordered_json(*order)), expected);
  std::string written;
  // append_json writes straight into a string and must give the same bytes as building an ordered
  // Json and dumping it.
  append_json(written, *order);
  EXPECT_EQ(written, expected);

  // The direct writer escapes exactly as dump() does.
  order->name = "q\"\\\n\x01/한\xff";
  order->note = "plain";
  order->items = {Item{1, 3.0}, Item{2, 1e-7}};
  written.clear();
  append_json(written, *order);
  EXPECT_EQ(written, dump(to_ordered_json(*order)));
}

TEST(Fields, TheTableGivesTheReaderItsRules) {
  struct Case {
    std::string text;
    std::string error;
  };
  // null is refused for a defaulted field, 2147483648 is one past the i32 maximum, and extra has
  // no default, so leaving it out fails. The eight-element array stops at the required ninth.
  const std::vector<Case> cases{
      {R"({"orderName":"o","count":1,"urgent":true,"items":[],"extra":null,"kind":null})",
       "invalid type: null, expected a string at line 1 column 76"},
      {R"({"name":"o","count":1,"urgent":true,"items":[{"id":2147483648}],"extra":0})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 61"},
      {R"({"name":"o","count":1,"urgent":true,"items":[]})", "missing field `extra` at line 1 column 47"},
      {R"(["o",null,"k",[],1,true,[],null])",
       "invalid length 8, expected struct Order with 9 elements at line 1 column 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto order = read_text<Order>(c.text);
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error().message, c.error);
  }
  EXPECT_EQ(read_text<Pair>(R"(["x"])").error().message,
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  EXPECT_EQ(read_text<Pair>(R"(["x",null])")->a, "x");
}

}  // namespace
}  // namespace corvane::json
