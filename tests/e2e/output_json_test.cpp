// Machine-readable output: with --output json every leaf writes exactly one JSON document on
// stdout, whatever the manager answers, and the document holds what the manager sent.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;
using nlohmann::json;

// The one JSON document `out` must be: a single line ending in a line feed. Fails the test and
// gives null otherwise.
json oneDocument(const std::string& out) {
  // On empty text out.size() - 1 wraps round to npos, which is also what find returns, so the line
  // check below would accept it. Emptiness is therefore reported here and the function left early.
  EXPECT_FALSE(out.empty());
  if (out.empty()) return nullptr;
  // The first line feed has to be the last character. That rules out a missing line feed, a
  // document spread over several lines and a second document on a line of its own.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  try {
    // parse throws on text after the value as well as on malformed JSON. Turning the exception
    // into a test failure matters because checkLeaf runs on worker threads, where an exception
    // that escaped would end the whole process.
    return json::parse(out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << e.what() << " in " << out;
    return nullptr;
  }
}

// A failure's document: {"error":{"description":<text>, ...}}.
void expectErrorDocument(const json& doc, const std::string& out) {
  // ASSERT leaves this function, not the caller. The order matters: doc is const, and reading a
  // missing key from a const json object is undefined, so contains comes before the read.
  ASSERT_TRUE(doc.is_object()) << out;
  // A single member, so a failure carries no partial result beside the error.
  ASSERT_EQ(doc.size(), 1u) << out;
  ASSERT_TRUE(doc.contains("error")) << out;
  ASSERT_TRUE(doc["error"].contains("description")) << out;
  EXPECT_TRUE(doc["error"]["description"].is_string()) << out;
}

// The reply as the program writes it: protobuf's JSON mapping with the schema's field names,
// zero values included, enums by name.
json jsonOf(const google::protobuf::Message& m) {
  // Without the first option page_size would come out as pageSize, and without the second a field
  // at zero, such as total: 0, would be missing. The text is parsed again, so comparisons are made
  // on values and do not depend on spacing or the order of members.
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  options.always_print_primitive_fields = true;
  std::string text;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &text, options).ok());
  return json::parse(text);
}

// Every leaf of the command tree, found through the help of each group.
std::vector<std::vector<std::string>> leaves(const std::vector<std::string>& path) {
  // Runs the path with --help, reads the subcommands listed there and repeats this for each of
  // them; a path that lists none is a leaf. For example, the help of network lists create, so
  // network create is asked next, lists nothing and is returned.
  ProcessOptions o;
  o.args = path;
  o.args.push_back("--help");
  const ProcessResult r = e2e::Run(o);
  std::vector<std::string> subs;
  std::istringstream lines(r.out);
  bool listed = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Available Commands:") {
      listed = true;
    } else if (line.empty()) {
      // A blank line ends the list, so later sections of the help are not read as commands.
      listed = false;
    } else if (listed) {
      // A list line is two spaces, the name, then more spaces. In "  list  ..." the next space is
      // at index 6, and 6 - 2 gives the 4 letters of the name.
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      // help is dropped at the root alone; a command of that name under another group would be
      // kept.
      if (!(path.empty() && name == "help")) subs.push_back(name);
    }
  }
  // A program that failed to print its help also ends up here and looks like one leaf. For the
  // root, the minimum count in EveryLeafWritesOneDocument catches that.
  if (subs.empty()) return {path};
  std::vector<std::vector<std::string>> out;
  for (const std::string& sub : subs) {
    std::vector<std::string> next = path;
    next.push_back(sub);
    for (auto& leaf : leaves(next)) out.push_back(std::move(leaf));
  }
  return out;
}

