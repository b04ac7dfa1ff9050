// The values of a read text as callers see them, and the ranges of their children.
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>

#include "core/record.hpp"
#include "core/record_detail.hpp"

namespace corvane::json {

// A node with no document is a default-constructed null; every other accessor likewise asks the
// document about the slot at index_.
Node::Kind Node::kind() const { return doc_ ? doc_->kind(index_) : Kind::null; }

// Only the lead byte is checked, so the `true` literal is the one value that answers true;
// `false`, other kinds and a null node give false.
bool Node::boolean() const { return doc_ && doc_->lead(index_) == 't'; }

bool Node::negative() const { return kind() == Kind::integer && doc_->number(index_).negative; }

std::int64_t Node::integer() const {
  if (kind() != Kind::integer) return 0;
  return doc_->number(index_).integer;
}

std::uint64_t Node::uinteger() const {
  if (kind() != Kind::integer) return 0;
  return doc_->number(index_).uinteger;
}

double Node::floating() const {
  if (kind() != Kind::floating) return 0;
  return doc_->number(index_).floating;
}

// A lead byte of '-' or a digit marks a number, so no kind lookup is needed; an integer converts
// from its signed form when negative and from its unsigned form otherwise, so "-3" gives -3.0 and
// "18446744073709551615" keeps its magnitude.
double Node::as_double() const {
  if (!doc_) return 0;
  const char lead = doc_->lead(index_);
  if (lead != '-' && (lead < '0' || lead > '9')) return 0;
  const detail::Number n = doc_->number(index_);
  if (n.kind == Kind::floating) return n.floating;
  return n.negative ? static_cast<double>(n.integer) : static_cast<double>(n.uinteger);
}

std::string Node::string() const {
  std::string out;
  // Other kinds leave `out` empty, because decoding runs only when the slot starts with a quote.
  if (doc_ && doc_->lead(index_) == '"') doc_->decode_string(index_, out);
  return out;
}

// A default Node has no document, so the range it wraps has begin() equal to end().
Node::Items Node::items() const { return Items(kind() == Kind::array ? *this : Node()); }

Node::Members Node::members() const { return Members(kind() == Kind::object ? *this : Node()); }

std::size_t Node::line() const { return doc_ ? doc_->position(index_).first : 0; }

std::size_t Node::column() const { return doc_ ? doc_->position(index_).second : 0; }

std::string Node::dump() const { return doc_ ? doc_->dump(index_) : "null"; }

std::size_t Node::held_bytes() const { return doc_ ? doc_->held_bytes() : 0; }

std::optional<Node> Node::find(std::string_view key) const {
  if (kind() != Kind::object) return std::nullopt;
  std::optional<std::uint32_t> found;
  const std::uint32_t end = doc_->children_end(index_);
  // The key sits at slot k and its value at k + 1; after(k + 1) steps past the value and its
  // children to the next key. The loop does not stop at a match, so {"a":1,"a":2} yields the node
  // holding 2.
  for (std::uint32_t k = doc_->first_child(index_); k < end; k = doc_->after(k + 1)) {
    if (doc_->string_equals(k, key)) found = k + 1;
  }
  if (!found) return std::nullopt;
  return doc_->node(*found);
}

void Node::keys(const std::function<void(std::string_view)>& each) const {
  if (kind() != Kind::object) return;
  std::string key;
  // One string buffer is reused for every key; the view passed to `each` is valid only during that
  // call.
  for (std::uint32_t k : doc_->sorted_keys(index_)) {
    key.clear();
    doc_->decode_string(k, key);
    each(key);
  }
}

// An empty range has no document; begin and end then meet at slot 0.
template <class Value>
typename Node::Children<Value>::iterator Node::Children<Value>::begin() const {
  if (!parent_.doc_) return {};
  return iterator(parent_.doc_, parent_.doc_->first_child(parent_.index_));
}

template <class Value>
typename Node::Children<Value>::iterator Node::Children<Value>::end() const {
  if (!parent_.doc_) return {};
  return iterator(parent_.doc_, parent_.doc_->children_end(parent_.index_));
}

template <class Value>
std::size_t Node::Children<Value>::size() const {
  // Counting walks the whole range, so each call costs time in proportion to the number of
  // children.
  return static_cast<std::size_t>(std::distance(begin(), end()));
}

// A member takes two slots, its key's and its value's.
template <class Value>
Value Node::Children<Value>::iterator::operator*() const {
  if constexpr (std::is_same_v<Value, Member>) {
    Member member;
    doc_->decode_string(index_, member.first);
    member.second = doc_->node(index_ + 1);
    return member;
  } else {
    return doc_->node(index_);
  }
}

template <class Value>
typename Node::Children<Value>::iterator& Node::Children<Value>::iterator::operator++() {
  // For a member the step starts from the value slot, so both the key and the value's subtree are
  // skipped; for an array element, after() skips the element's own subtree.
  index_ = doc_->after(std::is_same_v<Value, Member> ? index_ + 1 : index_);
  return *this;
}

// These explicit instantiations supply the two kinds of range that the header declares extern.
template class Node::Children<Node>;
template class Node::Children<Member>;
}  // namespace corvane::json
