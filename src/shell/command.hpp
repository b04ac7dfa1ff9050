// A page command declared once: a body in its feature folder, and one line in the catalogue,
//
//   command<&clip_edit::probe_clip_edit_video_fps>("probe_clip_edit_video_fps")
//
// The body's parameters say what it takes: its argument struct (page keys as a member table, read in
// table order) or one record (read from the key `args`), and any of the application handle, the event
// sink, the dialogs and the managed states, which the shell supplies and the page never can. Its return
// type picks the answer: Status answers null, an optional text text or null, and text, a number (double),
// a count (uint32_t), true/false, a generic JSON value (sorted keys; a json::Node read from outside is
// answered as that value) or a record struct (declaration order); a body whose answer is too large to hold
// whole returns an Answer with a source that writes it.
//
//   struct ProbeArgs {
//     std::string path;
//     static constexpr auto keys = std::tuple{shell::key("path", &ProbeArgs::path)};
//   };
//   Result<double> probe_clip_edit_video_fps(const shell::AppHandle& app, const ProbeArgs& args);
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/fields.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "platform/dialogs.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_shape.hpp"
#include "shell/events.hpp"

namespace corvane::shell {

// Writes an answer's JSON text piece by piece, for an answer too large to be held whole: the page bridge
// asks for the next piece only as the page takes the answer in, on a runtime thread, one call at a time.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // Appends the next piece of the text to `out`; false once the text is complete. An error ends the
  // answer, and the page's call is rejected with its text.
  virtual Result<bool> next(std::string& out) = 0;
  // What it holds in memory until it is done with (what it writes from), which the bound of answers in
  // flight counts; a source that writes from a file holds only a piece.
  virtual std::size_t held_bytes() const { return 0; }
};

// A success answer: its JSON text, or the source that writes it.
struct Answer {
  Answer(std::string json_text) : text(std::move(json_text)) {}  // NOLINT: implicit on purpose
  explicit Answer(std::shared_ptr<AnswerSource> writer) : source(std::move(writer)) {}

  std::string text;                      // empty when `source` writes the text
  std::shared_ptr<AnswerSource> source;  // owned by whoever delivers the answer
  // What the answer holds against the bound of answers in flight, given back when the last holder lets go
  // of it: kept with the answer until the page has taken it in.
  std::shared_ptr<const void> held;

  // What the text or the source holds in memory.
  std::size_t held_bytes() const { return source ? source->held_bytes() : text.size(); }
};

// A success answer, or the error text that rejects the page's call.
using Reply = Result<Answer>;

// The JSON text of an answer, its source read to the end (for callers that want the text itself).
Result<std::string> read_to_end(Answer answer);

// One page key bound to a member of an argument struct.
template <class A, class T>
struct PageKey {
  std::string_view name;
  T A::*member;
};
template <class A, class T>
constexpr PageKey<A, T> key(std::string_view name, T A::*member) {
  return {name, member};
}

template <class T>
concept KeyedArgs = requires {
  T::keys;
};

// The argument struct of a command without page keys: its payload is never read.
struct NoArgs {
  static constexpr auto keys = std::tuple<>{};
};

class PageHost;

// What a built-in command of the shell knows of the page that called it: the toolkit side, the page's
// number (it changes at every committed navigation) and the scope values the access check selected.
struct CallerPage {
  PageHost& host;
  std::uint64_t number = 0;
  std::vector<const Json*> scopes;
};

// What a call hands a command: its name (for the error texts), the shell's handle, the page's payload
// and, for the shell's built-in commands, the calling page.
struct Invocation {
  std::string_view name;
  AppHandle& app;
  const CommandPayload& payload;
  const CallerPage* page = nullptr;
};

struct CommandEntry {
  std::string_view name;
  // Reads the page keys, runs the body and writes its answer.
  Reply (*run)(const Invocation& call) = nullptr;
  // Reads and checks the page keys only, answering the values read by key (records in declaration
  // order); the body does not run.
  Result<OrderedJson> (*read)(std::string_view name, const CommandPayload& payload) = nullptr;
  bool reads_payload = false;
  // What the page sends and gets back, for the generated command reference.
  const CommandShape* shape = nullptr;
};

