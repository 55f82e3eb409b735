#include "config/route_table.h"

#include <algorithm>
#include <cstring>

#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "text/text.h"

namespace {

// The layout of a table, in words of 32 bits in the byte order of the host
// that made it, each part at a multiple of four bytes:
//   the header (kHeaderWords words, below);
//   the settings: for each, line, piece, key length, value length, key, value;
//   the routes: an offset for each, then for each its line, value length, value;
//   the records that the slots lead to:
//     a scope: kScopeRecord, its number, 4 words of the text lengths it has
//       (bit L of the 128: a text of L bytes), its name's length, its name;
//     a text: kTextRecord, its scope's number, the last route with it, its
//       length, the text;
//   the slots: the offset of a record, or 0, a power of two of them, at most
//     half of them used, a record at the first free slot from its hash on;
//   the filter: a power of two of bits, one set for the first byte and one for
//     the first two bytes of each text, by their hash with the scope's number.
constexpr char kMagic[8] = {'L', 'G', 'R', 'O', 'U', 'T', 'E', 'S'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::uint32_t kScopeRecord = 1;
constexpr std::uint32_t kTextRecord = 2;
constexpr std::uint32_t kFirstByte = 3;
constexpr std::uint32_t kFirstPair = 4;
// A table larger than this is no table of this program's.
constexpr std::size_t kMostTableBytes = std::size_t{1} << 31;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t byte_order;
  // The identity of the text it was made from.
  std::uint64_t device, inode, size;
  std::int64_t modified_ns, changed_ns;
  std::uint32_t mode, owner, group;
  std::uint32_t table_size;
  std::uint32_t settings_at, settings_count;
  std::uint32_t routes_at, route_count;
  std::uint32_t slots_at, slot_count;
  std::uint32_t filter_at, filter_bits;
  std::uint32_t check;  // of the bytes before it
};

constexpr std::uint32_t kFnvStart = 2166136261u;

// FNV-1a, for the header's check.
std::uint32_t hashed(std::uint32_t state, std::string_view bytes) {
  for (char byte : bytes) {
    state ^= static_cast<unsigned char>(byte);
    state *= 16777619u;
  }
  return state;
}

// MurmurHash64A of `bytes`, seeded with the record's kind and scope: eight
// bytes a step, where a byte at a time took a fifth of a run that read
// 100,000 routes. Its own, not the library's std::hash, which another build
// may compute otherwise.
std::uint32_t key_hash(std::uint32_t kind, std::uint32_t scope, std::string_view bytes) {
  constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
  auto mixed = [](std::uint64_t word) {
    word *= kMultiplier;
    word ^= word >> 47;
    return word * kMultiplier;
  };
  std::uint64_t hash = (std::uint64_t{kind} << 32 | scope) ^ (bytes.size() * kMultiplier);
  while (bytes.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data(), 8);
    hash = (hash ^ mixed(word)) * kMultiplier;
    bytes.remove_prefix(8);
  }
  if (!bytes.empty()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data(), bytes.size());
    hash = (hash ^ word) * kMultiplier;
  }
  hash ^= hash >> 47;
  hash *= kMultiplier;
  hash ^= hash >> 47;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::uint32_t header_check(const Header& header) {
  return hashed(kFnvStart, {reinterpret_cast<const char*>(&header), offsetof(Header, check)});
}

bool same_text(const Header& header, const platform::FileIdentity& text) {
  return header.device == text.device && header.inode == text.inode &&
         header.size == text.size && header.modified_ns == text.modified_ns &&
         header.changed_ns == text.changed_ns;
}

std::size_t padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// Appends words and bytes, each run of bytes padded to a word.
class ImageWriter {
 public:
  explicit ImageWriter(std::string& image) : image_(image) {}
  std::uint32_t at() const { return static_cast<std::uint32_t>(image_.size()); }
  void word(std::uint32_t value) { image_.append(reinterpret_cast<const char*>(&value), 4); }
  void bytes(std::string_view bytes) {
    image_.append(bytes);
    image_.append(padded(bytes.size()) - bytes.size(), '\0');
  }
  void put_word(std::size_t offset, std::uint32_t value) { std::memcpy(&image_[offset], &value, 4); }

