// What a run writes to storage before it counts, as the system calls that
// write a file's data to storage show it (tests/sync_trace, under ptrace):
// a crash right after the run must find what the run reported done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

// The calls that `program` made to write data to storage, in order, as
// "CALL PATH", run with `options` in `sandbox`; nothing, with the test
// skipped, where this system lets no process trace another.
std::vector<std::string> traced_syncs(const Sandbox& sandbox, const fs::path& program,
                                      RunOptions options, RunResult& result) {
  fs::path log = sandbox.root() / "syncs";
  options.arguments.insert(options.arguments.begin(), {log.string(), program.string()});
  result = sandbox.run(SYNC_TRACE_PATH, options);
  std::vector<std::string> lines;
  std::string text = fs::exists(log) ? read_file(log) : "";
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Where the sync of `path` (its data or all of it) stands in `syncs`, the
// last one; -1 where there is none.
long last_sync_of(const std::vector<std::string>& syncs, const fs::path& path) {
  for (std::size_t i = syncs.size(); i-- > 0;) {
    if (syncs[i] == "fsync " + path.string() || syncs[i] == "fdatasync " + path.string()) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// A message that no route takes is filed: the file is on storage, then its
// name in the folder, then the new folder's name in the directory, before
// the run says it is filed (exit 0), so that a crash loses neither the
// message nor the names that lead to it.
TEST(StorageSync, AFiledMessageAndThenItsFoldersNameAreOnStorage) {
  Sandbox sandbox;
  fs::path program = sandbox.install(LST2GRP_PATH, "lst2grp");
  sandbox.install_recorder({"msg2echo"});
  write_file(sandbox.bin() / "lst2grp.cfg",
             "List <gardening.lists.example.org> List-Id: local.gardening\n" + kTestGateway);
  RunResult result;
  std::vector<std::string> syncs = traced_syncs(
      sandbox, program,
      {.standard_input = "List-Id: <birding.lists.example.org>\nMessage-ID: <m@x>\n\nbody\n"},
      result);
  if (result.status == 126) GTEST_SKIP() << "no process may trace another here";
  EXPECT_EQ(result.status, 0) << result.error_output;
  const fs::path folder = sandbox.work() / "refused";
  std::vector<std::string> filed = list_directory(folder);
  ASSERT_EQ(filed.size(), 1u);
  std::string shown;
  for (const std::string& line : syncs) shown += line + "\n";
  long file = last_sync_of(syncs, folder / filed[0]);
  long name = last_sync_of(syncs, folder);
  long folder_name = last_sync_of(syncs, sandbox.work());
  EXPECT_GE(file, 0) << shown;
  EXPECT_GT(name, file) << shown;
  EXPECT_GT(folder_name, name) << shown;
}

}  // namespace
