// The utility's side against a real virtual drive: fnsim on a pty reached through the serial
// link, plus the register's TLV contents that the sequences stream (registration, items,
// receipt closing), written with the codec as the operations will write them.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "base/text_out.h"
#include "commands/fnsim_process.h"
#include "commands/sequences.h"
#include "link/drive_link.h"
#include "link/serial_link.h"
#include "tlv/tlv.h"

namespace fnstand::testing {

// Today in the workstation's local time at the given hour and minute: the virtual drive's
// validity starts today, so documents dated today are always in its life span.
inline DriveDateTime today_at(std::uint8_t hour, std::uint8_t minute) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {static_cast<std::uint8_t>(tm.tm_year - 100), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday), hour, minute};
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One virtual drive served by fnsim, and one DriveLink to it over the real serial code.
class PtyDrive {
 public:
  explicit PtyDrive(const std::string& name) : dir_(name) {}
  ~PtyDrive() { link.close(); }

  // Starts fnsim (or restarts it on the same state file) and connects.
  ::testing::AssertionResult start(const std::vector<std::string>& options = {}) {
    link.close();
    options_ = options;
    if (!sim_.start(dir_.file("drive.state"), dir_.file("link"), options))
      return ::testing::AssertionFailure() << "fnsim did not start";
    return connect();
  }
  ::testing::AssertionResult restart() {
    link.close();
    sim_.stop();
    return start(options_);
  }
  ::testing::AssertionResult connect() {
    SerialLinkConfig config;
    config.port = sim_.link();
    config.scan.extraPaths = {sim_.link()};
    link.setLink(makeFnLink(TransportKind::Serial, log, real_clock(), config));
    const ResultCode r = link.open();
    if (r != rc::Ok)
      return ::testing::AssertionFailure() << "open " << sim_.link() << ": " << r << "\n" << log.text();
    return ::testing::AssertionSuccess();
  }
  FnsimProcess& sim() { return sim_; }

  StringOut log;
  DriveLink link{log};

 private:
  TempDir dir_;
  FnsimProcess sim_;
  std::vector<std::string> options_;
};

// Counts the new-document signals a sequence raises.
struct SignalCounter {
  int raised = 0;
  NewDocumentSignal signal() {
    return {[](void* user) { ++static_cast<SignalCounter*>(user)->raised; }, this};
  }
};

inline RegistrationEnd registration_end(const DriveDateTime& at) {
  RegistrationEnd end;
  end.date_time = at;
  end.inn = "7701234567";
  end.reg_number = "0000000001012345";
  end.taxation = 0x01;
  end.work_mode = 0x00;
  end.extra_mode = 0x00;
  end.ofd_inn = "7704211201";
  return end;
}

// The register's part of a registration report (format 1.2 path, no drive-added tags).
inline ResultCode registration_tlv(TlvWriter& w, std::uint8_t ffd_tag_value) {
  ResultCode r = w.put_byte(1189, ffd_tag_value);
  if (r == rc::Ok) r = w.put_ascii(1188, "fnstand", 8);
  if (r == rc::Ok) r = w.put_ascii(1048, "ООО Ромашка"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1021, "Кассир Иванов"_cpv, 64);
  if (r == rc::Ok) r = w.put_ascii(1009, "Москва, ул. Тверская, 1"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1187, "Магазин"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1013, "0000000000000777", 20);
  if (r == rc::Ok) r = w.put_ascii(1046, "ОФД"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1060, "www.nalog.gov.ru", 256);
  if (r == rc::Ok) r = w.put_ascii(1117, "kassa@example.ru", 64);
  return r;
}

// A registration (report kind 0) with registration_tlv: format 1.05 (`ffd` 2) by the first
// generation's commands, 1.1 or 1.2 (3, 4) by A2h.
inline ResultCode register_in_format(DocumentContext& doc, std::uint8_t ffd, const RegistrationEnd& end,
                                     DocumentSign& sign) {
  if (ffd == 2)
    return RegisterFiscal(
        doc, 0, end, [](TlvWriter& w) { return registration_tlv(w, 2); }, sign);
  return RegisterFiscalA2(
      doc, 0, ffd, end, [ffd](TlvWriter& w) { return registration_tlv(w, ffd); }, sign);
}

inline constexpr std::string_view kItemName = "Товар "_cpv;

// One receipt item of `price` kopecks, quantity 1; `name_size` pads the name so items can be
// made large enough to span windows.
inline ResultCode item_tlv(TlvWriter& w, int index, std::uint64_t price, std::size_t name_size = 32) {
  TlvWriter item;
  ResultCode r = w.begin_stlv(1059, 512, item);
  std::string name(kItemName);
  name += std::to_string(index) + " ";
  name.resize(name_size, 'x');
  if (r == rc::Ok) r = item.put_ascii(1030, name, 256);
  if (r == rc::Ok) r = item.put_money(1079, price);
  if (r == rc::Ok) r = item.put_fvln(1023, FvlnValue{0, 1});
  if (r == rc::Ok) r = item.put_byte(1212, 1);
  if (r == rc::Ok) r = item.put_byte(1214, 4);
  if (r == rc::Ok) r = item.put_money(1043, price);
  if (r == rc::Ok) r = item.put_byte(1199, 6);
  if (r == rc::Ok) r = w.end_stlv(item);
  return r;
}

// The closing part of a receipt paid in cash.
inline ResultCode receipt_closing_tlv(TlvWriter& w, std::uint64_t total) {
  ResultCode r = w.put_ascii(1048, "ООО Ромашка"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1021, "Кассир Иванов"_cpv, 64);
  if (r == rc::Ok) r = w.put_ascii(1009, "Москва, ул. Тверская, 1"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1187, "Магазин"_cpv, 256);
  if (r == rc::Ok) r = w.put_money(1215, 0);
  if (r == rc::Ok) r = w.put_money(1216, 0);
  if (r == rc::Ok) r = w.put_money(1217, 0);
  if (r == rc::Ok) r = w.put_money(1081, 0);
  if (r == rc::Ok) r = w.put_money(1031, total);
  if (r == rc::Ok) r = w.put_money(1105, total);
  if (r == rc::Ok) r = w.put_byte(1055, 1);
  return r;
}

inline ResultCode cashier_tlv(TlvWriter& w) {
  return w.put_ascii(1021, "Кассир Иванов"_cpv, 64);
}

inline ResultCode shift_open_tlv(TlvWriter& w) {
  ResultCode r = w.put_byte(1189, 4);
  if (r == rc::Ok) r = w.put_ascii(1188, "fnstand", 8);
  if (r == rc::Ok) r = cashier_tlv(w);
  return r;
}

}  // namespace fnstand::testing
