#include "fidoproc/fido_message_number.h"

#include <gtest/gtest.h>

#include "fidoproc/fido_test_fixture.h"

namespace {

class NextMessageNumberTest : public FidoTestFixture {
 protected:
  void Present(int from, int to) {
    for (int n = from; n <= to; ++n) WriteFile(Netmail(std::to_string(n) + ".msg"), "x");
  }
  // The message numbers FileExists was asked about, in order, from the trace log.
  std::vector<int> Probes() {
    platform::FlushFile(9);
    std::vector<int> probes;
    const std::string log = ReadFile(root_ + "/trace.log");
    const std::string marker = "netmail\\";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      probes.push_back(std::atoi(log.c_str() + at + marker.size()));
    }
    return probes;
  }
};

TEST_F(NextMessageNumberTest, CountsUpFromOneWhenNothingIsThere) {
  EXPECT_EQ(NextMessageNumber(), 1);
  EXPECT_EQ(NextMessageNumber(), 2);
  EXPECT_EQ(Shared.Fido.LastMessageNumber, 2);
}

TEST_F(NextMessageNumberTest, StepsDoubleAfterFiveCollisions) {
  Present(1, 12);
  EXPECT_EQ(NextMessageNumber(), 14);
  EXPECT_EQ(Probes(), (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 10, 12, 14}));
  EXPECT_EQ(Shared.Fido.LastMessageNumber, 14);
}

TEST_F(NextMessageNumberTest, EmptyMessageFileIsDeletedAndItsNumberUsed) {
  WriteFile(Netmail("1.msg"), "");
  EXPECT_EQ(NextMessageNumber(), 1);
  EXPECT_FALSE(Exists(Netmail("1.msg")));
}

TEST_F(NextMessageNumberTest, StartsAfterTheLastNumber) {
  Shared.Fido.LastMessageNumber = 40;
  Present(1, 3);
  EXPECT_EQ(NextMessageNumber(), 41);
}

TEST_F(NextMessageNumberTest, NeverPassesTheHighestNumber) {
  // From 32751 the steps reach 32765 and would jump to 32769; 32756 was
  // jumped over and is the first free number from the first probe up.
  Shared.Fido.LastMessageNumber = 32750;
  Present(32751, 32767);
  std::filesystem::remove(Netmail("32756.msg"));
  EXPECT_EQ(NextMessageNumber(), 32756);

  Present(32756, 32756);
  Shared.Fido.LastMessageNumber = 32750;
  EXPECT_EQ(NextMessageNumber(), 1);  // then the numbers below the first probe

  Present(1, 1);
  Shared.Fido.LastMessageNumber = 32767;
  EXPECT_EQ(NextMessageNumber(), 2);
}

TEST_F(NextMessageNumberTest, EndsTheProgramWhenNoNumberIsFree) {
  // Names as probed, so that each probe finds its file at once.
  for (int n = 1; n <= 32767; ++n) WriteFile(Netmail(std::to_string(n) + ".MSG"), "x");
  Shared.Fido.LastMessageNumber = 100;
  EXPECT_FATAL_LINE(NextMessageNumber(), "*** Fatal Error - No free message number left in ");
}

}  // namespace
