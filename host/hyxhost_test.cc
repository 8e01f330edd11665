// The loader program end to end, with the fixture plug-ins.

#include <gtest/gtest.h>

#include <string>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"
#include "testsupport/scoped_temp_dir.h"

namespace {

using testsupport::binPath;
using testsupport::runProcess;

// The base name of the path is `name`, and that is the function name scripts must call, for
// example echo.
std::string fixture(const std::string& name) {
  return std::string(HYX_FIXTURE_DIR) + "/" + name + ".hyxa64";
}

// Passes no script path, so hyxhost reads the statements from standard input.
testsupport::ProcessResult runScriptText(const std::string& plugin, const std::string& script) {
  testsupport::ProcessOptions options;
  options.stdinText = script;
  return runProcess({binPath("hyxhost"), plugin}, options);
}

TEST(HyxhostTest, RunsStatementsAndPrintsAssignedResults) {
  auto result = runScriptText(fixture("echo"),
                              "# a comment\n"
                              "\n"
                              "x = echo(\"tell\")\n"
                              "y = echo(1, -2.5)\n"
                              "echo(\"not printed\")\n"
                              "z = echo(3);\n"
                              "nothing = echo()\n"
                              "big = echo(18446744073709551616)\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The statement without a target and the one ending in ";" print nothing. echo() returns no
  // result, and 2^64 is exactly representable as a double, so it prints in full.
  EXPECT_EQ(result.out,
            "x = char 1x4: \"tell\"\n"
            "y = double 1x1: -2.5\n"
            "nothing = (no result)\n"
            "big = double 1x1: 18446744073709551616\n");
  EXPECT_EQ(result.err, "");
}

TEST(HyxhostTest, ReportsBadLinesWithTheirNumberAndGoesOn) {
  auto result = runScriptText(fixture("echo"),
                              "x = echo(1)\n"
                              "x = echo(1\n"
                              "% comment\n"
                              "y = other(2)\n"
                              "z = echo('unterminated)\n"
                              "w = echo(4)\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "x = double 1x1: 1\nw = double 1x1: 4\n");
  EXPECT_EQ(result.err,
            "line 2: expected ')'\n"
            "line 4: unknown function 'other' (the plug-in is 'echo')\n"
            "line 5: unterminated text\n");
}

TEST(HyxhostTest, ReadsTheScriptFromAFile) {
  testsupport::ScopedTempDir dir;
  ASSERT_TRUE(testsupport::writeFile(dir.file("script"), "a = echo('x')\n"));
  auto result = runProcess({binPath("hyxhost"), fixture("echo"), dir.file("script")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "a = char 1x1: \"x\"\n");

  // A script path that cannot be opened is status 2, not a line failure.
  auto missing = runProcess({binPath("hyxhost"), fixture("echo"), dir.file("absent")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot open script"), std::string::npos) << missing.err;
}

TEST(HyxhostTest, RefusesPluginsItCannotUse) {
  struct Case {
    std::string plugin;
    const char* message;
  };
  const Case cases[] = {
      {fixture("old_version"), "requires interface version 0x7200000; this host provides 0x7300000"},
      {fixture("no_entry"), "lacks the export hyxFunction"},
      {fixture("absent"), "cannot load plug-in"},
  };
  for (const Case& c : cases) {
    // The script never runs: loading fails first, which gives status 2 and no standard output.
    auto result = runScriptText(c.plugin, "x = f(1)\n");
    EXPECT_EQ(result.exitCode, 2) << c.plugin;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << c.plugin;
  }
}

TEST(HyxhostTest, UsageAndHelp) {
  auto help = runProcess({binPath("hyxhost"), "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: hyxhost", 0), 0u) << help.out;
  // No arguments, an unknown option and three positional arguments are each usage errors.
  for (auto args : {std::vector<std::string>{}, {"--bogus"}, {"a", "b", "c"}}) {
    args.insert(args.begin(), binPath("hyxhost"));
    auto result = runProcess(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("Usage: hyxhost"), std::string::npos);
  }
}

TEST(HyxhostTest, ManifestOfAPluginWithoutBundleIsAnError) {
  // The echo fixture has no embedded versioning bundle, which gives status 1.
  auto result = runProcess({binPath("hyxhost"), "--manifest", fixture("echo")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("no versioning bundle found"), std::string::npos) << result.err;
}

}  // namespace
