/*
 * Runs an in-process gRPC server that answers any method with scripted replies and records what
 * arrived, and makes throwaway TLS certificates. Tests queue replies or handlers in the shared
 * State, and gRPC's callback threads take them from there. For each call AnyMethodService creates
 * a CallReactor, which reads one request, records it, asks State for a reply, writes the frames
 * one by one and finishes with the status. Replies must be queued before the client calls, because
 * an unprepared call gets an empty message at once.
 */
#include "fake_manager.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

// A multimap keeps equal keys in insertion order, so repeated headers come back in the order they
// were copied in.
std::vector<std::string> RecordedCall::authorization() const {
  std::vector<std::string> values;
  auto [first, last] = metadata.equal_range("authorization");
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

// A deadline within a year of the maximum counts as none, so the value need not be exactly max().
// A deadline already past on arrival gives a negative result.
double RecordedCall::deadlineSeconds() const {
  if (deadline >= std::chrono::system_clock::time_point::max() - std::chrono::hours(24 * 365))
    return std::numeric_limits<double>::infinity();
  return std::chrono::duration<double>(deadline - received).count();
}

namespace {

ScriptedReply OneFrame(std::string frame) {
  ScriptedReply reply;
  reply.frames.push_back(std::move(frame));
  return reply;
}

}  // namespace

// The mutex guards scripts, handlers and calls. Members are destroyed in reverse order, so the
// server goes before the service it uses.
struct FakeManager::State {
  mutable std::mutex mu;
  std::map<std::string, std::deque<ScriptedReply>, std::less<>> scripts;
  std::map<std::string, std::function<ScriptedReply(const RecordedCall&)>, std::less<>> handlers;
  std::vector<RecordedCall> calls;
  std::unique_ptr<grpc::CallbackGenericService> service;
  std::unique_ptr<grpc::Server> server;

  // A queued reply wins over a handler, and a drained queue counts as no queue. The handler runs
  // with the mutex held, so it must not call FakeManager methods that lock it, such as Calls or
  // Script.
  ScriptedReply Next(const RecordedCall& call) {
    std::lock_guard lock(mu);
    auto it = scripts.find(call.method);
    if (it == scripts.end() || it->second.empty()) {
      auto handler = handlers.find(call.method);
      if (handler != handlers.end()) return handler->second(call);
      // Zero bytes are the valid encoding of a message whose fields all have their defaults.
      return OneFrame(std::string());
    }
    ScriptedReply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
};

namespace {

std::string ToString(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buf.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

std::string MethodName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Serves one call: reads the request, records it, then writes the scripted frames and status.
class CallReactor : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(FakeManager::State* state, grpc::GenericCallbackServerContext* ctx)
      : state_(state), ctx_(ctx) {
    StartRead(&in_);
  }

  // A call that ends without a request message is finished with an error and is not recorded.
  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "fake manager: no request message"));
      return;
    }
    RecordedCall call;
    call.path = ctx_->method();
    call.method = MethodName(call.path);
    call.request = ToString(in_);
    for (const auto& [k, v] : ctx_->client_metadata())
      call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    call.received = std::chrono::system_clock::now();
    call.deadline = ctx_->deadline();
    {
      // The lock must be released before Next, which takes the same non-recursive mutex. Recording
      // comes before replying, so a client that has its answer can already be found in Calls.
      std::lock_guard lock(state_->mu);
      state_->calls.push_back(call);
    }
    reply_ = state_->Next(call);
    if (reply_.delay.count() > 0) std::this_thread::sleep_for(reply_.delay);
    WriteNext();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "write failed"));
      return;
    }
    WriteNext();
  }

  // gRPC calls this last, so the reactor created in CreateReactor can free itself here.
  void OnDone() override { delete this; }

 private:
  // Called once after the read and again after each successful write. With two frames it writes
  // the first, waits gap, writes the second, waits trailer, then sends the status. With no frames
  // neither wait applies.
  void WriteNext() {
    if (next_ > 0 && next_ < reply_.frames.size() && reply_.gap.count() > 0) {
      std::this_thread::sleep_for(reply_.gap);
    }
    if (next_ > 0 && next_ == reply_.frames.size() && reply_.trailer.count() > 0) {
      std::this_thread::sleep_for(reply_.trailer);
    }
    if (next_ < reply_.frames.size()) {
      grpc::Slice slice(reply_.frames[next_++]);
      out_ = grpc::ByteBuffer(&slice, 1);
      StartWrite(&out_);
      return;
    }
    Finish(grpc::Status(reply_.code, reply_.message));
  }

  FakeManager::State* state_;
  grpc::GenericCallbackServerContext* ctx_;
  // Reads and writes finish after the call that starts them returns, so their buffers must be
  // members.
  grpc::ByteBuffer in_, out_;
  ScriptedReply reply_;
  size_t next_ = 0;
};

