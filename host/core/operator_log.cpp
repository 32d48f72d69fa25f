/*
 * Lines lie end to end in text_; each line's start is kept as its low 32 bits in starts_, and
 * wraps_ marks where the high part rises; each change is passed to the view and the record when
 * they are set.
 */
#include "host/core/operator_log.h"

#include <algorithm>

namespace ph {

void OperatorLog::makeRoom(std::size_t n) {
  const std::size_t need = text_.size() + n;
  if (need <= text_.capacity()) return;
  // Grows by a quarter of the need plus 256 bytes, e.g. 1000 bytes needed reserves 1506.
  text_.reserve(need + need / 4 + 256);
}

std::size_t OperatorLog::start(std::size_t i) const {
  const auto high = static_cast<std::size_t>(std::upper_bound(wraps_.begin(), wraps_.end(), i) - wraps_.begin());
  return (high << 32) | starts_[i];
}

std::string_view OperatorLog::line(std::size_t i) const {
  const std::size_t from = start(i);
  const std::size_t to = i + 1 < starts_.size() ? start(i + 1) : text_.size();
  return std::string_view(text_.data() + from, to - from);
}

void OperatorLog::addLine(std::string line, bool provisional) {
  lastProvisional_ = provisional;
  if (starts_.size() == starts_.capacity()) starts_.reserve(starts_.size() + starts_.size() / 4 + 64);
  makeRoom(line.size());
  const std::size_t at = text_.size();
  // One entry per 4 GiB boundary passed since the last line, each naming the line about to be
  // added, so start() sees its high bits.
  for (std::size_t high = wraps_.size(); (at >> 32) > high; ++high) wraps_.push_back(starts_.size());
  starts_.push_back(static_cast<std::uint32_t>(at));
  text_.insert(text_.end(), line.begin(), line.end());
  if (view_) view_->lineAdded(line);
  if (record_) record_->lineAdded(line);
}

void OperatorLog::appendToLast(const std::string& text, bool provisional) {
  if (starts_.empty()) {
    addLine(text, provisional);
    return;
  }
  lastProvisional_ = lastProvisional_ || provisional;
  makeRoom(text.size());
  text_.insert(text_.end(), text.begin(), text.end());
  if (view_ || record_) {
    const std::string last(line(starts_.size() - 1));
    if (view_) view_->lastLineChanged(last);
    if (record_) record_->lastLineChanged(last);
  }
}

void OperatorLog::removeLast() {
  if (starts_.empty()) return;
  lastProvisional_ = false;
  text_.resize(start(starts_.size() - 1));
  starts_.pop_back();
  while (!wraps_.empty() && wraps_.back() == starts_.size()) wraps_.pop_back();
  if (view_) view_->lastLineRemoved();
  if (record_) record_->lastLineRemoved();
}

void OperatorLog::clear() {
  lastProvisional_ = false;
  text_.clear();
  text_.shrink_to_fit();
  starts_.clear();
  starts_.shrink_to_fit();
  wraps_.clear();
  if (view_) view_->cleared();
  if (record_) record_->cleared();
}

std::string OperatorLog::text() const {
  std::string t;
  t.reserve(text_.size() + 2 * starts_.size());
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    if (i) t += "\r\n";
    t += line(i);
  }
  return t;
}

}  // namespace ph