 private:
  std::string& image_;
};

std::size_t power_of_two_at_least(std::size_t wanted, std::size_t least) {
  std::size_t count = least;
  while (count < wanted) count *= 2;
  return count;
}

}  // namespace

void RouteTableBuilder::add_setting(const ConfigEntry& entry) { settings_.push_back(entry); }

void RouteTableBuilder::add_route(const ConfigEntry& entry, std::string_view scope,
                                  std::string_view text) {
  // A configuration has a few scopes: the last one's is the likeliest.
  std::size_t number = scopes_.size();
  while (number > 0 && scopes_[number - 1].name != scope) --number;
  if (number == 0) {
    scopes_.push_back({std::string(scope)});
    number = scopes_.size();
  }
  Route route{static_cast<std::uint32_t>(entry.line), static_cast<std::uint32_t>(number - 1),
              static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(entry.value.size()),
              0, 0};
  bytes_.append(entry.value);
  if (!text.empty() && text.size() <= kMaxTokenLength) {
    route.text_at = static_cast<std::uint32_t>(bytes_.size());
    route.text_size = static_cast<std::uint32_t>(text.size());
    bytes_.append(text);
    scopes_[route.scope].lengths[text.size() / 32] |= std::uint32_t{1} << (text.size() % 32);
  }
  if (bytes_.size() > kMostTableBytes) throw std::bad_alloc();
  routes_.push_back(route);
}

std::vector<std::uint32_t> RouteTableBuilder::found_routes() const {
  // An open-addressed table of route numbers (plus one) by scope and text,
  // each place taken over by a later route with the same key.
  std::size_t count = power_of_two_at_least(2 * routes_.size(), 16);
  std::vector<std::uint32_t> places(count);
  for (std::uint32_t i = 0; i < routes_.size(); ++i) {
    const Route& route = routes_[i];
    if (route.text_size == 0) continue;
    std::string_view text = text_of(route);
    std::size_t place = key_hash(kTextRecord, route.scope, text) & (count - 1);
    while (places[place] != 0) {
      const Route& other = routes_[places[place] - 1];
      if (other.scope == route.scope && text_of(other) == text) break;
      place = (place + 1) & (count - 1);
    }
    places[place] = i + 1;
  }
  std::vector<std::uint32_t> found;
  for (std::uint32_t place : places) {
    if (place != 0) found.push_back(place - 1);
  }
  return found;
}

void RouteTableBuilder::write_settings(std::string& image) const {
  ImageWriter out(image);
  for (const ConfigEntry& entry : settings_) {
    out.word(static_cast<std::uint32_t>(entry.line));
    out.word(static_cast<std::uint32_t>(entry.piece));
    out.word(static_cast<std::uint32_t>(entry.key.size()));
    out.word(static_cast<std::uint32_t>(entry.value.size()));
    out.bytes(entry.key);
    out.bytes(entry.value);
  }
}

void RouteTableBuilder::write_routes(std::string& image) const {
  ImageWriter out(image);
  std::size_t offsets = out.at();
  image.append(4 * routes_.size(), '\0');
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    out.put_word(offsets + 4 * i, out.at());
    out.word(routes_[i].line);
    out.word(routes_[i].value_size);
    out.bytes(std::string_view(bytes_).substr(routes_[i].value_at, routes_[i].value_size));
  }
}

