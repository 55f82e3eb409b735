// Linked into test builds of the gateways only: makes the Nth allocation by
// operator new fail, N from GATEWAY_FAIL_ALLOCATION (counting from 1; none
// when unset), and creates the file GATEWAY_ALLOCATION_FAILED, when given, at
// that moment, so that a test knows whether the run came that far.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

long allocations = 0;

bool fail_this_allocation() {
  static const long fail_at = [] {
    const char* text = std::getenv("GATEWAY_FAIL_ALLOCATION");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  if (++allocations != fail_at) return false;
  if (const char* marker = std::getenv("GATEWAY_ALLOCATION_FAILED")) {
    int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return true;
}

void* allocate(std::size_t size) {
  if (fail_this_allocation()) throw std::bad_alloc();
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