class AnyMethodService : public grpc::CallbackGenericService {
 public:
  explicit AnyMethodService(FakeManager::State* state) : state_(state) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new CallReactor(state_, ctx);
  }

 private:
  FakeManager::State* state_;
};

}  // namespace

FakeManager::FakeManager() { Start(nullptr); }
FakeManager::FakeManager(Tls tls) { Start(&tls); }

// The deadline of now makes shutdown cancel calls still in progress instead of waiting for them.
FakeManager::~FakeManager() {
  if (state_->server) state_->server->Shutdown(std::chrono::system_clock::now());
}

void FakeManager::Start(const Tls* tls) {
  state_ = std::make_shared<State>();
  state_->service = std::make_unique<AnyMethodService>(state_.get());
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (tls) {
    grpc::SslServerCredentialsOptions opts;
    // The key comes first here, the reverse of the order in Tls.
    opts.pem_key_cert_pairs.push_back({tls->privateKeyPem, tls->certChainPem});
    creds = grpc::SslServerCredentials(opts);
  }
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port, which BuildAndStart stores in port_; it is still 0
  // if binding failed.
  builder.AddListeningPort("127.0.0.1:0", creds, &port_);
  builder.RegisterCallbackGenericService(state_->service.get());
  state_->server = builder.BuildAndStart();
  if (!state_->server || port_ == 0) throw std::runtime_error("fake manager did not start");
}

void FakeManager::Reply(std::string_view method, const google::protobuf::Message& msg) {
  Script(method, OneFrame(msg.SerializeAsString()));
}

void FakeManager::Fail(std::string_view method, grpc::StatusCode code, std::string message) {
  ScriptedReply reply;
  reply.code = code;
  reply.message = std::move(message);
  Script(method, std::move(reply));
}

void FakeManager::Script(std::string_view method, ScriptedReply reply) {
  std::lock_guard lock(state_->mu);
  state_->scripts[std::string(method)].push_back(std::move(reply));
}

void FakeManager::Handle(std::string_view method,
                         std::function<ScriptedReply(const RecordedCall&)> handler) {
  std::lock_guard lock(state_->mu);
  state_->handlers[std::string(method)] = std::move(handler);
}

std::vector<RecordedCall> FakeManager::Calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

// Filters the copy made by the other overload, which does the locking; taking the mutex here as
// well would deadlock.
std::vector<RecordedCall> FakeManager::Calls(std::string_view method) const {
  std::vector<RecordedCall> out;
  for (auto& c : Calls())
    if (c.method == method) out.push_back(c);
  return out;
}

std::vector<std::string> FakeManager::Methods() const {
  std::vector<std::string> out;
  for (auto& c : Calls()) out.push_back(c.method);
  return out;
}

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TestCertificates TestCertificates::Make(const std::string& dir) {
  TestCertificates c;
  c.dir = dir;
  c.caFile = dir + "/ca.pem";
  const std::string q = "'" + dir + "'";
  Run("cd " + q +
      " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zorv-test-ca"
      " -keyout ca.key -out ca.pem >/dev/null 2>&1"
      " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key"
      " -out server.csr >/dev/null 2>&1"
      " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      " -extfile ext.cnf -out server.pem >/dev/null 2>&1");
  c.certPem = ReadFile(dir + "/server.pem");
  c.keyPem = ReadFile(dir + "/server.key");
  return c;
}

}  // namespace e2e