void RouteTableBuilder::write_index(std::string& image) const {
  ImageWriter out(image);
  std::vector<std::uint32_t> found = found_routes();
  // Each record's offset by the hash that places it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
  records.reserve(scopes_.size() + found.size());
  std::size_t filter_bits = power_of_two_at_least(16 * found.size(), 1024);
  std::vector<std::uint32_t> filter(filter_bits / 32);
  auto set_bit = [&](std::uint32_t hash) {
    std::size_t bit = hash & (filter_bits - 1);
    filter[bit / 32] |= std::uint32_t{1} << (bit % 32);
  };
  for (std::uint32_t number = 0; number < scopes_.size(); ++number) {
    const Scope& scope = scopes_[number];
    records.emplace_back(key_hash(kScopeRecord, 0, scope.name), out.at());
    out.word(kScopeRecord);
    out.word(number);
    for (std::uint32_t word : scope.lengths) out.word(word);
    out.word(static_cast<std::uint32_t>(scope.name.size()));
    out.bytes(scope.name);
  }
  for (std::uint32_t number : found) {
    const Route& route = routes_[number];
    std::string_view text = text_of(route);
    records.emplace_back(key_hash(kTextRecord, route.scope, text), out.at());
    out.word(kTextRecord);
    out.word(route.scope);
    out.word(number);
    out.word(route.text_size);
    out.bytes(text);
    set_bit(key_hash(kFirstByte, route.scope, text.substr(0, 1)));
    if (text.size() > 1) set_bit(key_hash(kFirstPair, route.scope, text.substr(0, 2)));
  }
  std::size_t slot_count = power_of_two_at_least(2 * records.size(), 16);
  std::vector<std::uint32_t> slots(slot_count);
  for (auto [hash, offset] : records) {
    std::size_t place = hash & (slot_count - 1);
    while (slots[place] != 0) place = (place + 1) & (slot_count - 1);
    slots[place] = offset;
  }
  Header header;
  std::memcpy(&header, image.data(), sizeof(header));
  header.slots_at = out.at();
  header.slot_count = static_cast<std::uint32_t>(slot_count);
  image.append(reinterpret_cast<const char*>(slots.data()), 4 * slots.size());
  header.filter_at = out.at();
  header.filter_bits = static_cast<std::uint32_t>(filter_bits);
  image.append(reinterpret_cast<const char*>(filter.data()), 4 * filter.size());
  std::memcpy(image.data(), &header, sizeof(header));
}

std::string RouteTableBuilder::image(const platform::FileIdentity& source) const {
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof(kMagic));
  header.version = kVersion;
  header.byte_order = kByteOrder;
  header.device = source.device;
  header.inode = source.inode;
  header.size = source.size;
  header.modified_ns = source.modified_ns;
  header.changed_ns = source.changed_ns;
  header.mode = source.mode;
  header.owner = source.owner;
  header.group = source.group;

  std::string image;
  // Room for all but the settings: no copy while it grows.
  image.reserve(sizeof(Header) + 2 * bytes_.size() + 64 * routes_.size() + 4096);
  image.assign(sizeof(Header), '\0');
  header.settings_at = static_cast<std::uint32_t>(image.size());
  header.settings_count = static_cast<std::uint32_t>(settings_.size());
  write_settings(image);
  header.routes_at = static_cast<std::uint32_t>(image.size());
  header.route_count = static_cast<std::uint32_t>(routes_.size());
  write_routes(image);
  std::memcpy(image.data(), &header, sizeof(header));
  write_index(image);
  std::memcpy(&header, image.data(), sizeof(header));
  if (image.size() > kMostTableBytes) throw std::bad_alloc();
  header.table_size = static_cast<std::uint32_t>(image.size());
  header.check = header_check(header);
  std::memcpy(image.data(), &header, sizeof(header));
  return image;
}

bool RouteTable::adopt(std::string image) {
  owned_ = std::move(image);
  mapped_ = platform::MappedFile();
  if (take(owned_, nullptr)) return true;
  owned_.clear();
  return false;
}

bool RouteTable::map(const std::string& path, const platform::FileIdentity& text) {
  owned_.clear();
  mapped_ = platform::MappedFile::open_regular(path, kMostTableBytes);
  if (mapped_.is_open() && take(mapped_.bytes(), &text)) return true;
  mapped_ = platform::MappedFile();
  return false;
}