// The words that answer a parser error asking for something: required flags, one flag of a
// required group, positional arguments. Empty when the error asks for nothing.
std::vector<std::string> wordsAskedFor(const std::string& description) {
  // The patterns are built once, on first use. C++ guarantees this for local statics even when
  // several threads arrive together, as the workers that run checkLeaf may.
  static const std::regex required(R"(required flag\(s\) (.*) not set)");
  // Captures the first flag of the group, up to the next space: from "[id name]" it takes id. One
  // flag is enough to satisfy such a group.
  static const std::regex group(R"(at least one of the flags in the group \[(\S+))");
  static const std::regex positional(
      R"(accepts (\d+) arg\(s\), received 0|requires at least (\d+) arg)");
  static const std::regex quoted("\"([^\"]+)\"");
  std::vector<std::string> words;
  std::smatch m;
  if (std::regex_search(description, m, required)) {
    // A named copy, because the regex iterators point into this string and it has to outlive the
    // loop. From "id", "name" the loop makes --id 1 --name 1; the value 1 can be read as text and
    // as a number.
    const std::string names = m[1];
    for (auto it = std::sregex_iterator(names.begin(), names.end(), quoted);
         it != std::sregex_iterator(); ++it) {
      words.insert(words.end(), {"--" + (*it)[1].str(), "1"});
    }
  } else if (std::regex_search(description, m, group)) {
    words.insert(words.end(), {"--" + m[1].str(), "1"});
  } else if (std::regex_search(description, m, positional)) {
    // The two wordings of the error fill different capture groups, and the other one stays
    // unmatched and empty, which stoi would reject with an exception. "accepts 2 arg(s), received
    // 0" gives two words.
    const int n = std::stoi(m[1].matched ? m[1].str() : m[2].str());
    for (int i = 0; i < n; ++i) words.push_back("1");
  }
  return words;
}

// Every method of the service fails with a structured "not found"; the connection's probe
// succeeds once.
void failEverything(FakeManager& m) {
  // Naming the service file's table links it in, and with it the service's descriptor.
  static const void* volatile serviceFile = &descriptor_table_manager_2fweb_2dmanager_2fapi_2eproto;
  (void)serviceFile;
  const google::protobuf::ServiceDescriptor* service =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
          pb::ZorvManager::service_full_name());
  // The loop below would dereference a null descriptor. Null would mean that the service's file is
  // not registered in the pool.
  ASSERT_NE(service, nullptr);
  // Scripted before the failures, so the connection can be made and the leaf's own call is the one
  // that fails.
  m.Reply(kProbeMethod, pb::Empty());
  for (int i = 0; i < service->method_count(); ++i) {
    // Four failures for each method, so a leaf that calls the same one again still meets a
    // failure.
    for (int n = 0; n < 4; ++n) {
      m.Fail(service->method(i)->name(), grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
    }
  }
}

// One reply the fake manager sends, written as protobuf text.
struct SentReply {
  std::string method;
  std::shared_ptr<google::protobuf::Message> msg;
};

// The caller names the message type, as the text alone does not tell it. A field the type lacks
// fails the parse and the text is shown, but the test goes on with whatever was read.
template <class M>
SentReply sent(std::string method, const std::string& text) {
  auto msg = std::make_shared<M>();
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, msg.get())) << text;
  return {std::move(method), std::move(msg)};
}

