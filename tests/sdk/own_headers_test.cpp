// A calling program with headers of its own whose names are the libraries' folder names
// (records/coding.h, platform/console.h, general/text.h) on its include path, beside the
// libraries' own: both sets are used in one program, and neither takes the other's place.
// It links the Fido library by its deprecated name, Tarn::fido, and prints the version of the
// headers and of the archives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/tests/sdk/consumer_build.h"
#include "tarn/tests/support/bbs_fixture.h"

namespace {

// Each header of the program's own holds what no header of the libraries has, behind a guard
// of its own: an SDK header that took it in place of its own would not compile.
void WriteOwnProgram(TempDir& dir) {
  dir.Write("project/CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.16)\nproject(own_headers LANGUAGES CXX)\n"
            "set(CMAKE_CXX_STANDARD 20)\n"
            "if(TARN_SOURCE_DIR)\n"
            "  add_subdirectory(${TARN_SOURCE_DIR} tarn EXCLUDE_FROM_ALL)\n"
            "else()\n"
            "  find_package(Tarn 5.60 CONFIG REQUIRED COMPONENTS general fido)\n"
            "endif()\n"
            "add_executable(own_headers main.cpp)\n"
            "target_include_directories(own_headers PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})\n"
            "target_link_libraries(own_headers PRIVATE Tarn::general Tarn::fido)\n");
  dir.Write("project/records/coding.h",
            "#ifndef OWN_RECORDS_CODING_H\n#define OWN_RECORDS_CODING_H\n"
            "namespace own { inline int RecordCode() { return 7; } }\n#endif\n");
  dir.Write("project/platform/console.h",
            "#ifndef OWN_PLATFORM_CONSOLE_H\n#define OWN_PLATFORM_CONSOLE_H\n"
            "namespace own { inline const char* ConsoleName() { return \"own console\"; } }\n"
            "#endif\n");
  dir.Write("project/general/text.h",
            "#ifndef OWN_GENERAL_TEXT_H\n#define OWN_GENERAL_TEXT_H\n#include <string>\n"
            "namespace own { inline std::string Shout(std::string s) { return s + \"!\"; } }\n"
            "#endif\n");
  dir.Write("project/main.cpp",
            "#include \"general/text.h\"\n"
            "#include \"platform/console.h\"\n"
            "#include \"records/coding.h\"\n"
            "#include <tarn/fidoproc/fido_address.h>\n"
            "#include <tarn/general/text.h>\n"
            "#include <tarn/platform/console.h>\n"
            "#include <tarn/records/coding.h>\n"
            "#include <tarn/version.h>\n"
            "#include <cstdint>\n#include <cstdio>\n"
            "int main() {\n"
            "  uint8_t bytes[2];\n"
            "  tarn::coding::EncodeFixed16(bytes, 513);\n"
            "  std::printf(\"own: %d %s %s\\n\", own::RecordCode(), own::ConsoleName(),\n"
            "              own::Shout(\"hi\").c_str());\n"
            "  std::printf(\"tarn: %d %s\\n\", tarn::coding::DecodeFixed16(bytes),\n"
            "              tarn::UpperCase(\"hi\").c_str());\n"
            "  std::printf(\"headers %d.%d.%d %s, library %s\\n\", TARN_VERSION_MAJOR,\n"
            "              TARN_VERSION_MINOR, TARN_VERSION_PATCH, TARN_VERSION_STRING,\n"
            "              tarn::LibraryVersion());\n"
            "}\n");
}

// Against the installed copy, and with the source tree as a subproject (whose include root is
// in the build tree).
TEST(OwnHeaders, ProgramWithFoldersNamedAsTheLibrariesUsesBothAndPrintsTheVersion) {
  const std::vector<std::string> ways[] = {
      {"-DCMAKE_PREFIX_PATH=" + SdkPrefix()},
      {"-DTARN_SOURCE_DIR=" + std::string(TPURG_SOURCE_DIR),
       "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
  };
  for (const std::vector<std::string>& definitions : ways) {
    SCOPED_TRACE(definitions[0]);
    TempDir dir;
    WriteOwnProgram(dir);
    const std::string build = dir.Path("build");
    const BuildResult made = BuildCMakeProject(dir.Path("project"), build, definitions);
    ASSERT_TRUE(made.Ok) << made.Log;
    const ProgramRun run = RunProgram(build + "/own_headers", {}, ProgramOptions{});
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_EQ(run.Output,
              "own: 7 own console hi!\n"
              "tarn: 513 HI\n"
              "headers 5.60.0 5.60.00, library 5.60.00\n");
  }
}

}  // namespace
