/*
 * Checks the command-line parser and the payload member list: both option forms, repeated --add,
 * each refusal message, the agent naming rule and the archive order of the members.
 */
#include "mksetup/pack_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mksetup/payload_members.h"

namespace mksetup {
namespace {

TEST(PackOptionsTest, ReadsBothOptionFormsAndRepeatedAdds) {
  PackOptions options;
  // Mixes both option forms in one call and puts --image last, so option order does not matter.
  // The URL contains '=' to show that it survives as part of the value.
  ASSERT_TRUE(parsePackOptions({"--bundle=b.zip", "--url", "https://h/a=b", "--add", "x",
                                "--add=y", "--output", "o", "--image=i"},
                               &options)
                  .isOk());
  EXPECT_EQ(options.bundle, "b.zip");
  EXPECT_EQ(options.url, "https://h/a=b");
  EXPECT_EQ(options.extraFiles, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(options.output, "o");
  EXPECT_EQ(options.image, "i");
  EXPECT_TRUE(options.agent.empty());
}

TEST(PackOptionsTest, RefusesMalformedCommandLines) {
  // A valid command line that each case extends, so each case's error comes from its extra
  // arguments and not from a missing required option.
  const std::vector<std::string> complete = {"--bundle", "b", "--url", "u", "--output", "o"};
  struct Case {
    std::vector<std::string> extra;
    const char* expectedError;
  };
  const Case cases[] = {
      {{"--bundle", "c"}, "option --bundle given more than once"},
      {{"--output"}, "option --output needs a value"},
      {{"--agent", ""}, "option --agent needs a non-empty value"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"-v"}, "unknown option -v"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = complete;
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    PackOptions options;
    const Status status = parsePackOptions(arguments, &options);
    // Streaming c.extra.front() names the failing case in the test output.
    EXPECT_EQ(status.message(), c.expectedError) << c.extra.front();
  }
  PackOptions helpOnly;
  // A lone --help passes even though no required option is given.
  EXPECT_TRUE(parsePackOptions({"--help"}, &helpOnly).isOk());
  EXPECT_TRUE(helpOnly.help);
}

// The installer looks for "InstallAgent.zip" first, then for any
// "InstallAgent_*.zip", so only names of that shape may be kept.
TEST(PayloadMembersTest, AgentKeepsItsNameOnlyInTheShapeTheInstallerLooksFor) {
  // Each pair is an input path and the expected member name. The rejected forms show that the
  // prefix, the underscore and the ".zip" suffix must match exactly, letter case included.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/InstallAgent_Q1187e_Update_6_korvex7.zip", "InstallAgent_Q1187e_Update_6_korvex7.zip"},
      {"InstallAgent_.zip", "InstallAgent_.zip"},
      {"/d/agent.zip", "InstallAgent.zip"},
      {"/d/InstallAgent_x.ZIP", "InstallAgent.zip"},
      {"/d/installagent_x.zip", "InstallAgent.zip"},
      {"/d/InstallAgentX.zip", "InstallAgent.zip"},
      {"/d/InstallAgent_zip", "InstallAgent.zip"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(agentMemberName(path), expected) << path;
}

TEST(PayloadMembersTest, ListsMembersInArchiveOrder) {
  PackOptions options;
  options.bundle = "/in/app.zip";
  options.url = "https://h/x";
  options.agent = "/in/agent.zip";
  options.extraFiles = {"/in/readme.txt"};
  std::vector<PayloadMember> members;
  ASSERT_TRUE(payloadMembers(options, &members).isOk());
  // The URL member counts although no file backs it, so one bundle, one URL, one agent and one
  // extra file give four members.
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].name, "bundle.zip");
  EXPECT_EQ(members[0].sourcePath, "/in/app.zip");
  EXPECT_EQ(members[1].name, "installAgentURL.txt");
  EXPECT_EQ(members[1].bytes, "https://h/x");
  EXPECT_EQ(members[2].name, "InstallAgent.zip");
  // The extra file is stored under its base name, without the "/in/" folder.
  EXPECT_EQ(members[3].name, "readme.txt");
}

}  // namespace
}  // namespace mksetup
