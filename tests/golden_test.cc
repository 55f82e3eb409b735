// The golden cases under tests/golden/GATEWAY/CASE/, run as one table. Each
// case holds:
//   config            the gateway's configuration file
//   input             the message, fed on standard input (or
//   input-file        the message, named as the argument, read as it is)
//   expected-command  the hand-off command line that ran; absent: none ran
//   expected-output   what the hand-off program read on its standard input
//   expected-status   the gateway's exit status
//   handoff-status    optional: the hand-off program's exit status
//   about             what the case shows
// The hand-off programs named in the configurations are recording stand-ins.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

struct GoldenCase {
  std::string gateway;
  fs::path directory;
};

void PrintTo(const GoldenCase& golden_case, std::ostream* out) {
  *out << golden_case.directory.string();
}

std::vector<GoldenCase> find_cases() {
  std::vector<GoldenCase> cases;
  for (const char* gateway : {"lst2grp", "grp2lst"}) {
    fs::path directory = fs::path(GOLDEN_DIR) / gateway;
    for (const std::string& name : list_directory(directory)) {
      cases.push_back({gateway, directory / name});
    }
  }
  return cases;
}

std::string program_of(const std::string& gateway) {
  return gateway == "lst2grp" ? LST2GRP_PATH : GRP2LST_PATH;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, GatewayMakesTheExpectedArticleOrMail) {
  const GoldenCase& c = GetParam();
  auto file = [&](const char* name) { return c.directory / name; };
  SCOPED_TRACE(read_file(file("about")));

  GatewayRun run;
  run.config = read_file(file("config"));
  run.input_as_file = fs::exists(file("input-file"));
  run.input = read_file(file(run.input_as_file ? "input-file" : "input"));
  if (fs::exists(file("handoff-status"))) {
    run.handoff_status = std::stoi(read_file(file("handoff-status")));
  }
  GatewayOutcome outcome = run_gateway_program(program_of(c.gateway), c.gateway, run);

  EXPECT_EQ(outcome.status, std::stoi(read_file(file("expected-status"))));
  if (fs::exists(file("expected-command"))) {
    std::string command = read_file(file("expected-command"));
    EXPECT_EQ(outcome.commands, std::vector<std::string>{command.substr(0, command.find('\n'))});
    EXPECT_EQ(outcome.handed_off, read_file(file("expected-output")));
  } else {
    EXPECT_TRUE(outcome.commands.empty());
  }
  EXPECT_TRUE(outcome.work_directory_empty);
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(find_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& param_info) {
                           std::string name =
                               param_info.param.gateway + "_" + param_info.param.directory.filename().string();
                           for (char& byte : name) {
                             if (!std::isalnum(static_cast<unsigned char>(byte))) byte = '_';
                           }
                           return name;
                         });

}  // namespace
