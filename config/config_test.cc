#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ConfigFile : public ::testing::Test {
 protected:
  // The process id and the test's name keep the paths of tests that run at the same time apart.
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("config-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".cfg");
  }
  // A test that never wrote the file passes here too: removing a missing path is no error for
  // fs::remove().
  void TearDown() override { fs::remove(path_); }

  std::vector<ConfigEntry> read(std::string_view content, ConfigResult expected_result = ConfigResult::kRead) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // read_config() opens the file. Opening it truncates, so a test may call read() repeatedly;
    // binary mode keeps CR, LF and byte 26 as given.
    std::ofstream(path_, std::ios::binary).write(content.data(),
                                                 static_cast<std::streamsize>(content.size()));
    // The stale entry shows that read_config() replaces what the vector held: were it to append,
    // the counts and the empty() checks would fail.
    std::vector<ConfigEntry> entries{{"stale", "entry"}};
    EXPECT_EQ(read_config(path_.string(), entries), expected_result);
    return entries;
  }

  fs::path path_;
};

// One line without its end, and what it must give; where has_key is false, no entry is expected
// and key and value are not looked at.
struct LineCase {
  std::string line;
  bool has_key;
  std::string key;
  std::string value;
};

TEST_F(ConfigFile, EachLineGivesItsEntry) {
  const LineCase cases[] = {
      {"List one two three", true, "list", "one two three"},
      {"key=value", true, "key", "value"},
      {"key = value", true, "key", "value"},
      {"key= value", true, "key", "value"},
      {"key =value", true, "key", "value"},
      {"key     value", true, "key", "value"},
      {"KEY Value", true, "key", "Value"},
      {"key", true, "key", ""},
      {"key=", true, "key", ""},
      {"key = ", true, "key", ""},
      {"key==v", true, "key", "v"},
      {"key == v", true, "key", "= v"},
      {"key = a=b", true, "key", "a=b"},
      {"key value = x", true, "key", "value = x"},
      {"key = v ; note", true, "key", "v"},
      {"=value", true, "value", ""},
      {"= key value", true, "key", "value"},
      {"# note", true, "#", "note"},
      {"key\tvalue", true, "key\tvalue", ""},
      {"key\t=value", true, "key\t", "value"},
      {"  \t key \t value \t ", true, "key", "value"},
      {"Key=\xE9t\xE9 \xFF", true, "key", "\xE9t\xE9 \xFF"},
      {"\xC4KEY v", true, "\xC4key", "v"},
      {"key val\0ue"s, true, "key", "val"},
      {"k\0ey v"s, true, "k", ""},
      {"\0List a b c"s, true, "", ""},
      {"key v ; note\0"s, true, "key", "v"},
      {"=", false, "", ""},
      {"==", false, "", ""},
      {"= =", false, "", ""},
      {"; note", false, "", ""},
      {"", false, "", ""},
      {" \t  ", false, "", ""},
      // Byte 11 (vertical tab) is white space like the tab.
      {"\v", false, "", ""},
      {"\v\fkey value\v", true, "key", "value"},
  };
  for (const LineCase& c : cases) {
    for (const char* line_end : {"\n", "\r\n", ""}) {
      SCOPED_TRACE("line: " + c.line + " end: " + std::to_string(std::string(line_end).size()));
      auto entries = read(c.line + line_end);
      if (!c.has_key) {
        EXPECT_TRUE(entries.empty());
        continue;
      }
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].key, c.key);
      EXPECT_EQ(entries[0].value, c.value);
      // Its NUL is kept in mind, for the entry's refusal.
      EXPECT_EQ(entries[0].holds_nul, c.line.find('\0') != std::string::npos);
    }
  }
}

TEST_F(ConfigFile, EntriesKeepFileOrderAndDuplicates) {
  // Seven lines, of which the comment, the empty one and the blank one give nothing. Both "list"
  // entries stay, in file order, and the last line counts without a line end.
  auto entries = read("; comment\n\nList a b c\r\nother=1\n  \nLIST d e f\nlast line");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].key, "list");
  EXPECT_EQ(entries[0].value, "a b c");
  EXPECT_EQ(entries[1].key, "other");
  EXPECT_EQ(entries[2].key, "list");
  EXPECT_EQ(entries[2].value, "d e f");
  EXPECT_EQ(entries[3].key, "last");
  EXPECT_EQ(entries[3].value, "line");
}

TEST_F(ConfigFile, EmptyOrCommentOnlyFileGivesNoEntries) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("; one\n\n   ; two\r\n").empty());
}

// Missing, not a regular file (a FIFO must not hold the run), or a read that
// fails: no configuration, and no entries from the part that was read.
TEST_F(ConfigFile, FileThatCannotBeReadGivesNoEntries) {
  fs::path fifo = path_.string() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In turn: a path below a file that does not exist, a directory, a FIFO that has no writer, and
  // a file that opens but whose read at offset 0 fails, as nothing is mapped at that address.
  const std::string paths[] = {(path_ / "missing").string(), fs::temp_directory_path().string(),
                               fifo.string(), "/proc/self/mem"};
  for (const std::string& path : paths) {
    std::vector<ConfigEntry> entries{{"stale", "entry"}};
    EXPECT_EQ(read_config(path, entries), ConfigResult::kNotReadable) << path;
    EXPECT_TRUE(entries.empty()) << path;
  }
  // TearDown() removes path_ alone, so the FIFO has to go here.
  fs::remove(fifo);
}

