#include "tarn/fidoproc/fido_message_number.h"

#include <gtest/gtest.h>

#include "tarn/fidoproc/fido_test_fixture.h"

namespace tarn {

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
    const std::string log = ReadFile(Root + "/trace.log");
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

// The netmail directory is known after the first probe; what another
// program writes into it, or deletes, meanwhile still counts.
TEST_F(NextMessageNumberTest, MessagesAnotherProgramWritesMeanwhileAreSkipped) {
  Present(1, 2);
  EXPECT_EQ(NextMessageNumber(), 3);
  WriteFile(Netmail("3.msg"), "x");  // the caller's message
  WriteFile(Netmail("4.MSG"), "x");
  WriteFile(Netmail("5.msg"), "x");
  EXPECT_EQ(NextMessageNumber(), 6);
  WriteFile(Netmail("7.Msg"), "x");
  std::filesystem::remove(Netmail("1.msg"));
  Shared.Fido.LastMessageNumber = 0;
  EXPECT_EQ(NextMessageNumber(), 1);
  Shared.Fido.LastMessageNumber = 6;
  EXPECT_EQ(NextMessageNumber(), 8);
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
  // In lower case, as a DOS disk copied to Linux has them: each probe for
  // "N.MSG" must find "N.msg" without reading the directory again.
  for (int n = 1; n <= 32767; ++n) WriteFile(Netmail(std::to_string(n) + ".msg"), "x");
  Shared.Fido.LastMessageNumber = 100;
  TPURG_EXPECT_FATAL_LINE(NextMessageNumber(), "*** Fatal Error - No free message number left in ");
}

}  // namespace

}  // namespace tarn