std::optional<std::uint32_t> RouteTable::word(std::size_t offset) const {
  if (offset > image_.size() || image_.size() - offset < 4) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, image_.data() + offset, 4);
  return value;
}

bool RouteTable::take(std::string_view image, const platform::FileIdentity* text) {
  image_ = {};
  settings_.clear();
  route_count_ = 0;
  Header header;
  if (image.size() < sizeof(header)) return false;
  std::memcpy(&header, image.data(), sizeof(header));
  if (std::memcmp(header.magic, kMagic, sizeof(kMagic)) != 0 || header.version != kVersion ||
      header.byte_order != kByteOrder || header.check != header_check(header) ||
      header.table_size != image.size() || (text != nullptr && !same_text(header, *text))) {
    return false;
  }
  auto fits = [&](std::uint64_t at, std::uint64_t words) {
    return at % 4 == 0 && at <= image.size() && (image.size() - at) / 4 >= words;
  };
  bool powers = header.slot_count > 0 && (header.slot_count & (header.slot_count - 1)) == 0 &&
                header.filter_bits >= 32 && (header.filter_bits & (header.filter_bits - 1)) == 0;
  if (!powers || !fits(header.routes_at, header.route_count) ||
      !fits(header.slots_at, header.slot_count) || !fits(header.filter_at, header.filter_bits / 32)) {
    return false;
  }
  image_ = image;
  // The settings, read whole now: a run uses each of them.
  std::size_t at = header.settings_at;
  try {
    for (std::uint32_t i = 0; i < header.settings_count; ++i) {
      std::optional<std::uint32_t> line = word(at), piece = word(at + 4), key = word(at + 8),
                                   value = word(at + 12);
      if (!line || !value || *key > image.size() || *value > image.size()) break;
      std::size_t key_at = at + 16;
      std::size_t value_at = key_at + padded(*key);
      at = value_at + padded(*value);
      if (at > image.size()) break;
      ConfigEntry& entry = settings_.emplace_back();
      entry.key = image.substr(key_at, *key);
      entry.value = image.substr(value_at, *value);
      entry.line = *line;
      entry.piece = *piece;
    }
  } catch (const std::bad_alloc&) {
    settings_.clear();
  }
  if (settings_.size() != header.settings_count) {
    image_ = {};
    settings_.clear();
    return false;
  }
  route_count_ = header.route_count;
  routes_at_ = header.routes_at;
  slots_at_ = header.slots_at;
  slot_count_ = header.slot_count;
  filter_at_ = header.filter_at;
  filter_bits_ = header.filter_bits;
  return true;
}

RouteEntry RouteTable::route(std::size_t number) const {
  RouteEntry entry;
  if (number >= route_count_) return entry;
  std::optional<std::uint32_t> at = word(routes_at_ + 4 * number);
  std::optional<std::uint32_t> line = at ? word(*at) : std::nullopt;
  std::optional<std::uint32_t> length = at ? word(*at + 4) : std::nullopt;
  if (!line || !length || *length > image_.size() - (*at + 8)) return entry;
  entry.line = *line;
  entry.value = image_.substr(*at + 8, *length);
  return entry;
}

template <typename Matches>
std::optional<std::size_t> RouteTable::probe(std::uint32_t hash, Matches&& matches) const {
  std::size_t mask = slot_count_ - 1;
  std::size_t place = hash & mask;
  for (std::size_t tried = 0; tried < slot_count_; ++tried, place = (place + 1) & mask) {
    std::optional<std::uint32_t> record = word(slots_at_ + 4 * place);
    if (!record || *record == 0) return std::nullopt;
    if (matches(*record)) return *record;
  }
  return std::nullopt;
}