TEST_F(ConfigFile, ByteTwentySixEndsTheFile) {
  // The text before the byte on its own line still counts, so "b 2" is an entry, while " tail" and
  // the whole line "c 3" are dropped.
  auto entries = read("a 1\nb 2\x1A tail\nc 3\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].key, "b");
  EXPECT_EQ(entries[1].value, "2");
}

// A CR is dropped as part of a line end when LF follows it directly; the one between a and b stays
// in the value.
TEST_F(ConfigFile, LoneCarriageReturnIsAnOrdinaryByte) {
  auto entries = read("key a\rb\r\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value, "a\rb");
}

TEST_F(ConfigFile, LongLinesArriveInPiecesOf4097Characters) {
  // 5,000 characters: the second piece's first word is a key of its own.
  std::string line = "key " + std::string(4093, 'v') + "SeCoNd" + std::string(897, 'w');
  // 4 + 4,093 characters fill the first piece; the other 6 + 897 = 903 make the second, which has
  // no space and so is all key.
  ASSERT_EQ(line.size(), 5000u);
  auto entries = read(line + "\r\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "key");
  EXPECT_EQ(entries[0].value, std::string(4093, 'v'));
  EXPECT_EQ(entries[1].key, "second" + std::string(897, 'w'));
  EXPECT_EQ(entries[1].value, "");

  // A comment in the first piece does not reach into the second.
  entries = read("; " + std::string(4095, 'c') + "Next value\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "next");
  EXPECT_EQ(entries[0].value, "value");

  // Exactly 4,097 characters and the line end: parsed whole, the line end
  // alone gives no entry; CR LF counts as one character.
  std::string exact = "k " + std::string(4095, 'x');
  for (const char* line_end : {"\n", "\r\n"}) {
    entries = read(exact + line_end + "next 1\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].value, std::string(4095, 'x'));
    EXPECT_EQ(entries[1].key, "next");
  }
}

// What an observer is told of each line, beside the entries: the line as
// read (without its line end), whether it gave an entry, and where a byte 26
// stands in the file as it is, CR LF counting two.
class Recording : public ConfigObserver {
 public:
  // Appends for example "2.1 entry next|": line, piece, outcome and at most the first 8 bytes of
  // the text, so that a long piece stays readable.
  void line_read(std::size_t line, std::size_t piece, std::string_view text,
                 bool gave_entry) override {
    said += std::to_string(line) + "." + std::to_string(piece) + (gave_entry ? " entry " : " none ") +
            std::string(text.substr(0, 8)) + "|";
  }
  void end_mark(std::size_t line, std::size_t offset) override {
    said += "mark " + std::to_string(line) + " at " + std::to_string(offset) + "|";
  }
  // The remaining callbacks add nothing to `said`, so the comparison rests on lines and end marks
  // alone.
  void route_made(const ConfigEntry&, std::span<const std::string_view>, std::size_t) override {}
  void setting_made(const ConfigEntry&) override {}
  void key_unknown(const ConfigEntry&, std::span<const std::string_view>) override {}
  void entry_flawed(const ConfigEntry&, EntryFlaw, std::span<const std::string_view>) override {}
  void entry_refused(const ConfigEntry&, std::string_view) override {}
  void entry_overridden(const ConfigEntry&, const ConfigEntry&) override {}

  std::string said;
};

TEST_F(ConfigFile, EntriesKnowTheirLineAndTheObserverEveryLine) {
  std::string content = "; note\r\nkey " + std::string(4093, 'v') + "next\r\n\r\nlast\x1A rest\n";
  std::ofstream(path_, std::ios::binary).write(content.data(),
                                               static_cast<std::streamsize>(content.size()));
  std::vector<ConfigEntry> entries;
  Recording recording;
  ASSERT_EQ(read_config(path_.string(), entries, &recording), ConfigResult::kRead);
  EXPECT_EQ(recording.said, "1.0 none ; note|2.0 entry key vvvv|2.1 entry next|3.0 none |"
                            "4.0 entry last|mark 4 at " + std::to_string(content.find('\x1A')) + "|");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].key, "next");
  EXPECT_EQ(entries[1].line, 2u);
  EXPECT_EQ(entries[1].piece, 1u);
  EXPECT_EQ(entries[2].line, 4u);
  EXPECT_EQ(entries[2].piece, 0u);
}

}  // namespace

namespace {

// A short host name is a news server's too (its Path entry) and makes
// Message-IDs that servers refuse: the default is a fully qualified name,
// or none, and the settings then want Gateway.
TEST(DefaultGatewayName, FullyQualifiedOrNone) {
  std::string name = default_gateway_name();
  EXPECT_TRUE(name.empty() || name.find('.') != std::string::npos) << name;
}

}  // namespace
