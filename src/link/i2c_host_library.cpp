/*
 * Drives an I2C host adapter through its vendor library, loaded at run time. open() loads the
 * library, looks up every function, opens port 0 and powers the target; transfers then pass
 * straight through the looked-up pointers. Those pointers lead into the loaded library, so open()
 * must have succeeded before any transfer. close() releases the handle first and the library
 * second.
 */
#include "link/i2c_host_library.h"

#include <dlfcn.h>

#include "base/file_io.h"
#include "link/i2c_host_api.h"

namespace fnstand {

namespace {

class HostLibraryBus final : public I2cBus {
 public:
  explicit HostLibraryBus(std::string path) : path_(std::move(path)) {}
  ~HostLibraryBus() override { close(); }

  bool open(TextOut& log, std::uint16_t, LinkFailure& failure) override {
    // Lets go of an earlier handle and library, so opening again does not leak them.
    close();
    // A failed lookup leaves the library loaded; the next close(), or the destructor, releases it.
    if (!load(log, failure)) return false;
    handle_ = open_(0);
    if (handle_ <= 0) {
      log.printf("Unable to open Aardvark device on port %d\n", 0);
      log.printf("Error code = %d\n", handle_);
      failure = {LinkFailure::Kind::OsError, 0, 0,
                 string_printf("the I2C host adapter on port 0 did not open (code %d)", handle_)};
      // The failed open left a status of 0 or below here. Zero is the "no handle" value that
      // isOpen() and close() test for.
      handle_ = 0;
      return false;
    }
    configure_(handle_, i2c_host::kModeI2cAndSpi);
    targetPower_(handle_, i2c_host::kTargetPowerBoth);
    log.printf("Bitrate set to %d kHz\n", bitrate_(handle_, i2c_host::kBitrateKHz));
    // Blocks until the drive has had time to start; a command sent earlier would find it not ready
    // to answer.
    sleep_(i2c_host::kPowerUpMs);
    return true;
  }

  // The handle has to be closed while the library is still loaded, since close_ points into it.
  // Both members are reset, so calling this again, as the destructor does, has no effect.
  void close() override {
    if (handle_ > 0 && close_) close_(handle_);
    handle_ = 0;
    if (library_) ::dlclose(library_);
    library_ = nullptr;
  }

  bool isOpen() const override { return handle_ > 0; }

  // Returns the library's own number, bytes moved or a negative status, which I2cLink interprets.
  // The library takes the count before the data pointer.
  int write(std::uint16_t slave, const std::uint8_t* bytes, std::uint16_t count) override {
    return write_(handle_, slave, i2c_host::kNoFlags, count, bytes);
  }
  int read(std::uint16_t slave, std::uint8_t* bytes, std::uint16_t count) override {
    return read_(handle_, slave, i2c_host::kNoFlags, count, bytes);
  }
  int setBusTimeout(std::uint16_t ms) override { return busTimeout_(handle_, ms); }
  // Falls back to the bare number when the library offers no text for the status.
  std::string statusText(int status) override {
    const char* text = statusString_ ? statusString_(status) : nullptr;
    return text ? std::string(text) : string_printf("status %d", status);
  }

 private:
  // Looks up one function and stores it with its proper type. A missing one is named in both the
  // log and the failure.
  template <typename Fn>
  bool symbol(TextOut& log, const char* name, Fn& out, LinkFailure& failure) {
    out = reinterpret_cast<Fn>(::dlsym(library_, name));
    if (out) return true;
    log.printf("I2C host adapter library %s has no %s\n", path_.c_str(), name);
    failure = {LinkFailure::Kind::Misuse, 0, 0, "the I2C host adapter library " + path_ + " has no " + name};
    return false;
  }

  bool refuse(TextOut& log, LinkFailure& failure, const std::string& why) {
    log.write("I2C host adapter library: " + why + "\n");
    failure = {LinkFailure::Kind::Misuse, 0, 0, "I2C host adapter library: " + why};
    return false;
  }

  bool load(TextOut& log, LinkFailure& failure) {
    // A bare name would be searched for along the loader's path, a relative one from the
    // working folder: either could load a library nobody chose.
    if (path_.empty()) return refuse(log, failure, "no path set (the \"I2C\" settings, key Library)");
    if (path_.front() != '/') return refuse(log, failure, path_ + " is not an absolute path");
    std::string why;
    // Rejects a path that is not a regular file before the loader, which would run the library's
    // initialisation code, sees it.
    if (checkRegularFile(path_, &why) != rc::Ok) return refuse(log, failure, path_ + ": " + why);
    ::dlerror();
    // RTLD_NOW makes unresolved references fail here instead of at the first call during an
    // exchange; RTLD_LOCAL keeps the library's symbols from being used to resolve those of
    // libraries loaded later.
    library_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
      const char* error = ::dlerror();
      return refuse(log, failure, path_ + " cannot be loaded: " + (error ? error : "unknown error"));
    }
    // The chain stops at the first missing function, so the failure names that one and open()
    // never calls through a null pointer.
    return symbol(log, "c_aa_open", open_, failure) && symbol(log, "c_aa_close", close_, failure) &&
           symbol(log, "c_aa_configure", configure_, failure) &&
           symbol(log, "c_aa_target_power", targetPower_, failure) &&
           symbol(log, "c_aa_i2c_bitrate", bitrate_, failure) &&
           symbol(log, "c_aa_sleep_ms", sleep_, failure) && symbol(log, "c_aa_i2c_write", write_, failure) &&
           symbol(log, "c_aa_i2c_read", read_, failure) &&
           symbol(log, "c_aa_i2c_bus_timeout", busTimeout_, failure) &&
           symbol(log, "c_aa_status_string", statusString_, failure);
  }

  std::string path_;
  void* library_ = nullptr;
  int handle_ = 0;
  i2c_host::OpenFn open_ = nullptr;
  i2c_host::CloseFn close_ = nullptr;
  i2c_host::ConfigureFn configure_ = nullptr;
  i2c_host::TargetPowerFn targetPower_ = nullptr;
  i2c_host::BitrateFn bitrate_ = nullptr;
  i2c_host::SleepFn sleep_ = nullptr;
  i2c_host::WriteFn write_ = nullptr;
  i2c_host::ReadFn read_ = nullptr;
  i2c_host::BusTimeoutFn busTimeout_ = nullptr;
  i2c_host::StatusStringFn statusString_ = nullptr;
};

}  // namespace

std::unique_ptr<I2cBus> makeHostLibraryBus(std::string libraryPath) {
  return std::make_unique<HostLibraryBus>(std::move(libraryPath));
}

}  // namespace fnstand
