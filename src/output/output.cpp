/*
 * Collects text pieces from any thread into lines and hands them to the panes in batches. A log or
 * TLV piece joins its channel's unfinished line until write() closes that line and passes it to
 * queueText(); tape lines and QR codes go straight into the pending list. flush() then moves the
 * pending entries into the panes that are set. The channels share their owner's mutex_, which is
 * not recursive, so queueText() and flushText() expect it held and must not take it.
 */
#include "output/output.h"

namespace fnstand {

// An emptying still owed was meant for the old pane, so it is cancelled; the pending lines stay
// and go to the new pane at the next flush.
void OutputChannel::setPane(Pane* pane) {
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  pane_ = pane;
  clearPane_ = false;
}

bool TextChannel::enabled() const {
  return owner_->enabled();
}

bool TextChannel::traceFrames() const {
  return owner_->enabled() && owner_->frameTrace();
}

void TextChannel::write(std::string_view piece) {
  if (!owner_->enabled() || piece.empty()) return;
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  const bool closes = piece.back() == '\n';
  // The length is tested before the piece is added: a line holding 120 characters still waits,
  // while one holding 121 is closed by the next piece even without a line feed. Line feeds inside
  // a piece stay in the entry.
  if (closes || line_.size() > kLongLine) {
    if (closes) piece.remove_suffix(1);
    line_.append(piece);
    owner_->queueText(*this, std::move(line_));
    // A moved-from string has unspecified content; clear() makes it surely empty for the next
    // line.
    line_.clear();
  } else {
    line_.append(piece);
  }
}

void LogChannel::log(const char* format, ...) {
  if (!enabled()) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void TlvChannel::tlv(const char* format, ...) {
  if (!enabled()) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

ResultCode PrintChannel::endDocument(bool printedAnyLine) {
  if (!printedAnyLine) return rc::Ok;
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  // All three go in under one lock, so no line from another thread lands between them.
  for (int i = 0; i < 3; ++i) pending_.emplace_back();
  return rc::Ok;
}

ResultCode PrintChannel::printQr(std::string_view payload) {
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  pending_.push_back(qrEntry(payload));
  return rc::Ok;
}

ResultCode PrintChannel::printLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  pending_.emplace_back(text);
  return rc::Ok;
}

Output::Output() : log_(*this), tlv_(*this), print_(*this) {}

OutputChannel& Output::channel(Channel which) {
  switch (which) {
    case Channel::Log:
      return log_;
    case Channel::Tlv:
      return tlv_;
    case Channel::Print:
      break;
  }
  return print_;
}

void Output::setPanes(Pane* log, Pane* tlv, Pane* print) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.pane_ = log;
  tlv_.pane_ = tlv;
  print_.pane_ = print;
  log_.clearPane_ = tlv_.clearPane_ = print_.clearPane_ = false;
}

TextChannel& Output::trace() {
  if (traceTarget_ == TraceTarget::Tlv) return tlv_;
  return log_;
}

void Output::queueText(OutputChannel& channel, std::string line) {
  // The flush empties a pane past its limit before the next line, so of the lines queued since
  // the last flush only those after the last such emptying would stay: the pane is to be emptied
  // and the ones before are let go now. A burst between two flushes holds at most the limit.
  if (Pane* pane = channel.pane_; pane && !keepLog_ && !showsEveryLine_) {
    // With an emptying owed the pane counts as empty. Example: the pane shows 9998 lines and 3 are
    // pending, 10001 in all, so the 3 are dropped, the emptying is noted and the new line is the
    // first one kept.
    const std::size_t shown = channel.clearPane_ ? 0 : pane->lineCount();
    if (shown + channel.pending_.size() > kPaneLimit) {
      channel.pending_.clear();
      channel.clearPane_ = true;
    }
  }
  channel.pending_.push_back(std::move(line));
}

void Output::flushText(OutputChannel& channel, bool keep) {
  Pane* pane = channel.pane_;
  if (!pane) return;
  if (channel.clearPane_) {
    pane->clear();
    channel.clearPane_ = false;
  }
  for (const std::string& entry : channel.pending_) {
    if (!keep && pane->lineCount() > kPaneLimit) pane->clear();
    pane->appendLine(entry);
  }
  channel.pending_.clear();
}

void Output::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool keep = keepLog_;
  flushText(log_, keep);
  if (Pane* pane = print_.pane_; pane && !print_.pending_.empty()) {
    // The tape is bounded whatever "не сбрасывать лог" says, checked once per batch.
    if (pane->lineCount() > kPaneLimit) pane->clear();
    for (const std::string& entry : print_.pending_) pane->appendLine(entry);
    print_.pending_.clear();
  }
  flushText(tlv_, keep);
}

void Output::clear(Channel which) {
  std::lock_guard<std::mutex> lock(mutex_);
  OutputChannel& c = channel(which);
  c.pending_.clear();
  c.clearPane_ = false;
  if (c.pane_) c.pane_->clear();
}

std::vector<std::string> Output::pending(Channel which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // channel() has no const form; the cast serves only to read, and the copy is made while the lock
  // is held.
  return const_cast<Output*>(this)->channel(which).pending_;
}

std::string Output::pendingLine(Channel which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (which) {
    case Channel::Log:
      return log_.line_;
    case Channel::Tlv:
      return tlv_.line_;
    case Channel::Print:
      break;
  }
  return {};
}

}  // namespace fnstand
