/*
 * Builds the window's session on two clocks; pickers follow the first.
 */
#include "app/context.h"

namespace fnstand {

Context::Context(Clock& clock_, Clock& exchangeClock_, std::string workDir_)
    : Session(clock_, exchangeClock_), workDir(std::move(workDir_)), virtualClock(clock_) {}

}  // namespace fnstand
