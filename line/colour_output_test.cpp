/*
 * Drives the colour functions over an emulated line and compares the exact bytes that reach the
 * peer or the console device. The fixture selects ANSI mode with a remote caller, and single tests
 * then change the mode, the echo or the carrier. Expected sequences depend on the colours left by
 * the calls before them, so the order of calls within a test matters.
 */
#include "tarn/line/colour_output.h"

#include "tarn/line/line_test_fixture.h"

namespace tarn {

namespace {

class ColourOutputTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    WireCallerLine();
    Shared.Line.LocalMode = 0;
    Shared.Line.TerminalMode = 1;
    InstallSerialDriver(2, 0x2F8, 3, 0);
  }
  // Takes what has arrived since the last call, so each expectation sees the newest output alone.
  std::string Sent() { return pc::PeerTakeReceived(Peer); }
};

TEST_F(ColourOutputTest, SevenCallsSendOnlyWhatChanged) {
  struct Step {
    int16_t Code;
    const char* Sent;
  } steps[] = {{8, "\x1B[33m"}, {1, "\x1B[1;36m"}, {9, "\x1B[0;36m"}, {4, "\x1B[1;44;37m"},
               {4, ""},         {0, "\x1B[0m"},    {15, "\x1B[41m"}};
  // The steps share one colour state. Code 9 after code 1 keeps cyan but drops bold, which needs
  // "0;" and cyan again; the second 4 changes nothing and sends nothing.
  for (const Step& step : steps) {
    SetColour(step.Code);
    EXPECT_EQ(Sent(), step.Sent) << step.Code;
  }
  EXPECT_EQ(Shared.Line.CurrentIntensity, 0);
  EXPECT_EQ(Shared.Line.CurrentForeground, 7);
  EXPECT_EQ(Shared.Line.CurrentBackground, 1);
}

TEST_F(ColourOutputTest, CodesAboveThirtyFiveAreBoldForegrounds) {
  Shared.Line.CurrentBackground = 4;
  // 38 - 36 gives foreground 2, so bold and green are sent while the background stays 4.
  SetColour(38);  // the code character "b"
  EXPECT_EQ(Sent(), "\x1B[1;32m");
  EXPECT_EQ(Shared.Line.CurrentBackground, 4);
  // Z, code 35, is still the table's last entry: bold white on cyan.
  OutputText(
      "\x03"
      "Z!");
  // Bold is already on from the call before, so "1;" is absent and just the two colours change.
  EXPECT_EQ(Sent(), "\x1B[46;37m!");
}

TEST_F(ColourOutputTest, OutputTextSplitsAtCodes) {
  OutputText(
      "Hi \x03"
      "5there\x03"
      "0!");
  EXPECT_EQ(Sent(), "Hi \x1B[1;32mthere\x1B[0m!");
  OutputText("plain text");
  EXPECT_EQ(Sent(), "plain text");
  // A lone character 3 at the end has no code to apply and must not reach the caller.
  OutputText("end\x03");
  EXPECT_EQ(Sent(), "end");
}

TEST_F(ColourOutputTest, TerminalModesZeroAndThree) {
  Shared.Line.TerminalMode = 0;
  OutputText(
      "a\x03"
      "5b\x03"
      "0c");
  EXPECT_EQ(Sent(), "abc");
  Shared.Line.TerminalMode = 3;
  OutputText(
      "a\x03"
      "Bb");
  // The letter "B" arrives as the number 11, byte 0x0B, not as the letter itself.
  EXPECT_EQ(Sent(), std::string("a\x03\x0B"
                                "b"));
  SetColour(70);
  EXPECT_EQ(Sent(), std::string("\x03") + static_cast<char>(70));
  // 71 and -1 lie just outside the range 0 to 70 that passes through.
  SetColour(71);
  SetColour(-1);
  EXPECT_EQ(Sent(), "");
  // Pass-through does not look at LocalMode.
  Shared.Line.LocalMode = 1;
  SetColour(5);
  EXPECT_EQ(Sent(), "\x03\x05");
}

TEST_F(ColourOutputTest, LocalModeSendsNothingButEchoes) {
  CaptureConsoleDevice();
  Shared.Line.LocalMode = 1;
  Shared.Line.ConsoleEcho = 1;
  OutputText(
      "x\x03"
      "2y");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(ConsoleDevice(), "x\x1B[1;33my");
}

TEST_F(ColourOutputTest, NoCarrierNoOutputAnywhere) {
  CaptureConsoleDevice();
  Shared.Line.ConsoleEcho = 1;
  // With the carrier gone even the local echo stays silent, although ConsoleEcho is on.
  Peer.Carrier = false;
  OutputText(
      "gone\x03"
      "5");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(ConsoleDevice(), "");
  EXPECT_EQ(Shared.Line.CarrierLostReported, 1);
}

TEST_F(ColourOutputTest, ColourCodeText) {
  std::string text;
  ColourCodeText(12, text);
  EXPECT_EQ(text,
            "\x03"
            "C");
  ColourCodeText(7, text);
  EXPECT_EQ(text,
            "\x03"
            "7");
  ColourCodeText(35, text);
  EXPECT_EQ(text,
            "\x03"
            "Z");
  // Both conversions must agree for every code that has a digit or a capital letter.
  for (int16_t code = 0; code <= 35; ++code) {
    ColourCodeText(code, text);
    EXPECT_EQ(ColourCodeNumber(static_cast<unsigned char>(text[1])), code);
  }
}

TEST_F(ColourOutputTest, EraseAndClear) {
  EraseCharacters(2);
  EXPECT_EQ(Sent(), "\b \b\b \b");
  EraseCharacters(0);
  EraseCharacters(-3);
  EXPECT_EQ(Sent(), "");
  Shared.Line.ClearScreenPrefix = "\x0C";
  Shared.Line.ScreenLineCount = 12;
  ClearCallerScreen();
  EXPECT_EQ(Sent(), "\x1B[0m\x0C\x1B[2J");
  EXPECT_EQ(Shared.Line.ScreenLineCount, 0);
  // Mode 0 drops the colour reset, but the prefix and the erase sequence are still sent.
  Shared.Line.TerminalMode = 0;
  ClearCallerScreen();
  EXPECT_EQ(Sent(), "\x0C\x1B[2J");
}

}  // namespace

}  // namespace tarn
