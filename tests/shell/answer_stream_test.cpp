// Long answers in pieces: every shape of JSON text comes back as the same value when the pieces are put
// together the way the page API does it, no piece is longer than its bound, a source's failure ends the
// answer, a stream serves only its own page, each piece once, and one nobody pulls is dropped.
#include "shell/answer_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/waiting.hpp"

namespace corvane::shell {
namespace {

// Puts pieces together as the page API does (page_api.js), with the JSON reader standing in for the page's.
class Rebuilt {
 public:
  // False once the value is complete (or the piece was wrong).
  bool add(const std::string& piece) {
    EXPECT_GE(piece.size(), 2u) << piece;
    if (piece.size() < 2) return false;
    const char op = piece[1];
    const std::string text = piece.substr(2);
    switch (op) {
      case 'v':
        place(OrderedJson::parse(text), key_);
        break;
      case 'k':
        key_ = OrderedJson::parse(text).get<std::string>();
        break;
      case '[':
        stack_.push_back({OrderedJson::array(), key_});
        break;
      case '{':
        stack_.push_back({OrderedJson::object(), key_});
        break;
      case ']': {
        Frame top = std::move(stack_.back());
        stack_.pop_back();
        place(std::move(top.value), top.key);
        break;
      }
      case 'a': {
        const OrderedJson batch = OrderedJson::parse(text);
        for (const auto& item : batch) stack_.back().value.push_back(item);
        break;
      }
      case 'm': {
        const OrderedJson batch = OrderedJson::parse(text);
        for (const auto& [k, v] : batch.items()) stack_.back().value[k] = v;
        break;
      }
      case 's':
      case 'S':
        if (!string_) {
          string_ = std::string();
          string_key_ = key_;
        }
        *string_ += OrderedJson::parse("\"" + text + "\"").get<std::string>();
        if (op == 'S') {
          place(OrderedJson(*string_), string_key_);
          string_.reset();
        }
        break;
      default:
        ADD_FAILURE() << "unknown piece " << piece.substr(0, 40);
        return false;
    }
    return piece[0] == '+';
  }
  OrderedJson root;

