// The operation driver on an in-process virtual drive: the drive, the output channels, a clock
// that moves only when something sleeps on it, the shared config and server status, and a
// recording stand-in for the exchange thread. The drive is brought into a phase through the
// real document sequences; phases no sequence reaches are set in its state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/drive_support.h"
#include "commands/sequences.h"
#include "operations/driver.h"
#include "output/output.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"

namespace fnstand::testing {

class RecordingExchange final : public ExchangeControl {
 public:
  ResultCode startExchange(const DriverConfig& config) override {
    ++starts;
    started = config;
    return startResult;
  }
  ResultCode refreshQueues() override {
    ++refreshes;
    return rc::Ok;
  }
  void signalNewDocument() override { ++signals; }

  int starts = 0;
  int refreshes = 0;
  int signals = 0;
  DriverConfig started;
  ResultCode startResult = rc::Ok;
};

inline DriveDateTime add_minutes(const DriveDateTime& at, std::int64_t minutes) {
  const std::int64_t seconds =
      seconds_from_date({static_cast<std::uint16_t>(2000 + at.year), at.month, at.day, at.hour, at.minute});
  const FnDateTime fn = date_from_seconds(static_cast<std::uint32_t>(seconds + minutes * 60));
  return {static_cast<std::uint8_t>(fn.year - 2000), fn.month, fn.day, fn.hour, fn.minute};
}

struct DriverBench {
  explicit DriverBench(sim::FaultConfig faults = {}) : faults_(faults) {
    sim::DriveIdentity id;
    install(sim::VirtualDrive::factory_state(id, wall()));
  }

  // A drive in `state`, reached through a fresh link (the transport is opened by BTD_Init).
  void install(const sim::DriveState& state) {
    link.setLink(nullptr);
    drive = std::make_unique<sim::VirtualDrive>(state, wall);
    link.setLink(std::make_unique<sim::SimLink>(*drive, clock, faults_));
  }
  // The same drive with its phase byte replaced (phases the sequences never reach here).
  void set_phase(std::uint8_t phase) {
    sim::DriveState s = drive->state();
    s.phase = phase;
    install(s);
    open();
  }
  void open() { ASSERT_EQ(link.open(), rc::Ok); }

  // Registration (format 1.2, the given modes) at 9:00 today.
  void register_drive(std::uint8_t work_mode = 0, std::uint8_t extra_mode = 0) {
    open();
    RegistrationEnd end = registration_end(today_at(9, 0));
    end.work_mode = work_mode;
    end.extra_mode = extra_mode;
    DocumentSign sign;
    ASSERT_EQ(RegisterFiscalA2(
                  docs, 0, 4, end, [](TlvWriter& w) { return registration_tlv(w, 4); }, sign),
              rc::Ok);
  }
  void open_shift() {
    ShiftReport shift;
    ASSERT_EQ(OpenShift(docs, today_at(9, 5), shift_open_tlv, shift), rc::Ok);
  }

  // Every log line written so far, and the one being assembled.
  std::string log() const {
    std::string text;
    for (const std::string& line : output.pending(Channel::Log)) text += line + "\n";
    return text + output.pendingLine(Channel::Log);
  }
  std::vector<std::string> printed() const { return output.pending(Channel::Print); }
  void clear_output() {
    output.clear(Channel::Log);
    output.clear(Channel::Print);
  }

  sim::WallClock wall = sim::local_wall_clock();
  FakeClock clock;
  Output output;
  std::unique_ptr<sim::VirtualDrive> drive;  // outlives the link that talks to it
  DriveLink link{output.log(), clock};
  SharedDriverConfig config;
  SharedServerStatus serverStatus;
  RecordingExchange exchange;
  OperationDriver driver{link, output, config, serverStatus, &exchange};
  DocumentContext docs{link, output.log()};

 private:
  sim::FaultConfig faults_;
};

}  // namespace fnstand::testing
