// The three text channels of the window: the log, the TLV dump and the printed tape. Any thread
// writes; text collects as complete lines under one lock and moves into the panes only on
// flush() (the window's one-second timer), so a burst of trace output never touches a widget.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_out.h"
#include "output/pane.h"

namespace fnstand {

class Output;

enum class Channel { Log, Tlv, Print };

// Where a trace goes: the log channel or the TLV channel.
enum class TraceTarget : int { Log = 0, Tlv = 1 };

class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  Channel kind() const { return kind_; }
  void setPane(Pane* pane);
  Pane* pane() const { return pane_; }

 protected:
  OutputChannel(Output& owner, Channel kind) : owner_(&owner), kind_(kind) {}
  Output* owner_;
  Channel kind_;
  std::vector<std::string> pending_;  // guarded by the owner's lock
  // The flush empties the pane first: the lines it held are gone already (guarded as above).
  bool clearPane_ = false;

 private:
  friend class Output;
  Pane* pane_ = nullptr;
};

// LogChannel and TlvChannel: printf-style pieces; a line ends where a piece ends with a line
// feed, or with the first piece after the line being assembled has grown past 120 characters.
class TextChannel : public OutputChannel, public TextOut {
 public:
  static constexpr std::size_t kLongLine = 120;

  void write(std::string_view piece) override;
  bool enabled() const override;
  bool traceFrames() const override;

 protected:
  TextChannel(Output& owner, Channel kind) : OutputChannel(owner, kind) {}

 private:
  friend class Output;
  std::string line_;  // the line being assembled
};

class LogChannel final : public TextChannel {
 public:
  explicit LogChannel(Output& owner) : TextChannel(owner, Channel::Log) {}
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logv(const char* format, va_list args) { vprintf(format, args); }
};

class TlvChannel final : public TextChannel {
 public:
  explicit TlvChannel(Output& owner) : TextChannel(owner, Channel::Tlv) {}
  void tlv(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void tlvv(const char* format, va_list args) { vprintf(format, args); }
};

// Whole lines of the printed tape; always enabled.
class PrintChannel final : public OutputChannel {
 public:
  explicit PrintChannel(Output& owner) : OutputChannel(owner, Channel::Print) {}
  ResultCode beginDocument() { return rc::Ok; }
  // Three empty lines of paper feed, when the document printed at least one line.
  ResultCode endDocument(bool printedAnyLine);
  ResultCode printLine(std::string_view text);
  // A QR code under the lines so far (a qrEntry in the pane).
  ResultCode printQr(std::string_view payload);
};

// One per application context: the lock, the three channels, the flags and the trace target.
class Output {
 public:
  // A pane past this many lines is emptied before more is added (the log and TLV panes only when
  // keepLog is off).
  static constexpr std::size_t kPaneLimit = 10000;

  Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  LogChannel& log() { return log_; }
  TlvChannel& tlv() { return tlv_; }
  PrintChannel& print() { return print_; }
  OutputChannel& channel(Channel which);

  void setPanes(Pane* log, Pane* tlv, Pane* print);

  // "вести логирование": one flag for the log and the TLV channel, initially on.
  void setEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  // The drive link's frame traces in the log; the command line's --quiet turns them off.
  void setFrameTrace(bool on) { frameTrace_ = on; }
  bool frameTrace() const { return frameTrace_; }
  // "не сбрасывать лог": initially on.
  void setKeepLog(bool on) { keepLog_ = on; }
  bool keepLog() const { return keepLog_; }
  // A front end whose panes pass on every line as it comes (a terminal) sees even the lines a
  // pane is emptied of. Otherwise a log or TLV channel whose pane keeps only its last lines holds
  // no more pending lines than the pane would keep: the rest would be emptied out at the flush.
  void setShowsEveryLine(bool on) { showsEveryLine_ = on; }

  void setTraceTarget(TraceTarget target) { traceTarget_ = target; }
  TraceTarget traceTarget() const { return traceTarget_; }
  // The channel the selected trace goes to.
  TextChannel& trace();

  // Moves the pending lines into the panes. A channel without a pane keeps its lines.
  void flush();
  // Empties the channel's pending lines and its pane; a line still being assembled stays.
  void clear(Channel which);

  // Pending lines not yet flushed, for tests and for front ends without panes.
  std::vector<std::string> pending(Channel which) const;
  std::string pendingLine(Channel which) const;

 private:
  friend class OutputChannel;
  friend class TextChannel;
  friend class PrintChannel;

  void flushText(OutputChannel& channel, bool keep);
  // Under the lock: a complete line of the log or the TLV channel joins the pending ones.
  void queueText(OutputChannel& channel, std::string line);

  mutable std::mutex mutex_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> keepLog_{true};
  std::atomic<bool> frameTrace_{true};
  std::atomic<bool> showsEveryLine_{false};
  std::atomic<TraceTarget> traceTarget_{TraceTarget::Log};
  LogChannel log_;
  TlvChannel tlv_;
  PrintChannel print_;
};

}  // namespace fnstand
