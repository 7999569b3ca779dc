// The I2C host adapter's library as an I2cBus. The library is loaded at open from an absolute
// path the settings give (never found by a bare name, never from the working folder) and let go
// at close; a library or a call that is missing fails the open with a log line naming it.
#pragma once

#include <memory>
#include <string>

#include "link/i2c_link.h"

namespace fnstand {

std::unique_ptr<I2cBus> makeHostLibraryBus(std::string libraryPath);

}  // namespace fnstand
