#include "cmd/shared/output.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <iostream>
#include <optional>
#include <streambuf>
#include <utility>

#include "term/prompt.h"

namespace cmd::output {
namespace {

bool jsonMode = false;

// The document being built by the running leaf.
struct Document {
  std::vector<std::pair<std::string, std::string>> replies;  // message name, JSON text
  std::optional<nlohmann::ordered_json> result;
  bool written = false;  // a listing already wrote it row by row
};

// Standard output while a leaf runs in json mode (the leaf's own writes are dropped).
std::ostream& documentOut() {
  static std::ostream out(nullptr);
  return out;
}

Document& document() {
  static Document doc;
  return doc;
}

class FormatValue : public cli::Value {
 public:
  util::Error Set(const std::string& text) override {
    if (text != "text" && text != "json") return util::Error::New("must be text or json");
    value_ = text;
    setJson(text == "json");
    return {};
  }
  std::string String() const override { return value_; }
  std::string Type() const override { return "string"; }
  bool IsZero(const std::string& text) const override { return text.empty(); }

 private:
  std::string value_ = "text";
};

// A stream buffer that drops everything.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Replies whose JSON would carry secrets that text output never shows: login and flow tokens,
// the TOTP secret (shown only inside its QR code), and the passwords of users created in a batch
// (written only to the batch file).
bool carriesSecrets(const google::protobuf::Descriptor* d) {
  const std::string& name = d->full_name();
  return name == "manager.v25.web_manager.Auth.FlowResult" ||
         name == "manager.v25.web_manager.Auth.Tokens" ||
         name == "manager.v25.web_manager.Auth.TotpQrCode" ||
         name == "manager.v25.web_manager.Auth.FlowInitResult" ||
         name == "manager.v25.web_manager.Auth.PasswordFlowInitResult" ||
         name == "manager.v25.web_manager.User.CreateResult";
}

// The name a merged document gives a reply: its message's name within the schema's package,
// outer messages included ("Network.List", "ServiceNode.Info"), so that equally named nested
// messages stay apart.
std::string memberName(const google::protobuf::Descriptor* d) {
  const std::string& package = d->file()->package();
  const std::string& full = d->full_name();
  if (!package.empty() && full.size() > package.size()) return full.substr(package.size() + 1);
  return full;
}

std::string toJson(const google::protobuf::Message& msg) {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  options.always_print_primitive_fields = true;
  std::string text;
  // A message of this program's own schema always has a JSON form.
  (void)google::protobuf::util::MessageToJsonString(msg, &text, options);
  return text;
}

void addReply(std::string name, std::string text) {
  auto& replies = document().replies;
  for (auto& entry : replies) {
    if (entry.first == name) {
      entry.second = std::move(text);
      return;
    }
  }
  replies.emplace_back(std::move(name), std::move(text));
}

// Texts from the manager may hold bytes that are not UTF-8; they are replaced, not refused.
std::string dumpJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printDocument(std::ostream& out) {
  Document& doc = document();
  if (doc.written) {
    doc = Document{};
    return;
  }
  if (!doc.result && doc.replies.size() == 1) {
    // A long listing's text is written as it is, not copied.
    out << doc.replies.front().second << '\n';
    out.flush();
    doc = Document{};
    return;
  }
  std::string text;
  if (doc.result) {
    text = dumpJson(*doc.result);
  } else {
    text = "{";
    for (size_t i = 0; i < doc.replies.size(); ++i) {
      if (i > 0) text += ',';
      text += nlohmann::json(doc.replies[i].first).dump() + ":" + doc.replies[i].second;
    }
    text += "}";
  }
  text += "\n";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  doc = Document{};
}

}  // namespace

bool json() { return jsonMode; }
void setJson(bool on) { jsonMode = on; }

std::unique_ptr<cli::Value> newFormatValue() { return std::make_unique<FormatValue>(); }

bool jsonRequested(const std::vector<std::string>& argv) {
  bool on = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word == "--") break;
    if (word == "--output" && i + 1 < argv.size()) {
      on = argv[++i] == "json";
    } else if (word.rfind("--output=", 0) == 0) {
      on = word.substr(9) == "json";
    }
  }
  return on;
}

std::ostream& notices() { return jsonMode ? std::cerr : std::cout; }

util::Error runLeaf(const std::function<util::Error()>& run) {
  if (!jsonMode) return run();
  document() = Document{};
  std::ostream& prompts = term::stdConsole().out;
  std::streambuf* promptsBuf = prompts.rdbuf(std::cerr.rdbuf());
  static NullBuf dropped;
  std::cout.flush();
  std::streambuf* stdoutBuf = std::cout.rdbuf(&dropped);
  documentOut().rdbuf(stdoutBuf);
  util::Error err = run();
  std::cout.rdbuf(stdoutBuf);
  documentOut().rdbuf(nullptr);
  prompts.rdbuf(promptsBuf);
  if (err) return err;
  printDocument(std::cout);
  return {};
}

void recordReply(const google::protobuf::Message& reply) {
  if (!jsonMode || carriesSecrets(reply.GetDescriptor())) return;
  addReply(memberName(reply.GetDescriptor()), toJson(reply));
}

RowsWriter::RowsWriter(const google::protobuf::Message& head, int rowsField)
    : out_(documentOut().rdbuf() != nullptr ? documentOut() : std::cout) {
  const google::protobuf::FieldDescriptor* field =
      head.GetDescriptor()->FindFieldByNumber(rowsField);
  const std::string rowsName = field != nullptr ? field->name() : "rows";
  // The head is small: its JSON form, read back, gives the members around the rows in the
  // mapping's own order.
  const auto fields = nlohmann::ordered_json::parse(toJson(head));
  std::string prefix = "{";
  std::string* part = &prefix;
  bool placed = false;
  for (const auto& [key, value] : fields.items()) {
    if (key == rowsName) {
      placed = true;
      part = &suffix_;
      continue;
    }
    if (part->size() > 1 || (part == &suffix_)) *part += ',';
    *part += nlohmann::json(key).dump() + ":" + dumpJson(value);
  }
  // The mapping writes an empty list too, so the rows have their place; were it missing, they
  // would simply go last.
  (void)placed;
  if (prefix.size() > 1) prefix += ',';
  prefix += nlohmann::json(rowsName).dump() + ":[";
  out_ << prefix;
  suffix_ = "]" + suffix_ + "}\n";
  document().written = jsonMode;
}

void RowsWriter::add(const google::protobuf::Message& row) {
  if (!empty_) out_ << ',';
  out_ << toJson(row);
  empty_ = false;
}

void RowsWriter::finish() {
  out_ << suffix_;
  out_.flush();
}

void setResult(nlohmann::ordered_json result) {
  if (jsonMode) document().result = std::move(result);
}

void printFailure(const util::Error& err, std::ostream& out) {
  nlohmann::ordered_json error;
  error["description"] = err.text();
  if (!err.errorCode().empty()) error["code"] = err.errorCode();
  if (auto status = err.statusCode()) error["status"] = util::RpcCanonicalName(*status);
  nlohmann::ordered_json doc;
  doc["error"] = std::move(error);
  const std::string text = dumpJson(doc) + "\n";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace cmd::output