// JSON texts of the answers.
namespace answer {
std::string null();
std::string text(std::string_view value);
std::string opt_text(const std::optional<std::string>& value);
std::string number(double value);
std::string count(std::uint32_t value);
std::string boolean(bool value);
std::string value(const Json& value);          // generic objects: keys in sorted order
std::string record(const OrderedJson& value);  // records: fields in declaration order
// A read text as the generic value it stands for (json::Node::dump), with no value built: a long one is
// written as the page takes it in, never held whole beside the text it was read from.
Answer node(const json::Node& value);

template <class T>
std::string of(const T& value) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return opt_text(value);
  else if constexpr (std::is_same_v<T, std::string>)
    return text(value);
  else if constexpr (std::is_same_v<T, double>)
    return number(value);
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return count(value);
  else if constexpr (std::is_same_v<T, bool>)
    return boolean(value);
  else if constexpr (std::is_same_v<T, Json>)
    return answer::value(value);
  else if constexpr (std::is_same_v<T, OrderedJson>)
    return record(value);
  else if constexpr (json::HasFields<T>) {
    std::string out;
    out.reserve(json::json_size_hint(value));
    json::append_json(out, value);
    return out;
  } else
    static_assert(sizeof(T) == 0, "a return type the page cannot be answered with");
}
}  // namespace answer

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {
  using value_type = T;
};

// One page key of the type of its member.
template <class T>
Result<T> read_key(const ArgReader& reader, std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>)
    return reader.text(key);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return reader.opt_text(key);
  else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
    return reader.opt_u32(key);
  else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
    return reader.opt_u64(key);
  else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>)
    return reader.opt_i32(key);
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return reader.i64(key);
  else if constexpr (std::is_same_v<T, double>)
    return reader.number(key);
  else if constexpr (std::is_same_v<T, std::optional<double>>)
    return reader.opt_number(key);
  else if constexpr (std::is_same_v<T, std::optional<bool>>)
    return reader.opt_bool(key);
  else if constexpr (std::is_same_v<T, Json>)
    return reader.any(key);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return reader.strings(key);
  else if constexpr (json::RecordType<T>) {
    auto record = reader.record(key, json::spec_of<T>());
    if (!record) return std::move(record).error();
    return json::detail::fill<T>(*record);
  } else if constexpr (json::is_vector<T>::value && json::RecordType<typename T::value_type>) {
    // A list of records: the first element that cannot be read fails the whole key with the reader's text.
    using Item = typename T::value_type;
    auto value = reader.node(key);
    if (!value) return std::move(value).error();
    if (value->kind() != json::Node::Kind::array) {
      return reader.reject(key, fmt::format("invalid type: {}, expected a sequence", json::describe_found(*value)));
    }
    const auto items = value->items();
    T out;
    out.reserve(items.size());
    for (const json::Node& item : items) {
      auto one = json::read<Item>(item);
      if (!one) return reader.reject(key, one.error().message);
      out.push_back(std::move(*one));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "a page key type the argument reader cannot read");
  }
}

// The payload a body reads: its argument struct, or a record under `args`.
template <class A>
Result<A> read_payload(std::string_view command, const CommandPayload& payload) {
  ArgReader reader(command, payload);
  if constexpr (KeyedArgs<A>) {
    A out{};
    std::optional<Error> failed;
    std::apply(
        [&](const auto&... k) {
          // Table order; the first key that cannot be read ends the reading.
          (void)(... && [&](const auto& one) {
            using T = std::remove_cvref_t<decltype(out.*(one.member))>;
            auto value = read_key<T>(reader, one.name);
            if (!value) {
              failed = std::move(value).error();
              return false;
            }
            out.*(one.member) = std::move(*value);
            return true;
          }(k));
        },
        A::keys);
    if (failed) return std::move(*failed);
    return out;
  } else {
    return read_key<A>(reader, "args");
  }
}

template <class A>
OrderedJson describe(const A& args) {
  if constexpr (KeyedArgs<A>) {
    OrderedJson out = OrderedJson::object();
    std::apply([&](const auto&... k) { ((out[std::string(k.name)] = json::to_ordered_json(args.*(k.member))), ...); },
               A::keys);
    return out;
  } else {
    return OrderedJson{{"args", json::to_ordered_json(args)}};
  }
}

template <class T>
constexpr bool is_payload_v = KeyedArgs<T> || json::RecordType<T>;

// A body's parameter types, without references and const.
template <class... P>
struct Types {};

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using result = R;
  using params = Types<std::remove_cvref_t<P>...>;
};

template <class... P>
constexpr int payload_count(Types<P...>*) {
  return (0 + ... + (is_payload_v<P> ? 1 : 0));
}

template <class List>
struct PayloadOf;
template <>
struct PayloadOf<Types<>> {
  using type = NoArgs;
};
template <class P, class... Rest>
struct PayloadOf<Types<P, Rest...>> {
  using type = std::conditional_t<is_payload_v<P>, P, typename PayloadOf<Types<Rest...>>::type>;
};

