// Throughput of the per-line work, without the system: the header classifier,
// and each gateway's filter writing through a SpoolWriter to /dev/null, over
// a message of typical mail text made by make_message (its path in the
// environment variable BENCH_MESSAGE_MAIL or BENCH_MESSAGE_NEWS).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "frame/spool_writer.h"
#include "grp2lst/gateway.h"
#include "header/classifier.h"
#include "lst2grp/gateway.h"
#include "platform/platform.h"

namespace {

// A message and its lines, split as the frame splits them.
struct Message {
  std::string text;
  std::vector<std::string_view> lines;
};

Message read_message(const char* variable) {
  Message held;
  const char* path = std::getenv(variable);
  std::ifstream in(path != nullptr ? path : "");
  held.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (held.text.empty()) {
    std::fprintf(stderr, "filter_bench: set %s to a message made by make_message\n", variable);
    std::exit(2);
  }
  std::string_view rest = held.text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::size_t length = std::min(lf == std::string_view::npos ? rest.size() : lf + 1, kLineLimit);
    held.lines.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  return held;
}

const Message& mail_message() {
  static const Message held = read_message("BENCH_MESSAGE_MAIL");
  return held;
}

const Message& news_message() {
  static const Message held = read_message("BENCH_MESSAGE_NEWS");
  return held;
}

// A configuration file in the temporary directory, removed at the end.
class ConfigFile {
 public:
  explicit ConfigFile(std::string_view text) {
    char name[] = "/tmp/filter_bench_cfg_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::close(fd) != 0) {
      std::perror("filter_bench: configuration");
      std::exit(2);
    }
    path_ = name;
  }
  ~ConfigFile() { ::unlink(path_.c_str()); }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The same names as lst2grp's table, in its order.
constexpr HeaderName kListHeaders[] = {
    {"From", 1}, {"Received:", 2}, {"To:", 3}, {"Precedence:", 4}, {"Cc:", 5}, {"Subject:", 6},
};

void classify_lines(benchmark::State& state) {
  const Message& mail = mail_message();
  for (auto _ : state) {
    HeaderClassifier classifier(kListHeaders);
    for (std::string_view line : mail.lines) {
      benchmark::DoNotOptimize(classifier.classify_line(line));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mail.text.size()));
}
BENCHMARK(classify_lines);

// Runs every line of `text` through a fresh gateway per iteration, as one
// run of the program does; loading the settings is not timed.
template <typename GatewayType>
void filter_message(benchmark::State& state, const Message& text, std::string_view config) {
  ConfigFile config_file(config);
  static char buffer[256 * 1024];
  for (auto _ : state) {
    state.PauseTiming();
    GatewayType gateway;
    if (!gateway.load_settings(config_file.path())) {
      state.SkipWithError("configuration not read");
      break;
    }
    platform::File sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    SpoolWriter writer(sink, buffer);
    state.ResumeTiming();
    for (std::string_view line : text.lines) gateway.filter_line(line, writer);
    if (!writer.finish()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.text.size()));
}

void lst2grp_filter_line(benchmark::State& state) {
  filter_message<ListToNewsGateway>(state, mail_message(),
                                    "List gardening@lists.example.org To: local.gardening\n"
                                    "ClearSubject Yes\n");
}
BENCHMARK(lst2grp_filter_line);

// No route matches: the route search then sees every line of the message.
void lst2grp_filter_line_unrouted(benchmark::State& state) {
  filter_message<ListToNewsGateway>(state, mail_message(),
                                    "List birding@lists.example.org To: local.birding\n"
                                    "List <birding.lists.example.org> List-Id: local.birding\n");
}
BENCHMARK(lst2grp_filter_line_unrouted);

void grp2lst_filter_line(benchmark::State& state) {
  filter_message<NewsToListGateway>(state, news_message(),
                                    "List local.gardening gardening@lists.example.org\n");
}
BENCHMARK(grp2lst_filter_line);

}  // namespace

BENCHMARK_MAIN();