// One command per family: the document is the reply sent, or, when a command merges several
// replies, one object with a member per reply named after its message.
TEST(OutputJsonTest, EachFamilyPrintsWhatTheManagerSent) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<SentReply> replies;
    bool merged;
  };
  const Case cases[] = {
      {"user list, read row by row",
       {"user", "list"},
       {sent<pb::User::List>("UserList",
                             R"(total: 2 page: 1 page_size: 20
                                users { username: "ann" account_id: "acc-1" mfa_enabled: true }
                                users { username: "李雷" account_id: "acc-2" phone {
                                  country_code: "86" number: "138" } })")},
       false},
      {"user-group list",
       {"user-group", "list", "--space-id", "sp-1"},
       {sent<pb::Space::UserGroupList>("SpaceListUserGroups", "total: 0 page: 1 page_size: 20")},
       false},
      {"auth list-login-methods",
       {"auth", "list-login-methods"},
       {sent<pb::Auth::LoginMethods>("AuthListLoginMethods",
                                     "self_registration: true methods: CREDENTIAL_PASSKEY")},
       false},
      {"device list",
       {"device", "list", "-u", "acc-1"},
       {sent<pb::Device::List>("UserListDevice",
                               R"(device_infos { id: "d-1" os: "linux" type: 2 })")},
       false},
      {"file info",
       {"file", "info", "f-1"},
       {sent<pb::File::DownloadRes>("GetFileInfo", R"(file_name: "a.txt" file_path: "/srv/a")")},
       false},
      {"space list",
       {"space", "list"},
       {sent<pb::Space::List>("SpaceList",
                              R"(total: 1 spaces { space_name: "lab" num_members: 3 })")},
       false},
      {"subscription list",
       {"subscription", "list"},
       {sent<pb::Subscription::List>("SubscriptionList", "total: 0 page: 1")},
       false},
      {"network list, read row by row",
       {"network", "list"},
       {sent<pb::Network::List>("NetworkList", R"(total: 3 page: 1 page_size: 20)")},
       false},
      {"service-node info, two replies",
       {"service-node", "info", "--id", "sn-1"},
       {sent<pb::ServiceNode::Info>(
            "ServiceNodeGetInfo",
            R"(service_node_id: "sn-1" online: true config { service_node_name: "edge" cores: 4 })"),
        sent<pb::ServiceNode::NetworkList>(
            "ListNetworkUnderServiceNode",
            R"(networks { network_id: "n-1" network_name: "lab" proxy_cidrs: "10.0.0.0/8" })")},
       true},
      {"audit templates",
       {"audit", "templates"},
       {sent<pb::Audit::Filter::List>("AuditListFilters",
                                      R"(filters { id: "f-1" filter_name: "night" })")},
       false},
      {"feedback list",
       {"feedback", "list"},
       {sent<pb::Feedback::List>("ListFeedbacks",
                                 R"(total: 1 data { id: "fb-1" content: "slow" status: 2 })")},
       false},
      {"list-encryption",
       {"list-encryption"},
       {sent<pb::WebManager::Tunnel>(
           "ManagerListEncryptionAlgorithms",
           R"(supports { tunnel: "udp" encryption: "aes" encryption: "none" })")},
       false},
      {"network leg (diagnostics)",
       {"network", "leg", "--id", "net-1"},
       {sent<pb::Debug::NetworkLegList>("DebugListLegUnderNetwork", "total: 0 page: 1")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // Starts as an object for the merged case, which adds a member per reply; the unmerged cases
    // have one reply, which replaces it.
    json want = json::object();
    for (const SentReply& r : c.replies) {
      s.manager.Reply(r.method, *r.msg);
      if (c.merged) {
        // sizeof counts the terminating zero, so the 23 characters of the package name give 24,
        // and substr also skips the dot behind it: manager.v25.web_manager.ServiceNode.Info
        // becomes ServiceNode.Info.
        want[r.msg->GetDescriptor()->full_name().substr(sizeof("manager.v25.web_manager"))] =
            jsonOf(*r.msg);
      } else {
        want = jsonOf(*r.msg);
      }
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", "json"});
    const ProcessResult r = s.run(args);
    EXPECT_EQ(oneDocument(r.out), want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
  }
}

// Results that are not replies: a small object naming what was done.
TEST(OutputJsonTest, ResultsThatAreNotReplies) {
  // The download arrives as two messages, the metadata with name and md5 and then the content, and
  // the frames in the script below keep that order.
  pb::File meta;
  meta.mutable_metadata()->set_file_name("notes.txt");
  meta.mutable_metadata()->set_md5("5eb63bbbe01eeed093cb22bb8f5acdc3");
  pb::File chunk;
  // These are 11 bytes, the size that the download's document has to report.
  chunk.set_chunk("hello world");
  pb::Audit::Event::ExportRes exported;
  exported.set_file_name("events.csv");
  // The line ends are mixed: 12 bytes up to the first line feed and 8 after it make 20, and the
  // reported size is compared with that.
  exported.set_content("time,event\r\n1,login\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(FakeManager&)> script;
    // A function instead of a value, because the path of the export contains the temporary
    // directory, which does not exist until the case runs.
    std::function<json(const std::string& workDir)> want;
  };
  const Case cases[] = {
      {"file download",
       {"file", "download", "--id", "f-1"},
       [&](FakeManager& m) {
         ScriptedReply frames;
         frames.frames = {meta.SerializeAsString(), chunk.SerializeAsString()};
         m.Script("DownloadFile", frames);
       },
       [](const std::string&) {
         return json{
             {"path", "notes.txt"}, {"size", 11}, {"md5", "5eb63bbbe01eeed093cb22bb8f5acdc3"}};
       }},
      {"audit export-log",
       {"audit", "export-log"},
       [&](FakeManager& m) { m.Reply("AuditExportEvents", exported); },
       [&](const std::string& dir) {
         // The export reports the full path, whereas the download above reports the file name
         // alone.
         return json{{"path", dir + "/events.csv"}, {"size", exported.content().size()}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TempDir work;
    if (c.script) c.script(s.manager);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", "json"});
    // options and Run are used in place of s.run because the working directory has to be set in
    // between.
    ProcessOptions o = s.options(args);
    o.workingDir = work.path();
    const ProcessResult r = e2e::Run(o);
    EXPECT_EQ(oneDocument(r.out), c.want(work.path()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
  }
}

// A progress line is a notice: it goes to standard error, and the document keeps the result
// without the passwords, which only the private file holds.
TEST(OutputJsonTest, ProgressLinesGoToStandardError) {
  Session s;
  TempDir work;
  pb::User::CreateResult created;
  auto* account = created.add_users();
  account->set_username("team-1");
  account->set_password("secret-pw-1");
  s.manager.Reply("UserCreateInBatch", created);
  ProcessOptions o =
      s.options({"user", "create-batch", "-u", "team", "-c", "1", "--output", "json"});
  o.workingDir = work.path();
  const ProcessResult r = e2e::Run(o);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The whole of standard error is compared, so a password printed there would fail the test as
  // well.
  EXPECT_EQ(r.err, "Writing batch-created user file...\n");
  const json doc = oneDocument(r.out);
  EXPECT_EQ(doc["created"], 1);
  EXPECT_EQ(doc["prefix"], "team");
  // The raw output is searched instead of known members, so the password is found under whatever
  // name it appears.
  EXPECT_EQ(r.out.find("secret-pw-1"), std::string::npos);
}

// Runs one leaf in json mode: first on empty replies, adding the words its parser errors ask
// for until it runs, then with every call failing.
void checkLeaf(const std::vector<std::string>& leaf) {
  std::string name;
  for (const auto& w : leaf) name += (name.empty() ? "" : " ") + w;
  SCOPED_TRACE(name);
  // Grows over the rounds and is kept for the second half, which needs arguments that the parser
  // accepts in order to reach a call.
  std::vector<std::string> args = leaf;
  // A round answers one kind of error. For network remove, the first round is asked for network-id
  // and service-node-id, so --network-id 1 --service-node-id 1 is added and the next round has
  // both. The limit of six ends a leaf whose errors keep asking.
  for (int round = 0; round < 6; ++round) {
    Session s;
    TempDir work;  // where a leaf that writes a file (export-log, download) writes it
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--output", "json"});
    ProcessOptions o = s.options(run);
    o.workingDir = work.path();
    const ProcessResult r = e2e::Run(o);
    const json doc = oneDocument(r.out);
    if (r.exitCode == 0) {
      EXPECT_FALSE(doc.is_object() && doc.size() == 1 && doc.contains("error")) << r.out;
      break;
    }
    EXPECT_EQ(r.exitCode, 1);
    expectErrorDocument(doc, r.out);
    // Control comes back here even when a check inside expectErrorDocument failed, so the shape is
    // tested again before the description is read.
    if (!doc.is_object() || !doc.contains("error")) break;
    const std::vector<std::string> more = wordsAskedFor(doc["error"]["description"]);
    // The error asks for no further words, for instance because 1 is not an accepted value. That
    // ends the search without failing the test, as one well-formed error document was written.
    if (more.empty()) break;
    args.insert(args.end(), more.begin(), more.end());
  }
  // A new session, because those of the rounds have no failures scripted. Here the calls fail and
  // the leaf has to turn that into the error document.
  Session s;
  failEverything(s.manager);
  std::vector<std::string> run = args;
  run.insert(run.end(), {"--output", "json"});
  const ProcessResult r = s.run(run);
  const json doc = oneDocument(r.out);
  if (r.exitCode == 0) return;  // a leaf that calls nothing (version)
  EXPECT_EQ(r.exitCode, 1);
  expectErrorDocument(doc, r.out);
}

TEST(OutputJsonTest, EveryLeafWritesOneDocument) {
  const auto all = leaves({});
  // Without this the test would pass on a list that came out nearly empty, as when the help
  // changes its layout and leaves finds no commands.
  ASSERT_GT(all.size(), 100u);
  // The runs mostly wait on the program's own pauses, so a few go at once.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      // next++ hands an index to one worker at a time. A worker stops when it draws an index past
      // the end, so next finishes four above the size.
      for (size_t k = next++; k < all.size(); k = next++) checkLeaf(all[k]);
    });
  }
  // This has to happen before the test returns: the workers use all and next by reference, and
  // destroying a thread that is still joinable terminates the process.
  for (std::thread& w : workers) w.join();
}

TEST(OutputJsonTest, FailuresAndParserErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string failingMethod;  // fails with kNotFoundStatus; "" for none
    // In these braces a list of pairs that start with a string becomes an object, so an object
    // with one member needs two pairs of braces.
    json want;
  };
  // A diagnostics listing shows the failed call as it came, and still names its code.
  const std::string raw = std::string("rpc error: code = NotFound desc = ") + kNotFoundStatus;
  // The user info row expects a prefix and the readable text, while the diagnostics rows keep the
  // raw gRPC text; code and status are the same in both. Parser errors have just a description. In
  // the last row the first --output is already in force when the second is refused, so the refusal
  // itself is written as JSON.
  const Case cases[] = {
      {"structured failure",
       {"user", "info", "-u", "acc-1", "--output", "json"},
       "UserGet",
       {{"error",
         {{"description", std::string("failed to get user info: ") + kNotFoundText},
          {"code", "shared.user.not_found"},
          {"status", "NOT_FOUND"}}}}},
      {"network leg",
       {"network", "leg", "--id", "n1", "--output", "json"},
       "DebugListLegUnderNetwork",
       {{"error",
         {{"description", raw}, {"code", "shared.user.not_found"}, {"status", "NOT_FOUND"}}}}},
      {"network client",
       {"network", "client", "--id", "n1", "--output", "json"},
       "DebugListClientUnderNetwork",
       {{"error",
         {{"description", raw}, {"code", "shared.user.not_found"}, {"status", "NOT_FOUND"}}}}},
      {"network member",
       {"network", "member", "--id", "n1", "--output", "json"},
       "DebugListMemberUnderNetwork",
       {{"error",
         {{"description", raw}, {"code", "shared.user.not_found"}, {"status", "NOT_FOUND"}}}}},
      {"service-node leg",
       {"service-node", "leg", "--id", "s1", "--output", "json"},
       "DebugListLegUnderServiceNode",
       {{"error",
         {{"description", raw}, {"code", "shared.user.not_found"}, {"status", "NOT_FOUND"}}}}},
      {"service-node port",
       {"service-node", "port", "--id", "s1", "--output", "json"},
       "DebugListPortUnderServiceNode",
       {{"error",
         {{"description", raw}, {"code", "shared.user.not_found"}, {"status", "NOT_FOUND"}}}}},
      {"parser error",
       {"user", "info", "--bogus", "--output=json"},
       "",
       {{"error", {{"description", "unknown flag: --bogus"}}}}},
      {"invalid format, json asked before",
       {"--output", "json", "--output", "yaml", "version"},
       "",
       {{"error",
         {{"description",
           "invalid argument \"yaml\" for \"--output\" flag: must be text or json"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    if (!c.failingMethod.empty()) failWith(c.failingMethod)(s.manager);
    const ProcessResult r = s.run(c.args);
    // The whole document is compared, so an additional member, such as a code on a parser error,
    // fails too.
    EXPECT_EQ(oneDocument(r.out), c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(OutputJsonTest, TextFormatAndInvalidValue) {
  // With no json asked for, the refusal of "yaml" is plain text; FailuresAndParserErrors expects
  // the same refusal as a document.
  Session s;
  ProcessResult r = s.run({"version", "--output", "yaml"});
  EXPECT_EQ(r.out, "invalid argument \"yaml\" for \"--output\" flag: must be text or json\n");
  EXPECT_EQ(r.exitCode, 1);
  // Kept as the reference for the runs below, so the test does not have to know the version.
  const ProcessResult plain = s.run({"version"});
  r = s.run({"--output", "text", "version"});
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.exitCode, 0);
  r = s.run({"version", "--output", "json"});
  const json doc = oneDocument(r.out);
  // ASSERT, because the next line reads the member from a const object.
  ASSERT_TRUE(doc.contains("version"));
  EXPECT_NE(plain.out.find(doc["version"].get<std::string>()), std::string::npos);
  // Hidden from help.
  r = s.run({"user", "list", "--help"});
  EXPECT_EQ(r.out.find("--output"), std::string::npos);
}

}  // namespace
}  // namespace e2e