// What the shell supplies for one non-payload parameter.
template <class P>
P& supplied(AppHandle& app) {
  if constexpr (std::is_same_v<P, AppHandle>)
    return app;
  else if constexpr (std::is_same_v<P, EventSink>)
    return *app.events;
  else if constexpr (std::is_same_v<P, platform::Dialogs>)
    return *app.dialogs;
  else
    return app.states->get<P>();  // a managed state: registered at start-up, so always there
}

template <class P>
decltype(auto) argument(const Invocation& call) {
  if constexpr (std::is_same_v<P, CallerPage>)
    return static_cast<const CallerPage&>(*call.page);
  else
    return supplied<P>(call.app);
}

template <class A>
Result<OrderedJson> read_only(std::string_view name, const CommandPayload& payload) {
  auto args = read_payload<A>(name, payload);
  if (!args) return std::move(args).error();
  return describe(*args);
}

template <auto Body>
Reply run(const Invocation& call) {
  using S = Signature<decltype(Body)>;
  using A = typename PayloadOf<typename S::params>::type;
  static_assert(payload_count(static_cast<typename S::params*>(nullptr)) <= 1, "a body reads at most one payload");
  auto args = read_payload<A>(call.name, call.payload);
  if (!args) return std::move(args).error();
  auto invoke = [&]<class... P>(Types<P...>*) {
    return Body([&]() -> decltype(auto) {
      if constexpr (is_payload_v<P>) {
        return static_cast<const A&>(*args);
      } else {
        return argument<P>(call);
      }
    }()...);
  };
  using R = typename S::result;
  if constexpr (std::is_same_v<R, Status>) {
    Status status = invoke(static_cast<typename S::params*>(nullptr));
    if (!status) return std::move(status).error();
    return Reply(answer::null());
  } else if constexpr (IsResult<R>::value) {
    R result = invoke(static_cast<typename S::params*>(nullptr));
    if (!result) return std::move(result).error();
    // A body that writes its own answer (a text or a source) hands it over as it is.
    if constexpr (std::is_same_v<typename IsResult<R>::value_type, Answer>) {
      return Reply(std::move(*result));
    } else if constexpr (std::is_same_v<typename IsResult<R>::value_type, json::Node>) {
      return Reply(answer::node(*result));
    } else {
      return Reply(answer::of(*result));
    }
  } else {
    return Reply(answer::of(invoke(static_cast<typename S::params*>(nullptr))));
  }
}

// The page keys of an argument struct, or the one key `args` of a record.
template <class A>
constexpr auto page_keys() {
  if constexpr (KeyedArgs<A>) {
    return std::apply(
        [](const auto&... k) {
          return std::array<ShapeMember, sizeof...(k)>{[]<class A2, class T>(const PageKey<A2, T>& one) {
            // A generic value may be missing and then reads as null, like an optional one.
            constexpr bool optional = json::is_optional<T>::value || std::is_same_v<T, Json>;
            return ShapeMember{
                one.name, {}, optional ? json::Presence::optional : json::Presence::required, &shell::shape_of<T>()};
          }(k)...};
        },
        A::keys);
  } else {
    return std::array<ShapeMember, 1>{ShapeMember{"args", {}, json::Presence::required, &shell::shape_of<A>()}};
  }
}

template <class T>
inline constexpr Shape answer_shape = [] {
  if constexpr (std::is_same_v<T, Status>) {
    Shape none;
    none.kind = Shape::Kind::null;
    return none;
  } else if constexpr (IsResult<T>::value) {
    return answer_shape<typename IsResult<T>::value_type>;
  } else if constexpr (std::is_same_v<T, Answer>) {
    Shape written;
    written.kind = Shape::Kind::written;
    return written;
  } else {
    return shell::shape_of<T>();
  }
}();

template <class... P>
constexpr bool takes_events(Types<P...>*) {
  return (std::is_same_v<P, EventSink> || ...);
}

template <class A, class R, bool Events>
struct ShapeOf {
  static constexpr auto keys = page_keys<A>();
  static constexpr CommandShape value{keys, &answer_shape<R>, Events};
};

template <auto Body>
using BodyShape = ShapeOf<typename PayloadOf<typename Signature<decltype(Body)>::params>::type,
                          typename Signature<decltype(Body)>::result,
                          takes_events(static_cast<typename Signature<decltype(Body)>::params*>(nullptr))>;

}  // namespace detail

// The catalogue line of a built command.
template <auto Body>
constexpr CommandEntry command(std::string_view name) {
  using A = typename detail::PayloadOf<typename detail::Signature<decltype(Body)>::params>::type;
  return {name, &detail::run<Body>, &detail::read_only<A>, !std::is_same_v<A, NoArgs>, &detail::BodyShape<Body>::value};
}

}  // namespace corvane::shell
