#pragma once

// A server stream read frame by frame.
//
// The call has no deadline of its own; instead it fails as a deadline would when no frame has
// arrived for a while, so a transfer that keeps moving runs to its end however long it takes.
// Each frame is received as it arrived and decoded here: a frame that does not decode ends the
// call with a failure, where the library's own reader would report an end of stream and then
// wait, without end, for a status the server cannot send while frames are still unread.

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/call.h"
#include "utils/error.h"

namespace client {

class FrameStream {
 public:
  // Starts the server-streaming method `name` with `req` under `ctx` (its metadata; its
  // deadline, if any). The stream fails once `silenceLimit` passes without a frame, before the
  // first or between two. While it waits, `idle` (when set) is called every `idleEvery`.
  FrameStream(const CallContext& ctx, std::string_view name,
              const google::protobuf::MessageLite& req, std::chrono::milliseconds silenceLimit,
              std::function<void()> idle = {},
              std::chrono::milliseconds idleEvery = std::chrono::milliseconds(250));
  // A call still running is cancelled.
  ~FrameStream();
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  // The next frame into `frame`: true when one came, false at the stream's normal end, or the
  // call's error: the stream's status; DEADLINE_EXCEEDED "Deadline Exceeded" after the silence
  // limit; INTERNAL "a frame of the stream does not decode" (the call is cancelled).
  util::Result<bool> next(google::protobuf::MessageLite* frame);

 private:
  bool await(bool* ok, bool bounded);
  util::Result<bool> end();
  // The stream's end with `outcome` (traced): false for none, else the error.
  util::Result<bool> ended(const util::Error& outcome);

  std::unique_ptr<grpc::ClientContext> cc_;
  grpc::CompletionQueue cq_;
  std::unique_ptr<grpc::ClientAsyncReader<grpc::ByteBuffer>> reader_;
  std::chrono::milliseconds silenceLimit_;
  std::function<void()> idle_;
  std::chrono::milliseconds idleEvery_;
  grpc::Status status_;
  bool pending_ = false;
  bool finished_ = false;
  std::chrono::system_clock::time_point lastFrame_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> metadata_;  // kept for the trace only
  std::chrono::steady_clock::time_point start_;
  size_t frames_ = 0;
  size_t bytes_ = 0;
  bool ended_ = false;
};

}  // namespace client
