// The checks of include/Platform.h, run as the compiler runs them: each case
// is a platform of its own (a PlatformConstants.h in a scratch folder), and
// a translation unit that includes Platform.h must build or be refused by
// one of its static assertions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "support/CompileUnit.h"

namespace {

namespace fs = std::filesystem;

// Writes a PlatformConstants.h with the given windows into a scratch folder, compiles a one-line
// unit that includes Platform.h against it, and hands back whether it built and what the compiler
// said. The test below feeds it window layouts on both sides of each limit.
Compiled CompilePlatform(uint32_t configBase, uint32_t segments, uint32_t sidebandBase) {
  char folder[] = "/tmp/biop-platform-XXXXXX";
  // mkdtemp fills in the X's in place, so folder must be a writable array; the unique name keeps
  // parallel runs apart.
  if (mkdtemp(folder) == nullptr) return {false, "mkdtemp failed"};
  const fs::path dir = folder;
  std::ofstream(dir / "PlatformConstants.h")
      << "#pragma once\n#include \"PciCfgAddress.h\"\n"
      << "inline constexpr UINT32 kPlatformConfigWindowBase = " << configBase << "u;\n"
      << "inline constexpr UINT32 kPlatformConfigWindowSegments = " << segments << "u;\n"
      << "inline constexpr UINT32 kPlatformSidebandWindowBase = " << sidebandBase << "u;\n"
      << "inline constexpr UINT32 kPlatformFixedMmioBase = 0xFED00000u;\n"
      << "inline constexpr PCI_CFG_ADDRESS kPlatformP2sbFunction = PciCfgAddress(0, 31, 1, 0);\n";
  std::ofstream(dir / "unit.cpp") << "#include \"Platform.h\"\n";
  // The scratch folder comes first on the include path, so its PlatformConstants.h is found before
  // one in include.
  const Compiled result = CompileUnit((dir / "unit.cpp").string(),
                                      "-I" + dir.string() + " -I" + SourceDir() + "/include");
  fs::remove_all(dir);
  return result;
}

TEST(PlatformChecks, WindowsMustBeAlignedBelow4GbAndApart) {
  struct Case {
    const char* name;
    uint32_t config, segments, sideband;
    bool builds;
  };
  // A segment spans 0x10000000 bytes (256 buses of 1 MB). Two segments from 0xB0000000 end at
  // 0xD0000000, so a sideband window there just fits, while one at 0xC0000000 lies on segment 1.
  // Two from 0xF0000000 would end at 0x100000000, past 4 GB.
  const Case cases[] = {
      {"the default platform's windows", 0xC0000000, 2, 0xE0000000, true},
      {"sideband window just below the configuration window", 0xD0000000, 2, 0xC0000000, true},
      {"sideband window just after segment 1", 0xB0000000, 2, 0xD0000000, true},
      {"sideband window just after a one-segment window", 0xB0000000, 1, 0xC0000000, true},
      {"sideband window on segment 0", 0xC0000000, 2, 0xC0000000, false},
      {"sideband window on segment 1", 0xC0000000, 2, 0xD0000000, false},
      {"configuration window over the sideband window", 0xB0000000, 2, 0xC0000000, false},
      {"sideband window off its grid", 0xC0000000, 2, 0xE8000000, false},
      {"configuration window off its grid", 0xC8000000, 2, 0xE0000000, false},
      {"configuration window past 4 GB", 0xF0000000, 2, 0xC0000000, false},
      {"no segment", 0xC0000000, 0, 0xE0000000, false},
      {"three segments", 0xA0000000, 3, 0xE0000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Compiled result = CompilePlatform(c.config, c.segments, c.sideband);
    // The compiler's output is printed on a mismatch, as the scratch folder is gone by then.
    EXPECT_EQ(result.built, c.builds) << result.output;
    if (!c.builds) {
      // Refused by a check of Platform.h, not by some other error.
      EXPECT_NE(result.output.find("Platform.h"), std::string::npos) << result.output;
      EXPECT_NE(result.output.find("static assertion failed"), std::string::npos) << result.output;
    }
  }
}

}  // namespace
