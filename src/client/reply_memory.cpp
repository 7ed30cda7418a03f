#include "client/reply_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_HEAP_ONLY 1
#endif
#endif

namespace client {

namespace {

// Address space only: pages are backed when first touched. A reply is at most 1 GiB on the
// wire and decodes into a few times that; past the end, allocations go to the heap again.
constexpr size_t kReserve = size_t{16} << 30;
constexpr size_t kAlign = alignof(std::max_align_t);
#if defined(ZORV_HEAP_ONLY)
constexpr bool kRegionAllowed = false;
#else
constexpr bool kRegionAllowed = true;
#endif

// The region: one reservation, handed out to scopes in chunks. Each thread with a scope open
// places allocations in its own chunk, so the common case takes no lock and no atomic step.
struct Region {
  std::atomic<char*> base{nullptr};
  std::atomic<size_t> handedOut{0};
};
constinit Region region;
constexpr size_t kChunk = size_t{4} << 20;

// Scopes open on this thread.
constinit thread_local int scopes = 0;

// Reserves the region on first use; false when the system refuses the address space.
bool reserve() {
  static char* const base = [] {
    void* p = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return static_cast<char*>(nullptr);
    // Large pages where the system allows them on request: a large reply touches tens of
    // megabytes at once, and one fault per 2 MiB is much cheaper than one per 4 KiB.
    ::madvise(p, kReserve, MADV_HUGEPAGE);
    return static_cast<char*>(p);
  }();
  region.base.store(base, std::memory_order_release);
  return base != nullptr;
}

#if !defined(ZORV_HEAP_ONLY)

// The part of the region this thread is filling.
constinit thread_local char* next = nullptr;
constinit thread_local char* chunkEnd = nullptr;

// The alignment an object of `size` bytes can need: the largest power of two dividing the size,
// at most the default alignment of operator new. Text buffers of odd lengths are packed
// without gaps; records keep their alignment.
size_t alignmentFor(size_t size) {
  const size_t lowest = size & (~size + 1);
  return lowest == 0 || lowest > kAlign ? kAlign : lowest;
}

// Memory of `size` bytes (at least one) from this thread's chunk, taking a new chunk when it is
// full; null when the region is full. Chunks start and end at multiples of kAlign, so aligning
// never moves past a chunk's end.
void* take(size_t size) {
  if (size == 0) size = 1;
  const size_t align = alignmentFor(size);
  char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next) + align - 1) & ~(align - 1));
  if (p == nullptr || size > static_cast<size_t>(chunkEnd - p)) {
    const size_t want = size > kChunk ? (size + kAlign - 1) & ~(kAlign - 1) : kChunk;
    const size_t offset = region.handedOut.fetch_add(want, std::memory_order_relaxed);
    if (offset > kReserve || want > kReserve - offset) return nullptr;
    p = region.base.load(std::memory_order_relaxed) + offset;
    chunkEnd = p + want;
  }
  next = p + size;
  return p;
}

void* heapAlloc(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

#endif

}  // namespace

ReplyMemoryScope::ReplyMemoryScope() : active_(kRegionAllowed && reserve()) {
  if (active_) ++scopes;
}

ReplyMemoryScope::~ReplyMemoryScope() {
  if (active_) --scopes;
}

size_t replyMemoryUsed() {
  if (region.base.load(std::memory_order_relaxed) == nullptr) return 0;
  const size_t used = region.handedOut.load(std::memory_order_relaxed);
  return used < kReserve ? used : kReserve;
}

bool inReplyMemory(const void* p) {
  const char* base = region.base.load(std::memory_order_relaxed);
  const char* c = static_cast<const char*>(p);
  return base != nullptr && c >= base && c < base + kReserve;
}

}  // namespace client

#if !defined(ZORV_HEAP_ONLY)

// The program's global allocation functions. The array, nothrow and sized forms of the
// standard library call these; the aligned forms keep to the heap, as nothing in a reply asks
// for more than the default alignment.

void* operator new(size_t size) {
  if (client::scopes > 0) {
    if (void* p = client::take(size)) return p;
  }
  return client::heapAlloc(size);
}

void operator delete(void* p) noexcept {
  if (!client::inReplyMemory(p)) std::free(p);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

#endif
