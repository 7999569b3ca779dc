#include "base/unique_fd.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace fnstand {
namespace {

class CountingCloser final : public FdCloser {
 public:
  int close(int fd) override {
    closed.push_back(fd);
    return 0;
  }
  std::vector<int> closed;
};

// Every descriptor is closed exactly once, by its last owner, through the seam that opened it.
TEST(UniqueFd, EachDescriptorIsClosedOnceByItsLastOwner) {
  CountingCloser closer;
  {
    UniqueFd a(closer, 3);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 3);
    UniqueFd c(closer, 4);
    c = std::move(b);  // 4 goes, 3 moves over
    EXPECT_EQ(closer.closed, std::vector<int>{4});
    UniqueFd d(closer, 5);
    EXPECT_EQ(d.release(), 5);
    EXPECT_FALSE(d.valid());
    c.reset();
    c.reset();
  }
  EXPECT_EQ(closer.closed, (std::vector<int>{4, 3})) << "5 was released, not closed";
}

}  // namespace
}  // namespace fnstand
