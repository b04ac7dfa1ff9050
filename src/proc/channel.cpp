#include "proc/channel_detail.hpp"

namespace corvane::proc {

EventReceiver::EventReceiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
EventReceiver::EventReceiver(EventReceiver&&) noexcept = default;
EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}
EventReceiver::~EventReceiver() { close(); }

namespace {

ChildEvent copy_out(detail::Channel& channel) {
  const detail::Item& item = channel.current;
  ChildEvent event;
  event.kind = item.kind;
  event.data = std::string(item.at(channel.cursor));
  event.exit_code = item.exit_code;
  event.signal = item.signal;
  ++channel.cursor;
  return event;
}

}  // namespace

std::optional<ChildEvent> EventReceiver::next() {
  if (!channel_ || channel_->advance(nullptr) != Wait::event) return std::nullopt;
  return copy_out(*channel_);
}

EventReceiver::Wait EventReceiver::next_for(std::chrono::milliseconds timeout, ChildEvent& event) {
  return next_until(std::chrono::steady_clock::now() + timeout, event);
}

EventReceiver::Wait EventReceiver::next_until(std::chrono::steady_clock::time_point deadline, ChildEvent& event) {
  if (!channel_) return Wait::end;
  const Wait waited = channel_->advance(&deadline);
  if (waited == Wait::event) event = copy_out(*channel_);
  return waited;
}

EventReceiver::Wait EventReceiver::next_batch(EventBatch& batch) { return take_batch(nullptr, batch); }

EventReceiver::Wait EventReceiver::next_batch_until(std::chrono::steady_clock::time_point deadline, EventBatch& batch) {
  return take_batch(&deadline, batch);
}

EventReceiver::Wait EventReceiver::take_batch(const std::chrono::steady_clock::time_point* deadline,
                                              EventBatch& batch) {
  if (!channel_) return Wait::end;
  const Wait waited = channel_->advance(deadline);
  if (waited != Wait::event) return waited;
  batch.item_ = &channel_->current;
  batch.first_ = channel_->cursor;
  batch.last_ = channel_->current.count();
  channel_->cursor = batch.last_;
  return waited;
}

void EventReceiver::close() {
  if (channel_) channel_->close();
}

ChildEvent::Kind EventBatch::kind() const { return item_->kind; }
std::string_view EventBatch::operator[](std::size_t i) const { return item_->at(first_ + i); }

std::string EventBatch::take(std::size_t i) {
  detail::Item& item = *item_;
  if (item.count() != 1 || !item.has_lines()) return std::string(item.at(first_ + i));
  const detail::Item::Span line = std::exchange(item.lines[0], {});
  std::string bytes = std::move(item.bytes);
  item.bytes = std::string();
  bytes.erase(line.at + line.size);
  bytes.erase(0, line.at);
  return bytes;
}
std::optional<int> EventBatch::exit_code() const { return item_->exit_code; }
std::optional<int> EventBatch::signal() const { return item_->signal; }

}  // namespace corvane::proc
