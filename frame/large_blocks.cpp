// The programs' operator new: a block of 1 MiB or more (the input files'
// texts, the distances and deviations of half a million pairs, the marks of
// the chart, the bitmap's bands) is placed on whole 2 MiB pages, which the
// kernel may back with one huge page each (transparent huge pages asked for
// with madvise). A large block then costs one page fault per 2 MiB instead
// of one per 4 KiB: side by side, the 1000-sphere pair check went from
// 9,860 page faults to 560 and its system time from 0.10 s to under 0.02 s
// (each fault costs about 10 us where faults are dear). Smaller blocks, and
// every delete, are malloc's and free's as before; the blocks made here are
// malloc's too, so free takes them back like any other.
//
// malloc keeps every block of 1 MiB or more in a mapping of its own, which
// free gives back at once: with the threshold left to move, malloc put
// later large blocks into its heap, where the huge pages of freed ones
// stayed resident (a run with --pdf peaked at 126 MB instead of 48 MB).
#include <malloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// The sanitizers bring an operator new of their own, which checks what
// this one would hide.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BALLPLATE_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(BALLPLATE_SANITIZED)
#define BALLPLATE_LARGE_BLOCKS 1
#endif

#ifdef BALLPLATE_LARGE_BLOCKS
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

// Set before main; a block asked for earlier is only placed as before.
[[maybe_unused]] const bool kThresholdFixed = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock)) == 1;

void* Allocate(std::size_t size) {
  if (size >= kLargeBlock) {
    const std::size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (void* block = std::aligned_alloc(kHugePage, whole)) {
      // Only advice: where the kernel has no huge page, small ones serve.
      (void)::madvise(block, whole, MADV_HUGEPAGE);
      return block;
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif
