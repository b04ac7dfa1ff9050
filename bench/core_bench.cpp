// Throughput of the core readers on the largest inputs they meet: a bridge body carrying a ~20 MB image
// data URL (raw-text record reader), base64 of the 25 MB speech-to-text limit, and many short renderer
// progress lines. Prints MB/s or lines/s; not part of the test suite.
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/record.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps changes to the wall clock out of the timings.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  using namespace corvane;
  // Base64 makes four characters of every three bytes, so the data URL's text is about 26.7 MiB.
  const std::string payload(20 * 1024 * 1024, 'x');
  const std::string encoded = base64::encode(payload);

  // The record maps snake_case fields to the camelCase keys of the bridge body; the body sends
  // resultUrl as null, which the optional field must accept or the run ends with 1.
  const json::RecordSpec body_spec{"CompleteFlowBridgeTask",
                                   {{"image_data_url", "imageDataUrl", json::FieldType::string},
                                    {"result_url", "resultUrl", json::FieldType::string, json::Presence::optional}}};
  const std::string body = R"({"imageDataUrl":"data:image/png;base64,)" + encoded + R"(","resultUrl":null})";
  auto start = Clock::now();
  auto record = json::read_record_text(body_spec, body);
  const double parse_s = seconds_since(start);
  if (!record) return 1;
  // Speeds use decimal megabytes (1e6 bytes), while the printed size is whole MiB, truncated by
  // the shift.
  std::printf("record reader, %zu MB body: %.1f MB/s\n", body.size() >> 20, (body.size() / 1e6) / parse_s);
  // Reference in the same run: the general JSON library parsing the same text.
  start = Clock::now();
  // With no callback and exceptions off, a parse failure gives a discarded value instead of
  // throwing, which is checked just after.
  auto generic = nlohmann::json::parse(body, nullptr, false);
  const double generic_s = seconds_since(start);
  if (generic.is_discarded()) return 1;
  // BENCH lines read as label|ours|reference|unit.
  std::printf("BENCH|record reader vs generic JSON parse, 20 MiB body|%.1f|%.1f|MB/s\n", (body.size() / 1e6) / parse_s,
              (body.size() / 1e6) / generic_s);

  const std::string stt(25 * 1024 * 1024, '\x5a');
  start = Clock::now();
  const std::string text = base64::encode(stt);
  const double enc_s = seconds_since(start);
  start = Clock::now();
  auto back = base64::decode(text);
  const double dec_s = seconds_since(start);
  // The size check confirms the round trip came back whole before the speeds are printed.
  if (!back || back->size() != stt.size()) return 1;
  // Decoding is rated over the encoded text, encoding over the raw input, so each figure counts
  // the bytes that call read.
  std::printf("base64 encode: %.1f MB/s, decode: %.1f MB/s\n", (stt.size() / 1e6) / enc_s, (text.size() / 1e6) / dec_s);
  std::printf("BENCH|base64 decode vs encode, 25 MiB|%.1f|%.1f|MB/s\n", (text.size() / 1e6) / dec_s,
              (stt.size() / 1e6) / enc_s);

  const json::RecordSpec progress{"ProgressEvent",
                                  {{"type", {}, json::FieldType::string},
                                   {"value", {}, json::FieldType::f64},
                                   {"message", {}, json::FieldType::string, json::Presence::optional}}};
  // The same line, whose message is multi-byte UTF-8, is read 200,000 times; every read must
  // succeed or the run ends with 1.
  const std::string line = R"({"type":"progress","value":42.5,"message":"장면 3/12 렌더링 중"})";
  constexpr int kLines = 200000;
  start = Clock::now();
  int read = 0;
  for (int i = 0; i < kLines; ++i) read += json::read_record_text(progress, line).has_value() ? 1 : 0;
  const double lines_s = seconds_since(start);
  if (read != kLines) return 1;
  std::printf("progress lines: %.0f lines/s\n", kLines / lines_s);
  start = Clock::now();
  std::size_t parsed = 0;
  // The same line through the general JSON library, as the reference for the lines-per-second
  // figure.
  for (int i = 0; i < kLines; ++i) parsed += nlohmann::json::parse(line, nullptr, false).is_discarded() ? 0 : 1;
  const double generic_lines_s = seconds_since(start);
  if (parsed != kLines) return 1;
  std::printf("BENCH|progress lines vs generic JSON parse|%.0f|%.0f|lines/s\n", kLines / lines_s,
              kLines / generic_lines_s);
  return 0;
}
