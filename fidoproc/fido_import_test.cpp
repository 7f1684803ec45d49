/*
 * Runs source texts through both the measuring and the importing function and compares the bytes
 * that reach the target. The Import helper builds a fresh message file and target file each time,
 * so that one test may call it repeatedly. Besides returning the converted lines, it checks that
 * the old target content survives, that the record comes next, and that the measured count equals
 * the size of the lines.
 */
#include "tarn/fidoproc/fido_import.h"

#include <gtest/gtest.h>

#include "tarn/fidoproc/fido_test_fixture.h"

namespace tarn {

namespace {

class ImportTest : public FidoTestFixture {
 protected:
  void SetUp() override {
    FidoTestFixture::SetUp();
    // Bytes that count upward make a shifted or overwritten record visible.
    for (int i = 0; i < mail_record::kLength; ++i)
      Shared.MailRecord.Bytes[i] = static_cast<uint8_t>(i);
  }

  // Imports `text` (behind a 190-byte header in file 2) into a target file
  // that already holds `existing`; returns what was appended after the record.
  std::string Import(const std::string& text, int32_t length = -1,
                     const std::string& existing = "OLD") {
    // File 2 stays open when Import returns, so a second call in the same test has to close it
    // before writing the file anew.
    platform::CloseFile(2);
    platform::CloseFile(5);
    // The text starts at position 191, behind the header; TRAILING would appear in the result if
    // more than the given length were read.
    WriteFile(Netmail("1.msg"), std::string(190, 'H') + text + "TRAILING");
    WriteFile(Mail("base.bin"), existing);
    platform::OpenFile(Netmail("1.msg"), platform::FileMode::kBinary, platform::FileAccess::kRead,
                       2, 0);
    platform::OpenFile(Mail("base.bin"), platform::FileMode::kBinary,
                       platform::FileAccess::kReadWrite, 5, 0);
    const int32_t n = length < 0 ? static_cast<int32_t>(text.size()) : length;
    // Measuring moves file 2, but the import seeks to the start position again, so the order of
    // the two calls does not matter.
    const int32_t measured = MeasureMessageText(191, n);
    ImportMessageText(int16_t{5}, 191, n);
    platform::CloseFile(5);
    const std::string file = ReadFile(Mail("base.bin"));
    EXPECT_EQ(file.substr(0, existing.size()), existing);
    EXPECT_EQ(
        file.substr(existing.size(), mail_record::kLength),
        std::string(reinterpret_cast<const char*>(Shared.MailRecord.data()), mail_record::kLength));
    const std::string lines = file.substr(existing.size() + mail_record::kLength);
    EXPECT_EQ(static_cast<size_t>(measured), lines.size());
    return lines;
  }
};

TEST_F(ImportTest, ConvertsLineEnds) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Lines;
  } cases[] = {
      {"cr", "one\rtwo\r", "one\r\ntwo\r\n"},
      {"cr lf", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"soft line end", "one\x8Dtwo\x8D", "one\r\ntwo\r\n"},
      {"lf only runs together", "one\ntwo\n", "onetwo\r\n"},
      {"empty lines stay", "one\r\rtwo\r", "one\r\n\r\ntwo\r\n"},
      {"last line without cr", "one\rtwo", "one\r\ntwo\r\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Import(c.Text), c.Lines) << c.Name;
}

TEST_F(ImportTest, DropsKludgeAreaAndSeenByLines) {
  const std::string text =
      "AREA:SOME.ECHO\r\x01MSGID: 1:1/1 12345678\rHello\rarea:kept\rseen-by: kept\r"
      "--- TPURG\r * Origin: X (1:1/1)\rSEEN-BY: 1/1 1/2\r\x01PATH: 1/1\r";
  EXPECT_EQ(Import(text),
            "Hello\r\narea:kept\r\nseen-by: kept\r\n--- TPURG\r\n * Origin: X (1:1/1)\r\n");
}

TEST_F(ImportTest, KeepsAFinalKludgeWithoutCr) {
  EXPECT_EQ(Import("Hello\r\x01PATH: 1/1"), "Hello\r\n\x01PATH: 1/1\r\n");
}

TEST_F(ImportTest, BreaksLongLinesAtTheLastBlank) {
  std::string line(85, 'x');
  line[69] = ' ';  // position 70
  line[81] = ' ';  // position 82
  EXPECT_EQ(Import(line + "\r"), line.substr(0, 69) + "\r\n" + line.substr(70) + "\r\n");
}

TEST_F(ImportTest, BreaksAWordOfEightyCharacters) {
  const std::string word(80, 'w');
  EXPECT_EQ(Import(word + "next\r"), word + "\r\nnext\r\n");
  // The line is cut as soon as it reaches 80, so the CR that follows ends an empty line; 79
  // characters are not cut.
  EXPECT_EQ(Import(word + "\r"), word + "\r\n\r\n");
  EXPECT_EQ(Import(std::string(79, 'w') + "\r"), std::string(79, 'w') + "\r\n");
}

TEST_F(ImportTest, LongKludgeKeepsItsLastPiece) {
  // The marker goes out with the first 71 characters at the cut, so the remaining 20 no longer
  // look like a kludge when the CR arrives.
  const std::string kludge = "\x01" + std::string(70, 'k') + " " + std::string(20, 'e');
  EXPECT_EQ(Import(kludge + "\r"),
            "\x01" + std::string(70, 'k') + "\r\n" + std::string(20, 'e') + "\r\n");
}

TEST_F(ImportTest, LengthZeroWritesOnlyTheRecord) {
  EXPECT_EQ(Import("some text\r", 0), "");
}

TEST_F(ImportTest, ReadsOnlyTheGivenLength) {
  EXPECT_EQ(Import("one\rtwo\r", 5), "one\r\nt\r\n");
}

TEST_F(ImportTest, StopsAtTheEndOfTheSource) {
  // The length runs past the file: the text ends where the file does.
  EXPECT_EQ(Import("one\r", 5000), "one\r\nTRAILING\r\n");
}

TEST_F(ImportTest, HandlesTextsLongerThanABlock) {
  std::string text, lines;
  // The text comes to 11790 bytes, read in twelve blocks, so lines have to carry over from one
  // block to the next.
  for (int i = 0; i < 700; ++i) {
    const std::string line = "line number " + std::to_string(i);
    text += line + "\r\n";
    lines += line + "\r\n";
  }
  EXPECT_EQ(Import(text), lines);
}

TEST_F(ImportTest, AppendsToAnEmptyFile) {
  EXPECT_EQ(Import("a\r", -1, ""), "a\r\n");
}

}  // namespace

}  // namespace tarn
