// Fills the store in FOLDER with COUNT posters allowed for LIST, as
// `listgate allow LIST ADDRESS` leaves each ("poster1@example.org" ...),
// and ADDRESS too, in one transaction: the store of a site whose list has
// heard from that many posters, for make bench's screening row.
// Usage: screen_fill FOLDER LIST COUNT ADDRESS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: screen_fill FOLDER LIST COUNT ADDRESS\n");
    return 64;
  }
  const std::string list = argv[2];
  const long count = std::atol(argv[3]);
  Store store;
  std::string failure;
  if (!store.open(argv[1], true, failure)) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  std::optional<Store::Transaction> write = store.write(failure);
  bool filled = write.has_value();
  for (long i = 1; filled && i <= count; ++i) {
    filled = write->put("allowed", list + " poster" + std::to_string(i) + "@example.org", "0",
                        failure);
  }
  filled = filled && write->put("allowed", list + " " + argv[4], "0", failure) &&
           write->commit(Durability::kSynced, failure);
  if (!filled) std::fprintf(stderr, "%s\n", failure.c_str());
  return filled ? 0 : 1;
}
