// A gateway for testing the frame: copies every header line unchanged into the
// spool file, prefixed by "[n]" when the configuration says "Number yes", and hands
// it to the configured "Command" as "COMMAND < SPOOL", or files it in the
// folder that "File" names. Its own exit status is the configured "Status"
// (default 0).
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "frame/frame.h"
#include "text/text.h"

namespace {

class TestGateway : public Gateway {
 public:
  const char* spool_name() const override { return "test_gateway.tmp"; }

  SettingsLoad load_settings(const std::string& config_path, std::string& reason) override {
    ConfigRefusals refusals(nullptr);
    int error = use_config_entries(config_path, nullptr, refusals, [this](const ConfigEntry& entry) {
      if (entry.key == "command") command_ = entry.value;
      if (entry.key == "file") folder_ = entry.value;
      if (entry.key == "status") status_ = std::atoi(entry.value.c_str());
      if (entry.key == "number") number_ = equals_ignoring_ascii_case(entry.value, "yes");
    });
    if (error != 0) {
      reason = std::strerror(error);
      return SettingsLoad::kUnreadable;
    }
    if (!refusals.any()) return SettingsLoad::kLoaded;
    reason = refusals.first();
    return SettingsLoad::kRefused;
  }

  void filter_line(std::string_view line, SpoolWriter& spool) override {
    if (number_) {
      std::string number = std::to_string(++line_count_);
      spool.write("[");
      spool.write(number);
      spool.write("]");
    }
    spool.write(line);
  }

  bool end_header(SpoolWriter&) override { return false; }

  HandOff hand_off() const override {
    if (!folder_.empty()) {
      return {HandOff::Kind::kFile, "the test files every message", folder_, "filed"};
    }
    if (command_.empty()) return {};
    return {HandOff::Kind::kCommand, command_ + " < " + spool_name(), {}, "handed-off"};
  }

  LogFacts facts() const override { return {}; }
  bool logs_to_system() const override { return false; }
  JournalSettings journal() const override { return {}; }
  void release_settings() override {}
  int exit_status() const override { return status_; }

 private:
  std::string command_;
  std::string folder_;
  int status_ = 0;
  bool number_ = false;
  int line_count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TestGateway gateway;
  return run_gateway(argc, argv, gateway);
}
