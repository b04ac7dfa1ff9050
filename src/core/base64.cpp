#include "core/base64.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvane::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  encode_append(out, bytes);
  return out;
}

void encode_append(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* at = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, at += 4) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    at[0] = kAlphabet[(v >> 18) & 0x3F];
    at[1] = kAlphabet[(v >> 12) & 0x3F];
    at[2] = kAlphabet[(v >> 6) & 0x3F];
    at[3] = kAlphabet[v & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    at[0] = kAlphabet[(v >> 18) & 0x3F];
    at[1] = kAlphabet[(v >> 12) & 0x3F];
    at[2] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    at[3] = '=';
  }
}

// Faults are looked for in this order, and the first one found is the answer:
//   1. a byte that is neither a symbol nor "=", or an "=" with anything but "=" after it
//      ("Invalid symbol {byte}, offset {i}.", the first such byte);
//   2. a symbol count that leaves one symbol over ("Invalid input length: {symbols}");
//   3. padding that is not exactly what the symbol count needs ("Invalid padding");
//   4. a last symbol with bits set beyond the encoded bytes ("Invalid last symbol {byte}, offset {i}.").
Result<std::string> decode(std::string_view text) {
  const std::size_t pad_start = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < pad_start; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (kTable[b] == kInvalid) return fail(fmt::format("Invalid symbol {}, offset {}.", b, i));
  }
  for (std::size_t i = pad_start; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '=') continue;
    // A symbol after padding: the padding itself is the stray byte.
    if (kTable[b] != kInvalid) return fail(fmt::format("Invalid symbol {}, offset {}.", '=' + 0, pad_start));
    return fail(fmt::format("Invalid symbol {}, offset {}.", b, i));
  }
  const std::size_t symbols = pad_start;
  const std::size_t pads = text.size() - symbols;
  if (symbols % 4 == 1) return fail(fmt::format("Invalid input length: {}", symbols));
  const std::size_t needed_pads = (4 - symbols % 4) % 4;
  if (pads != needed_pads) return fail(std::string("Invalid padding"));
  if (symbols % 4 != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    const std::uint8_t unused_mask = symbols % 4 == 2 ? 0x0F : 0x03;
    if ((kTable[last] & unused_mask) != 0) {
      return fail(fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1));
    }
  }

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kTable[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace corvane::base64
