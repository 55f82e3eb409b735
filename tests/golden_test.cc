// The golden cases under tests/golden/GATEWAY/CASE/, run as one table. Each
// case holds:
//   config            the gateway's configuration file
//   input             the message, fed on standard input (or
//   input-file        the message, named as the argument, read as it is)
//   expected-command  the hand-off command line that ran; absent: none ran
//   expected-output   what the hand-off program read on its standard input
//   expected-filed    the message as it was filed in the folder "refused";
//                     absent: nothing was filed
//   expected-status   the gateway's exit status
//   handoff-status    optional: the hand-off program's exit status
//   about             what the case shows
// The hand-off programs named in the configurations are recording stand-ins.
// Each case runs through the gateway, and through "listgate explain
// --article", which must print the very bytes that the gateway hands off.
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

class Golden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  fs::path file(const char* name) const { return GetParam().directory / name; }

  GatewayRun case_run() const {
    GatewayRun run;
    run.config = read_file(file("config"));
    run.input_as_file = fs::exists(file("input-file"));
    run.input = read_file(file(run.input_as_file ? "input-file" : "input"));
    if (fs::exists(file("handoff-status"))) {
      run.handoff_status = std::stoi(read_file(file("handoff-status")));
    }
    return run;
  }
};

TEST_P(Golden, GatewayMakesTheExpectedArticleOrMail) {
  const GoldenCase& c = GetParam();
  SCOPED_TRACE(read_file(file("about")));

  GatewayOutcome outcome = run_gateway_program(program_of(c.gateway), c.gateway, case_run());

  EXPECT_EQ(outcome.status, std::stoi(read_file(file("expected-status"))));
  if (fs::exists(file("expected-command"))) {
    std::string command = read_file(file("expected-command"));
    EXPECT_EQ(outcome.commands, std::vector<std::string>{command.substr(0, command.find('\n'))});
    EXPECT_EQ(outcome.handed_off, read_file(file("expected-output")));
  } else {
    EXPECT_TRUE(outcome.commands.empty());
  }
  if (fs::exists(file("expected-filed"))) {
    EXPECT_EQ(outcome.filed, std::vector<std::string>{read_file(file("expected-filed"))});
  } else {
    EXPECT_TRUE(outcome.filed.empty());
  }
  EXPECT_TRUE(outcome.work_directory_empty);
}

TEST_P(Golden, ListgateArticleIsWhatTheGatewayHandsOff) {
  const GoldenCase& c = GetParam();
  SCOPED_TRACE(read_file(file("about")));
  GatewayRun run = case_run();

  Sandbox sandbox;
  sandbox.install_recorder({"msg2echo", "rmail", "inews", "sendmail", "post-news"});
  fs::path config = sandbox.root() / "config";
  write_file(config, run.config);
  RunOptions options;
  options.arguments = {"explain", c.gateway, "--article", "-c", config.string()};
  if (run.input_as_file) {
    fs::path message = sandbox.root() / "message";
    write_file(message, run.input);
    options.arguments.push_back(message.string());
  } else {
    options.standard_input = run.input;
  }
  fs::path article = sandbox.root() / "article";
  options.standard_output_file = article;
  RunResult result = sandbox.run(LISTGATE_PATH, options);

  if (fs::exists(file("expected-command"))) {
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(read_file(article), read_file(file("expected-output")));
  } else {
    EXPECT_EQ(result.status, 1) << result.error_output;
  }
  EXPECT_TRUE(sandbox.take_hand_off().commands.empty());
  EXPECT_TRUE(list_directory(sandbox.work()).empty());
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
