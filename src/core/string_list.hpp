// A list of strings in one buffer, for lists read from outside: a body may hold millions of short
// entries, which cost about their text here, where a vector of strings would cost 32 bytes an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::json {

class StringList {
 public:
  StringList() = default;
  StringList(std::initializer_list<std::string_view> items) {
    for (std::string_view item : items) push_back(item);
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

  // Room for `count` entries of `bytes` in all, so that filling the list never copies it.
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  void push_back(std::string_view item) {
    // Entries come from one read text, which is far smaller; the ends are 32-bit to keep them small.
    if (bytes_.size() + item.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("string list too long");
    }
    bytes_.append(item);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterator() = default;
    std::string_view operator*() const { return (*list_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class StringList;
    iterator(const StringList* list, std::size_t index) : list_(list), index_(index) {}
    const StringList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  bool operator==(const StringList& other) const = default;

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace corvane::json