 private:
  struct Frame {
    OrderedJson value;
    std::string key;
  };
  void place(OrderedJson value, const std::string& key) {
    if (stack_.empty()) {
      root = std::move(value);
    } else if (stack_.back().value.is_array()) {
      stack_.back().value.push_back(std::move(value));
    } else {
      stack_.back().value[key] = std::move(value);
    }
  }
  std::vector<Frame> stack_;
  std::string key_;
  std::optional<std::string> string_;
  std::string string_key_;
};

// Hands out a text in pieces of a fixed size, then possibly fails.
class ChoppedSource final : public AnswerSource {
 public:
  ChoppedSource(std::string text, std::size_t step, bool fail_at_end = false)
      : text_(std::move(text)), step_(step), fail_at_end_(fail_at_end) {}
  Result<bool> next(std::string& out) override {
    out.append(text_, at_, step_);
    at_ = std::min(text_.size(), at_ + step_);
    if (at_ < text_.size()) return true;
    if (fail_at_end_) return fail("영상 파일 읽기 실패: Input/output error");
    return false;
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
  bool fail_at_end_;
};

std::string long_string(std::size_t n, std::string_view unit) {
  std::string out;
  while (out.size() < n) out += unit;
  return out;
}

// Shapes of answers: long arrays, objects and strings at every depth, escapes and characters of every
// UTF-8 length at the cut points, empty containers, and members after long ones.
std::vector<std::pair<std::string, OrderedJson>> shapes() {
  std::vector<std::pair<std::string, OrderedJson>> out;
  OrderedJson results = OrderedJson::array();
  for (int i = 0; i < 12000; ++i) {
    results.push_back({{"id", "vid" + std::to_string(i)},
                       {"title", "제목 \"" + std::to_string(i) + "\"\n"},
                       {"views", i * 37},
                       {"ratio", i / 7.0},
                       {"live", i % 3 == 0 ? Json(nullptr) : Json(false)}});
  }
  out.emplace_back("search reply", OrderedJson{{"success", true}, {"results", results}, {"count", 12000}});
  out.emplace_back("array at the root", results);
  out.emplace_back("string at the root", OrderedJson(long_string(2'500'000, "가나다 abc \\ \"q\" \t\u0001 😀 é")));
  out.emplace_back("read-back record", OrderedJson{{"base64", long_string(2'100'000, "QUJD")},
                                                   {"mime_type", "video/mp4"},
                                                   {"file_name", "a.mp4"},
                                                   {"size", 2'100'000}});
  OrderedJson nested = OrderedJson::object();
  nested["__proto__"] = OrderedJson{{"x", 1}};
  nested["big"] = OrderedJson::array(
      {long_string(1'500'000, "x"), OrderedJson::object(), OrderedJson::array(), long_string(300'000, "\\"), results});
  nested["after"] = OrderedJson{{"empty", ""}, {"deep", OrderedJson{{"list", results}}}};
  out.emplace_back("long values at every depth", nested);
  OrderedJson members = OrderedJson::object();
  for (int i = 0; i < 3000; ++i) members["key " + std::to_string(i)] = long_string(100, "v");
  members[long_string(200'000, "k")] = long_string(200'000, "v");
  out.emplace_back("many members and a long key", members);
  out.emplace_back("short answer", OrderedJson{{"a", 1}});
  return out;
}

TEST(AnswerPiecesTest, EveryShapeComesBackTheSameInBoundedPieces) {
  for (const auto& [name, value] : shapes()) {
    const std::string text = value.dump();
    for (std::size_t step : {std::size_t{0}, std::size_t{7777}}) {
      SCOPED_TRACE(name + (step == 0 ? ", whole text" : ", source in pieces of " + std::to_string(step)));
      AnswerPieces pieces(step == 0 ? Answer(text) : Answer(std::make_shared<ChoppedSource>(text, step)));
      Rebuilt rebuilt;
      std::size_t count = 0;
      for (bool more = true; more;) {
        auto piece = pieces.next();
        ASSERT_TRUE(piece) << piece.error().message;
        ++count;
        ASSERT_LE(piece->text.size(), kFragmentMax + 2) << piece->text.substr(0, 40);
        // A batch is parsed by the page at once, so it stays within its own bound; so do keys of a sane size.
        if (piece->text[1] == 'a' || piece->text[1] == 'm' || piece->text[1] == 'v') {
          EXPECT_LE(piece->text.size(), kBatchMax + 4);
        }
        more = rebuilt.add(piece->text);
        EXPECT_EQ(more, !piece->last);
      }
      EXPECT_EQ(rebuilt.root, value);
      EXPECT_EQ(rebuilt.root.dump(), text);  // member order and number forms too
      if (text.size() > kWholeAnswerMax) {
        EXPECT_GT(count, text.size() / kFragmentMax);
      }
    }
  }
}

// The stream hands every sent piece's text back; later pieces are written into that memory, and come out
// the same. Of a long read-back, only the first long piece takes memory of its own.
TEST(AnswerPiecesTest, PiecesWrittenIntoSentPiecesAreTheSame) {
  for (const auto& [name, value] : shapes()) {
    SCOPED_TRACE(name);
    const std::string text = value.dump();
    AnswerPieces pieces(Answer(std::make_shared<ChoppedSource>(text, 100'000)));
    Rebuilt rebuilt;
    std::set<const char*> handed_back;
    std::size_t long_pieces = 0, in_new_memory = 0;
    for (bool more = true; more;) {
      auto piece = pieces.next();
      ASSERT_TRUE(piece) << piece.error().message;
      if (piece->text.size() > 100'000) {
        ++long_pieces;
        in_new_memory += handed_back.contains(piece->text.data()) ? 0 : 1;
      }
      more = rebuilt.add(piece->text);
      handed_back.insert(piece->text.data());
      pieces.reuse(std::move(piece->text));
    }
    EXPECT_EQ(rebuilt.root.dump(), text);
    if (name == "read-back record") {
      EXPECT_GT(long_pieces, 3u);
      EXPECT_EQ(in_new_memory, 1u);
    }
  }
}

TEST(AnswerPiecesTest, ASourceThatFailsEndsTheAnswerWithItsText) {
  const std::string text = OrderedJson{{"base64", long_string(5'000'000, "QUJD")}}.dump();
  AnswerPieces pieces(Answer(std::make_shared<ChoppedSource>(text.substr(0, 4'000'000), 100'000, true)));
  std::optional<Error> failed;
  for (int i = 0; i < 100 && !failed; ++i) {
    auto piece = pieces.next();
    if (!piece) failed = piece.error();
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "영상 파일 읽기 실패: Input/output error");
}

TEST(AnswerPiecesTest, TextThatIsNotJsonIsAnErrorNotAHang) {
  for (const std::string& text : std::vector<std::string>{"{\"a\":[1,2", "[\"abc", std::string(100'000, '['),
                                                          "{\"a\" 1,\"b\":\"" + std::string(200'000, 'x') + "\"}"}) {
    SCOPED_TRACE(text.substr(0, 20));
    AnswerPieces pieces{Answer(std::string(text))};
    bool failed = false;
    for (int i = 0; i < 300'000 && !failed; ++i) {
      auto piece = pieces.next();
      if (!piece) {
        failed = true;
      } else if (piece->last) {
        break;
      }
    }
    EXPECT_TRUE(failed);
  }
}

// The stream table runs on the event-loop thread; here, the runtime's stand-in for it.
template <class F>
auto on_loop(F work) {
  auto done = std::make_shared<std::promise<decltype(work())>>();
  runtime::post_to_main([&] {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      done->set_value();
    } else {
      done->set_value(work());
    }
  });
  return done->get_future().get();
}

class Streams : public ::testing::Test {
 protected:
  // Waits for the answer of one pull.
  std::string pulled(std::uint64_t pull) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sent_.contains(pull); }));
    return sent_[pull];
  }
  std::size_t answers() {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

  std::size_t open_streams() {
    return on_loop([&] { return streams_->open_streams(); });
  }
  std::unique_ptr<AnswerStreams> make_streams(std::chrono::milliseconds quiet = AnswerStreams::kQuietDrop) {
    return std::make_unique<AnswerStreams>(
        [this](std::uint64_t pull, std::string t) {
          std::lock_guard lock(mutex_);
          EXPECT_FALSE(sent_.contains(pull)) << "pull " << pull << " answered twice";
          sent_[pull] = std::move(t);
          changed_.notify_all();
        },
        quiet);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::string> sent_;
  std::unique_ptr<AnswerStreams> streams_ = make_streams();

  void TearDown() override {
    on_loop([&] { streams_.reset(); });
  }
};

TEST_F(Streams, PiecesGoOnceInOrderToTheirOwnPage) {
  const OrderedJson value = OrderedJson{{"base64", long_string(3'000'000, "QUJD")}, {"size", 1}};
  // What the answer holds against the bound of answers in flight is kept until its last piece is cut.
  Answer answer(value.dump());
  auto count = std::make_shared<int>();
  const std::weak_ptr<int> held = count;
  answer.held = std::move(count);
  const std::string name = on_loop([&] { return streams_->open(std::move(answer), 5); });
  EXPECT_EQ(name.size(), 32u);
  // Another page and another name get nothing of it.
  on_loop([&] {
    streams_->pull(name, 6, 1);
    streams_->pull("0123456789abcdef0123456789abcdef", 5, 2);
  });
  EXPECT_EQ(pulled(1), "!the answer is no longer available");
  EXPECT_EQ(pulled(2), "!the answer is no longer available");

  Rebuilt rebuilt;
  std::uint64_t pull = 10;
  // Two pulls in flight at a time, as the agent keeps them.
  on_loop([&] { streams_->pull(name, 5, pull); });
  for (bool more = true; more; ++pull) {
    on_loop([&] { streams_->pull(name, 5, pull + 1); });
    more = rebuilt.add(pulled(pull));
  }
  EXPECT_EQ(rebuilt.root, value);
  EXPECT_TRUE(test_support::wait_until([&] { return held.expired(); }));
  // The pull that was ahead of the last piece, and any later one, find the name gone.
  EXPECT_EQ(pulled(pull).substr(0, 12), "!the answer ");
  on_loop([&] { streams_->pull(name, 5, 999); });
  EXPECT_EQ(pulled(999), "!the answer is no longer available");
  EXPECT_EQ(on_loop([&] { return streams_->open_streams(); }), 0u);
}

TEST_F(Streams, ANewPageDropsTheStreamsOfTheOldOne) {
  const std::string text = OrderedJson(long_string(5'000'000, "x")).dump();
  Answer old_answer(text);
  auto count = std::make_shared<int>();
  const std::weak_ptr<int> held = count;
  old_answer.held = std::move(count);
  const std::string old_page = on_loop([&] { return streams_->open(std::move(old_answer), 1); });
  const std::string new_page = on_loop([&] { return streams_->open(Answer(text), 2); });
  on_loop([&] {
    streams_->pull(old_page, 1, 1);
    streams_->page_changed(2);
    streams_->pull(old_page, 1, 2);
    streams_->pull(new_page, 2, 3);
  });
  // The pull made before the change may have had its piece; nothing after it does.
  EXPECT_EQ(pulled(2), "!the answer is no longer available");
  EXPECT_EQ(pulled(3).substr(0, 2), "+s");
  EXPECT_EQ(on_loop([&] { return streams_->open_streams(); }), 1u);
  // A dropped answer gives back what it held against the bound.
  EXPECT_TRUE(test_support::wait_until([&] { return held.expired(); }));
}

TEST_F(Streams, AFailedSourceRejectsWithItsText) {
  const std::string text = OrderedJson{{"base64", long_string(4'000'000, "QUJD")}}.dump();
  const std::string name = on_loop([&] {
    return streams_->open(Answer(std::make_shared<ChoppedSource>(text.substr(0, 3'000'000), 500'000, true)), 1);
  });
  std::string last;
  for (std::uint64_t pull = 1; last.empty() || last[0] == '+'; ++pull) {
    on_loop([&] { streams_->pull(name, 1, pull); });
    last = pulled(pull);
  }
  EXPECT_EQ(last, "!영상 파일 읽기 실패: Input/output error");
}

// Writes nothing until it is let go: the stream's next piece is being cut while the page waits for it.
class HeldSource final : public AnswerSource {
 public:
  explicit HeldSource(std::string text) : text_(std::move(text)) {}
  Result<bool> next(std::string& out) override {
    released_.wait();
    out += text_;
    return false;
  }
  void release() { gate_.set_value(); }

 private:
  std::string text_;
  std::promise<void> gate_;
  std::shared_future<void> released_ = gate_.get_future().share();
};

TEST_F(Streams, AStreamNobodyPullsIsDroppedByTheTimerAfterTheQuietTime) {
  using namespace std::chrono_literals;
  const auto quiet = 1000ms;
  on_loop([&] { streams_ = make_streams(quiet); });
  const std::string text = OrderedJson(long_string(20'000'000, "x")).dump();
  auto held = std::make_shared<HeldSource>(OrderedJson(long_string(1'000'000, "y")).dump());
  std::string idle, read, waiting;
  on_loop([&] {
    idle = streams_->open(Answer(text), 1);
    read = streams_->open(Answer(text), 1);
    waiting = streams_->open(Answer(held), 1);
    streams_->pull(waiting, 1, 1);
  });
  // No stream opens from here on: only the timer can drop one. The one pulled every tenth of the quiet
  // time stays, and so does the one whose piece the page is still waiting for.
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t pull = 100;
  for (; std::chrono::steady_clock::now() - started < quiet * 2; ++pull) {
    on_loop([&] { streams_->pull(read, 1, pull); });
    EXPECT_EQ(pulled(pull).substr(0, 2), "+s");
    std::this_thread::sleep_for(quiet / 10);
  }
  EXPECT_EQ(open_streams(), 2u);
  on_loop([&] { streams_->pull(idle, 1, 2); });
  EXPECT_EQ(pulled(2), "!the answer is no longer available");

  held->release();
  EXPECT_EQ(pulled(1).substr(0, 2), "+s");
  // Left alone now, both go in their turn.
  EXPECT_TRUE(test_support::wait_until([&] { return open_streams() == 0; }));
  on_loop([&] { streams_->pull(read, 1, 3); });
  EXPECT_EQ(pulled(3), "!the answer is no longer available");
}

}  // namespace
}  // namespace corvane::shell