std::optional<RouteTable::Scope> RouteTable::find_scope(std::string_view scope) const {
  Scope found{};
  auto matches = [&](std::size_t at) {
    std::optional<std::uint32_t> kind = word(at), length = word(at + 24);
    if (kind != kScopeRecord || length != scope.size() || *length > image_.size() - (at + 28)) {
      return false;
    }
    if (image_.substr(at + 28, *length) != scope) return false;
    found.number = *word(at + 4);
    for (std::size_t i = 0; i < 4; ++i) found.lengths[i] = *word(at + 8 + 4 * i);
    return true;
  };
  if (!probe(key_hash(kScopeRecord, 0, scope), matches)) return std::nullopt;
  return found;
}

std::optional<std::uint32_t> RouteTable::find_text(std::uint32_t scope,
                                                   std::string_view text) const {
  std::uint32_t route = 0;
  auto matches = [&](std::size_t at) {
    std::optional<std::uint32_t> kind = word(at), number = word(at + 4), length = word(at + 12);
    if (kind != kTextRecord || number != scope || length != text.size() ||
        *length > image_.size() - (at + 16) || image_.substr(at + 16, *length) != text) {
      return false;
    }
    route = *word(at + 8);
    return true;
  };
  if (!probe(key_hash(kTextRecord, scope, text), matches)) return std::nullopt;
  return route;
}

bool RouteTable::filter_has(std::uint32_t hash) const {
  std::size_t bit = hash & (filter_bits_ - 1);
  std::optional<std::uint32_t> word_of = word(filter_at_ + 4 * (bit / 32));
  return word_of && (*word_of >> (bit % 32) & 1) != 0;
}

std::optional<std::size_t> RouteTable::find_exact(std::string_view scope,
                                                  std::string_view value) const {
  if (image_.empty() || value.empty() || value.size() > kMaxTokenLength) return std::nullopt;
  std::optional<Scope> found = find_scope(scope);
  if (!found) return std::nullopt;
  return find_text(found->number, value);
}

std::optional<std::size_t> RouteTable::find_within(std::string_view scope,
                                                   std::string_view value) const {
  if (image_.empty()) return std::nullopt;
  std::optional<Scope> found = find_scope(scope);
  if (!found) return std::nullopt;
  std::uint32_t number = found->number;
  std::optional<std::size_t> last;
  for (std::size_t start = 0; start < value.size(); ++start) {
    // The places where no text of the scope begins are passed at one test.
    if (!filter_has(key_hash(kFirstByte, number, value.substr(start, 1)))) continue;
    std::size_t room = value.size() - start;
    bool pair = room > 1 && filter_has(key_hash(kFirstPair, number, value.substr(start, 2)));
    for (std::size_t length = 1; length <= std::min(room, kMaxTokenLength); ++length) {
      if (length > 1 && !pair) break;
      if ((found->lengths[length / 32] >> (length % 32) & 1) == 0) continue;
      std::optional<std::uint32_t> route = find_text(number, value.substr(start, length));
      if (route && (!last || *route > *last)) last = route;
    }
  }
  return last;
}

std::string RouteTable::compiled_path(const std::string& config_path) {
  std::string real = platform::real_path(config_path);
  return real.empty() ? real : real + ".routes";
}

bool RouteTable::write(const std::string& path, std::string_view image,
                       const platform::FileIdentity& text) {
  // Nothing can be renamed over a directory: no file is written in vain.
  if (platform::names_directory(path)) return false;
  std::string written;
  platform::File file = platform::create_unique_file(path, written);
  if (!file.is_open()) return false;
  bool whole = platform::take_permissions_of(file, text) &&
               file.write_all(image.data(), image.size()) && file.sync() && file.close() &&
               platform::rename_path(written, path);
  if (!whole) platform::remove_file(written.c_str());
  return whole;
}

bool RouteTable::settled(const platform::FileIdentity& text) {
  // Far above the tick of a file system's clock (a jiffy, at most 10 ms).
  constexpr std::int64_t kSettledNs = 100'000'000;
  std::int64_t now = platform::nanoseconds_now();
  return now - text.changed_ns >= kSettledNs && now - text.modified_ns >= kSettledNs;
}
