// The names the installed archives define for the linker: every one lies in namespace tarn, or is
// the compiler's or the standard library's own (an instantiated std:: template, a typeinfo the
// compiler made, a sanitizer's shadow of a tarn name). A name outside them would clash with, or
// silently stand in for, a calling program's own of the same name.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/tests/sdk/consumer_build.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Skips a mangled call offset of a thunk: h<offset>_ or v<offset>_<offset>_.
bool SkipCallOffset(std::string_view& s) {
  if (s.empty() || (s[0] != 'h' && s[0] != 'v')) return false;
  const int numbers = s[0] == 'h' ? 1 : 2;
  s.remove_prefix(1);
  for (int i = 0; i < numbers; ++i) {
    const size_t end = s.find('_');
    if (end == std::string_view::npos) return false;
    s.remove_prefix(end + 1);
  }
  return true;
}

// Whether the mangled name at the start of `s` begins in tarn::, in std:: or in one of the
// compiler's reserved namespaces (__gnu_cxx::, __cxxabiv1::).
bool NameStartsInAllowedNamespace(std::string_view s) {
  if (StartsWith(s, "N")) {
    s.remove_prefix(1);
    while (!s.empty() && std::string_view("rVKRO").find(s[0]) != std::string_view::npos) {
      s.remove_prefix(1);
    }
  }
  // std:: and its abbreviations (std::allocator, std::basic_string, std::string, the streams).
  if (s.size() >= 2 && s[0] == 'S' &&
      std::string_view("tabsiod").find(s[1]) != std::string_view::npos) {
    return true;
  }
  size_t digits = 0;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
  if (digits == 0) return false;  // an operator or a special name at the global level
  const std::string_view name = s.substr(digits, std::stoul(std::string(s.substr(0, digits))));
  return name == "tarn" || StartsWith(name, "__");
}

bool IsTarnOrCompilerSymbol(std::string_view symbol) {
  if (!StartsWith(symbol, "_Z")) {
    // ASan's __odr_asan.<symbol> shadows the symbol after the dot.
    const size_t dot = symbol.find("._Z");
    if (dot != std::string_view::npos) return IsTarnOrCompilerSymbol(symbol.substr(dot + 1));
    // C names: only the reserved ones of the compiler and the sanitizers.
    return StartsWith(symbol, "__") || StartsWith(symbol, "DW.ref.__");
  }
  std::string_view s = symbol.substr(2);
  for (;;) {
    if (StartsWith(s, "TV") || StartsWith(s, "TT") || StartsWith(s, "TI") || StartsWith(s, "TS")) {
      s.remove_prefix(2);
      // The typeinfo of a function or pointer type is the compiler's, whatever it points at.
      if (!s.empty() && s[0] != 'N' && s[0] != 'S' &&
          !std::isdigit(static_cast<unsigned char>(s[0]))) {
        return true;
      }
      break;
    }
    if (StartsWith(s, "GV") || StartsWith(s, "GR") || StartsWith(s, "TH") || StartsWith(s, "TW")) {
      s.remove_prefix(2);  // guard variable, reference temporary, thread-local helpers of a name
    } else if (StartsWith(s, "Th") || StartsWith(s, "Tv")) {
      s.remove_prefix(1);  // a thunk: the function it leads to
      if (!SkipCallOffset(s)) return false;
    } else if (StartsWith(s, "Tc")) {
      s.remove_prefix(2);
      if (!SkipCallOffset(s) || !SkipCallOffset(s)) return false;
    } else if (StartsWith(s, "Z")) {
      s.remove_prefix(1);  // an entity local to a function: that function
    } else {
      break;
    }
  }
  return NameStartsInAllowedNamespace(s);
}

std::string Demangled(const std::string& symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : symbol;
}

TEST(ArchiveNames, TheRuleTellsTarnAndCompilerNamesFromGlobalOnes) {
  const std::pair<const char*, bool> cases[] = {
      {"_ZN4tarn8platform7OpenFileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", true},
      {"_ZN4tarn6SharedE", true},
      {"_ZNK4tarn11RecordBufferILi582EE4dataEv", true},
      {"_ZZN4tarn10FindNoCaseEvE5table", true},    // a static local of a tarn function
      {"_ZGVZN4tarn10FindNoCaseEvE5table", true},  // its guard variable
      {"_ZTVN4tarn2pc10SerialPeerE", true},        // vtable of a tarn class
      {"_ZThn8_N4tarn2pc10SerialPeerD1Ev", true},  // a thunk to its destructor
      {"_ZNSt6vectorIN4tarn8TreeUserESaIS1_EED2Ev", true},
      {"_ZStplIcSt11char_traitsIcESaIcEENSt7__cxx1112basic_stringIT_T0_T1_EEPKS5_RKS8_", true},
      {"_ZTISt18bad_variant_access", true},
      {"_ZTIFPKcvE", true},  // typeinfo of a function type, for the function sanitizer
      {"_ZN9__gnu_cxx13new_allocatorIcE8allocateEmPKv", true},
      {"__odr_asan._ZN4tarn6SharedE", true},
      {"DW.ref.__gxx_personality_v0", true},
      {"Shared", false},         // a C name
      {"NoteInterrupt", false},  // extern "C" in an unnamed namespace still has a global name
      {"__odr_asan._Z8ListLinev", false},
      {"_Z10FindNoCaseRKSsS0_", false},  // a function of the global namespace
      {"_ZN8platform7OpenFileEv", false},
      {"_ZTV10SerialPeer", false},
      {"_ZTS10SerialPeer", false},
      {"_ZGVZ3FoovE1x", false},
      {"_ZlsRSoRK8TreeUser", false},  // a global operator
      {"_Znwm", false},               // a replaced global operator new
  };
  for (const auto& [symbol, allowed] : cases) {
    EXPECT_EQ(IsTarnOrCompilerSymbol(symbol), allowed) << symbol << " = " << Demangled(symbol);
  }
}

TEST(ArchiveNames, EveryInstalledArchiveDefinesItsNamesInsideNamespaceTarn) {
  const std::string libdir = SdkLibDir(SdkPrefix());
  int archives = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(libdir, ec)) {
    const std::string file = entry.path().filename().string();
    if (!StartsWith(file, "libtarn-") || entry.path().extension() != ".a") continue;
    ++archives;
    SCOPED_TRACE(file);
    // POSIX format: "<name> <type> <value> <size>"; the global definitions alone.
    const ProgramRun nm = Shell("nm -g --defined-only -P " + Quoted(entry.path().string()));
    ASSERT_EQ(nm.ExitStatus, 0) << nm.Output;
    std::istringstream lines(nm.Output);
    int tarn_names = 0;
    std::vector<std::string> outside;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string symbol, type;
      if (!(words >> symbol >> type) || type.size() != 1) continue;  // an archive member's name
      if (StartsWith(symbol, "_ZN4tarn") || StartsWith(symbol, "_ZNK4tarn")) ++tarn_names;
      if (!IsTarnOrCompilerSymbol(symbol)) outside.push_back(type + " " + Demangled(symbol));
    }
    EXPECT_GT(tarn_names, 0) << "no tarn names at all:\n" << nm.Output;
    std::string list;
    for (const std::string& name : outside) list += "  " + name + "\n";
    EXPECT_TRUE(outside.empty()) << outside.size() << " names outside namespace tarn:\n" << list;
  }
  EXPECT_EQ(archives, 7) << "libtarn-*.a in " << libdir;
}

}  // namespace
