#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// One call the fake manager received.
struct RecordedCall {
  std::string method;   // "UserList"
  std::string path;     // "/manager.v25.web_manager.ZorvManager/UserList"
  std::string request;  // the request message, encoded
  std::multimap<std::string, std::string> metadata;
  std::chrono::system_clock::time_point received;
  std::chrono::system_clock::time_point deadline;  // time_point::max() when the call had none

  bool hasAuthorization() const { return metadata.count("authorization") > 0; }
  // The values of "authorization", in the order sent.
  std::vector<std::string> authorization() const;
  // Seconds between arrival and the call's deadline; +infinity when there is none.
  double deadlineSeconds() const;

  template <class M>
  M Request() const {
    M m;
    m.ParseFromString(request);
    return m;
  }
};

// A scripted answer: zero or more messages followed by a status. A unary call must be given
// exactly one message on success (an unscripted call gets one empty message).
struct ScriptedReply {
  std::vector<std::string> frames;  // encoded messages, sent in order
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;
  std::chrono::milliseconds delay{0};    // wait this long before answering
  std::chrono::milliseconds gap{0};      // wait this long before each frame after the first
  std::chrono::milliseconds trailer{0};  // wait this long after the last frame, before the status
};

// A gRPC server on 127.0.0.1 with an ephemeral port that answers every method of any service
// from per-method queues of scripted replies, and records every call it receives.
class FakeManager {
 public:
  struct Tls {
    std::string certChainPem;
    std::string privateKeyPem;
  };

  FakeManager();                  // plaintext
  explicit FakeManager(Tls tls);  // TLS with the given certificate
  ~FakeManager();
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Queues answers for `method` (the bare method name, e.g. "UserList"); each call takes the
  // next one. When a method's queue is empty, the call gets an empty message.
  void Reply(std::string_view method, const google::protobuf::Message& msg);
  void Fail(std::string_view method, grpc::StatusCode code, std::string message);
  void Script(std::string_view method, ScriptedReply reply);
  // Answers `method` by calling `handler` with each call, once its queue is empty. Handlers run
  // one at a time, so a handler may keep state without a lock of its own.
  void Handle(std::string_view method, std::function<ScriptedReply(const RecordedCall&)> handler);

  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> Calls(std::string_view method) const;
  // The bare method names of every call, in order of arrival.
  std::vector<std::string> Methods() const;

  struct State;

 private:
  void Start(const Tls* tls);

  std::shared_ptr<State> state_;
  int port_ = 0;
};

// A throwaway certificate authority and a server certificate it signed for "localhost" and
// 127.0.0.1, made with the openssl command in a temporary directory.
struct TestCertificates {
  std::string dir;
  std::string caFile;  // the CA certificate, to be trusted by the client
  std::string certPem, keyPem;

  static TestCertificates Make(const std::string& dir);
};

}  // namespace e2e
