/*
 * Moves and closes owned descriptors; assignment closes the one already held before taking over
 * the other's, together with its closer.
 */
#include "base/unique_fd.h"

namespace fnstand {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    closer_ = other.closer_;
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  // The closer that came with the descriptor does the closing; a negative fd_ means nothing is
  // held, so a repeated reset does nothing.
  if (fd_ >= 0 && closer_) closer_->close(fd_);
  fd_ = -1;
}

}  // namespace fnstand
