#pragma once

// Memory for decoded replies.
//
// A decoded reply is a tree of small objects: every record, sub-record, string and repeated
// field of it is an allocation of its own, and on the heap a 100 000-row listing costs as much
// in the allocator (and in freeing it again) as in decoding. Replies are decoded into messages
// the commands own, so the memory has to come from wherever those messages allocate: the
// global operator new. While a ReplyMemoryScope is alive on a thread, operator new on that
// thread takes memory from one region of the process instead of the heap, each allocation
// placed right after the previous one. Operator delete leaves memory of the region alone; the
// region goes back to the system when the process ends. A command runs once per process, so a
// large reply decoded there is released at the same moment it would be anyway.
//
// Outside a scope, and on other threads, operator new and delete are the heap's. Builds with
// AddressSanitizer keep the heap throughout, so that the sanitizer sees every allocation.

#include <cstddef>

namespace client {

class ReplyMemoryScope {
 public:
  ReplyMemoryScope();
  ~ReplyMemoryScope();
  ReplyMemoryScope(const ReplyMemoryScope&) = delete;
  ReplyMemoryScope& operator=(const ReplyMemoryScope&) = delete;

 private:
  bool active_;
};

// The bytes of the region handed out to threads so far, in chunks (0 when it was never used).
size_t replyMemoryUsed();

// Whether `p` points into the region.
bool inReplyMemory(const void* p);

}  // namespace client
