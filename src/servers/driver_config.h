// The configuration the connection flow hands to the operation driver and the exchange thread,
// refreshed by the send check boxes and "Применить". The window writes it while the exchange
// thread and the worker read it, so it lives in a SharedDriverConfig and is copied out under
// its lock; a reader works on its own copy for one step.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "servers/server_address.h"
#include "servers/shift_flags.h"

namespace fnstand {

struct DriverConfig {
  static constexpr std::uint8_t kApclAuto = 255;  // "Автоопред": decided at the first message
  static constexpr std::size_t kRegisterVersionMax = 21;

  ServerAddress ofd;                 // tab "сервер ОФД"
  ServerAddress ism;                 // tab "сервер ИСМ"
  ServerAddress okp;                 // tab "сервер ОКП"
  bool ismSend = false;              // "Отправлять уведомления в ИСМ"
  bool ofdSend = false;              // "Отправлять ФД в ОФД"
  bool okpAddressFromDrive = false;  // "Адрес/Порт из ФН"
  std::uint16_t serverTimeout = 10;  // s, "Тайм-аут ОФД/ИСМ/ОКП": OKP receive time-out
  std::uint16_t threadReceiveTimeout = 100;  // s, ten times the server time-out: OFD/ISM receive
  std::uint16_t exchangeLimit = 10;          // s, how long the thread retries a failing exchange
  std::uint16_t pollPeriod = 30;  // s, "Таймер ФН (период опроса)": idle pause - 1
  std::uint16_t errorPause = 30;  // s, "Таймер С!": error pause - 1
  std::uint32_t ismTimeout = 2;   // s, "Тайм-аут запросов ИСМ"
  std::uint32_t ismRepeats = 1;   // "Кол. повт.запросов ИСМ": attempts of a request
  // Rounds of the key update while the drive keeps asking for a repeat (status 30h); then 458.
  std::uint32_t keyUpdateRepeats = 10;
  std::uint8_t networkMode = 1;  // network channel number
  // The close-shift flag bytes; null: ISM results set no flags. Owned by the application context.
  ShiftFlagStore* shiftFlags = nullptr;
  std::uint32_t printReserved = 0;
  std::uint32_t tapeWidth = 32;          // "Ширина ленты", 16-40
  std::uint8_t apclVersion = kApclAuto;  // 0-4: 0.1, 1.0, 1.05, 1.1, 1.2; 255 automatic
  std::string registerVersion;           // EditVerKKM, cp1251, at most kRegisterVersionMax
  bool checkDocuments = true;            // pre-check the drive's state before each document
};

// The one DriverConfig of an application context, shared between threads.
class SharedDriverConfig {
 public:
  SharedDriverConfig() = default;
  explicit SharedDriverConfig(DriverConfig initial) : config_(std::move(initial)) {}
  SharedDriverConfig(const SharedDriverConfig&) = delete;
  SharedDriverConfig& operator=(const SharedDriverConfig&) = delete;

  DriverConfig copy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
  }
  void assign(const DriverConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
  }
  // Changes fields in place under the lock: `change(DriverConfig&)`. Keep it short; it must not
  // call back into this object.
  template <typename F>
  void update(F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::forward<F>(change)(config_);
  }

 private:
  mutable std::mutex mutex_;
  DriverConfig config_;
};

}  // namespace fnstand
