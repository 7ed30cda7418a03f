#include "client/stream.h"

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>

#include <algorithm>
#include <string>
#include <utility>

#include "client/trace.h"

namespace client {

FrameStream::FrameStream(const CallContext& ctx, std::string_view name,
                         const google::protobuf::MessageLite& req,
                         std::chrono::milliseconds silenceLimit, std::function<void()> idle,
                         std::chrono::milliseconds idleEvery)
    : cc_(ctx.newClientContext()),
      silenceLimit_(silenceLimit),
      idle_(std::move(idle)),
      idleEvery_(idleEvery),
      path_(methodPath(name)),
      metadata_(trace::enabled() ? ctx.metadata : trace::Metadata()),
      start_(trace::Clock::now()) {
  const grpc::internal::RpcMethod method(path_.c_str(),
                                         grpc::internal::RpcMethod::SERVER_STREAMING);
  reader_.reset(grpc::internal::ClientAsyncReaderFactory<grpc::ByteBuffer>::Create(
      ctx.client->channel.get(), &cq_, method, cc_.get(), req, false, nullptr));
  reader_->StartCall(this);
  pending_ = true;
  lastFrame_ = std::chrono::system_clock::now();
}

FrameStream::~FrameStream() {
  // A stream given up before its end is traced as cancelled.
  if (!ended_) ended(util::Error::FromRpc(grpc::StatusCode::CANCELLED, "Cancelled"));
  if (!finished_) {
    cc_->TryCancel();
    bool ok = false;
    if (pending_) await(&ok, false);
    reader_->Finish(&status_, this);
    pending_ = true;
    await(&ok, false);
  }
  cq_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (cq_.Next(&tag, &ok)) {
  }
}

namespace {

// What the stream fails with when no frame came within the silence limit: as a deadline would.
util::Error silence() {
  return util::Error::FromRpc(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
}

}  // namespace

util::Result<bool> FrameStream::next(google::protobuf::MessageLite* frame) {
  bool ok = false;
  if (pending_) {  // the start of the call
    if (!await(&ok, true)) return ended(silence());
    if (!ok) return end();
  }
  grpc::ByteBuffer received;
  reader_->Read(&received, this);
  pending_ = true;
  if (!await(&ok, true)) return ended(silence());
  if (!ok) return end();
  lastFrame_ = std::chrono::system_clock::now();
  ++frames_;
  bytes_ += received.Length();
  if (decodeReply(received, frame)) {
    // The destructor cancels the call and collects its end.
    return ended(
        util::Error::FromRpc(grpc::StatusCode::INTERNAL, "a frame of the stream does not decode"));
  }
  return true;
}

// Waits for the operation in flight. With `bounded`, gives up (false) once the silence limit has
// passed since the last frame; meanwhile `idle_` is called every idleEvery_.
bool FrameStream::await(bool* ok, bool bounded) {
  for (;;) {
    auto until = std::chrono::system_clock::now() + std::chrono::hours(24);
    if (bounded) until = lastFrame_ + silenceLimit_;
    if (idle_) until = std::min(until, std::chrono::system_clock::now() + idleEvery_);
    void* tag = nullptr;
    switch (cq_.AsyncNext(&tag, ok, until)) {
      case grpc::CompletionQueue::GOT_EVENT:
        pending_ = false;
        return true;
      case grpc::CompletionQueue::SHUTDOWN:
        pending_ = false;
        *ok = false;
        return true;
      case grpc::CompletionQueue::TIMEOUT:
        if (bounded && std::chrono::system_clock::now() >= lastFrame_ + silenceLimit_) {
          return false;
        }
        if (idle_) idle_();
        break;
    }
  }
}

// No more frames: false at the normal end, else the stream's error.
util::Result<bool> FrameStream::end() {
  bool ok = false;
  reader_->Finish(&status_, this);
  pending_ = true;
  await(&ok, false);
  finished_ = true;
  if (!status_.ok())
    return ended(util::Error::FromRpc(status_.error_code(), status_.error_message()));
  return ended({});
}

util::Result<bool> FrameStream::ended(const util::Error& outcome) {
  ended_ = true;
  trace::streamEnd(path_, metadata_, outcome, start_, frames_, bytes_);
  if (outcome) return outcome;
  return false;
}

}  // namespace client
