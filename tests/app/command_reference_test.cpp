// The shapes the command reference (docs/commands.md, docs/corvane.d.ts) is written from describe what
// the commands read: for every command of the catalogue, payloads made from its shape in each form the
// reference names are read, and payloads the reference calls wrong (a required key missing, a value of
// another kind or out of its range) are refused for the key the reference names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/catalogue.hpp"
#include "shell/command.hpp"

namespace corvane::shell {
namespace {

using K = Shape::Kind;

// `mixed`: every other field by its other name, as a page may choose for each field.
enum class Form { names, other_names, mixed, array, short_array };

Json sample(const Shape& shape, Form form = Form::names) {
  switch (shape.kind) {
    case K::null:
      return nullptr;
    case K::text:
      return "x";
    case K::number:
      return 1.5;
    case K::integer:
      return 7;
    case K::boolean:
      return true;
    case K::any:
    case K::written:
      return Json{{"any", 1}};
    case K::list:
      return Json::array({sample(*shape.item)});
    case K::record: {
      if (form == Form::array || form == Form::short_array) {
        Json out = Json::array();
        const std::size_t count = form == Form::array ? shape.members.size() : array_length(shape);
        for (std::size_t i = 0; i < count; ++i) out.push_back(sample(*shape.members[i].shape));
        return out;
      }
      Json out = Json::object();
      bool odd = false;
      for (const ShapeMember& field : shape.members) {
        odd = !odd;
        const bool other = !field.alias.empty() && (form == Form::other_names || (form == Form::mixed && !odd));
        out[std::string(other ? field.alias : field.name)] = sample(*field.shape);
      }
      return out;
    }
  }
  return nullptr;
}

// Values the reference rules out for a shape.
std::vector<Json> wrong_values(const Shape& shape) {
  switch (shape.kind) {
    case K::text:
      return {5, nullptr};
    case K::number:
      return {"1.5"};
    case K::integer: {
      std::vector<Json> out{1.5, "7"};
      if (shape.name.starts_with("u")) out.push_back(-1);
      if (shape.name == "i32" || shape.name == "u32") out.push_back(std::int64_t{1} << 32);
      return out;
    }
    case K::boolean:
      return {"true", 1};
    case K::list:
      return {"x", Json::array({Json::array({Json::array()})})};
    case K::record:
      return {"x", Json::object()};
    default:
      return {};
  }
}

Result<OrderedJson> read(const CommandEntry& entry, const Json& payload) {
  auto value = json::parse_generic(json::dump(payload));
  if (!value) return std::move(value).error();
  return entry.read(entry.name, CommandPayload{false, std::move(*value)});
}

TEST(CommandReference, EveryCommandReadsThePayloadsItsShapeDescribes) {
  for (const CommandEntry& entry : app::command_catalogue()) {
    SCOPED_TRACE(entry.name);
    ASSERT_NE(entry.shape, nullptr);
    const auto& keys = entry.shape->keys;

    Json full = Json::object();
    Json required = Json::object();
    for (const ShapeMember& key : keys) {
      full[std::string(key.name)] = sample(*key.shape);
      if (key.presence == json::Presence::required) required[std::string(key.name)] = sample(*key.shape);
    }
    EXPECT_TRUE(read(entry, full)) << full.dump();
    EXPECT_TRUE(read(entry, required)) << required.dump();

    for (const ShapeMember& key : keys) {
      SCOPED_TRACE(key.name);
      const std::string name(key.name);
      const std::string refused = fmt::format("invalid args `{}` for command `{}`: ", name, entry.name);
      Json without = full;
      without.erase(name);
      auto missing = read(entry, without);
      if (key.presence == json::Presence::required) {
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message,
                  fmt::format("{}command {} missing required key {}", refused, entry.name, name));
      } else {
        EXPECT_TRUE(missing) << missing.error().message;
        Json null_given = full;
        null_given[name] = nullptr;
        EXPECT_TRUE(read(entry, null_given));
      }
      for (const Json& value : wrong_values(*key.shape)) {
        if (value.is_null() && key.presence != json::Presence::required) continue;
        Json given = full;
        given[name] = value;
        auto answer = read(entry, given);
        ASSERT_FALSE(answer) << value.dump();
        EXPECT_TRUE(answer.error().message.starts_with(refused)) << answer.error().message;
      }

      // A record takes every form the reference names, and refuses an array too short or an object
      // without a required field.
      if (key.shape->kind != K::record) continue;
      for (Form form : {Form::names, Form::other_names, Form::mixed, Form::array, Form::short_array}) {
        Json given = full;
        given[name] = sample(*key.shape, form);
        EXPECT_TRUE(read(entry, given)) << given.dump();
      }
      const std::size_t length = array_length(*key.shape);
      if (length > 0) {
        Json given = full;
        given[name] = sample(*key.shape, Form::short_array);
        given[name].erase(length - 1);
        EXPECT_FALSE(read(entry, given)) << given.dump();
      }
      for (const ShapeMember& field : key.shape->members) {
        if (field.presence != json::Presence::required) continue;
        Json given = full;
        given[name].erase(std::string(field.name));
        EXPECT_FALSE(read(entry, given)) << given.dump();
      }
    }
  }
}

}  // namespace
}  // namespace corvane::shell
