#pragma once

// The output format of a run: the text of today, or, with the hidden global flag
// `--output json`, exactly one JSON document on standard output for scripts.
//
// In json mode commands do not write JSON themselves. The call helpers of common.h record each
// reply a leaf receives, and this printer writes the document once the leaf returns: one reply
// as it is, several replies as one object with a member per reply named after its message (as named
// in the schema's package: "ServiceNode.Info"), or the small result object a leaf declares when its
// result is not a reply (a download, a login). Replies use protobuf's JSON mapping with the
// schema's field names, scalar zero values included and enums by name. While the leaf runs,
// whatever it writes to standard output is dropped; prompts, menus, QR codes, progress lines and
// notices go to standard error (notices()). A failure is written by printFailure as
// {"error":{"description":…,"code":…,"status":…}}.

#include <google/protobuf/message.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/value.h"
#include "utils/error.h"

namespace cmd::output {

// Whether `--output json` is in force.
bool json();
void setJson(bool on);

// The value kind of --output: "text" or "json"; anything else fails with "must be text or json".
std::unique_ptr<cli::Value> newFormatValue();

// Whether `argv` (program name first) asks for json output before the parser has read it, so
// that a parser error can take the json form. The last --output before "--" counts.
bool jsonRequested(const std::vector<std::string>& argv);

// Where a leaf writes prompts, menus, progress and notices: standard output in text mode,
// standard error in json mode.
std::ostream& notices();

// Runs a leaf. In text mode this is `run()` and nothing else. In json mode the leaf's standard
// output is dropped and prompts go to standard error while it runs; when it succeeds, the
// document it recorded is written to standard output, followed by a line feed.
util::Error runLeaf(const std::function<util::Error()>& run);

// Records a reply of the running leaf (json mode only; a no-op otherwise). A later reply of the
// same message replaces an earlier one. Replies that carry login tokens or the TOTP secret are
// never recorded.
void recordReply(const google::protobuf::Message& reply);

// A listing read row by row, written to standard output as its rows decode: neither the
// decoded rows nor their JSON text are kept. It is the leaf's whole document, so a listing
// written this way must be the leaf's last call; replies recorded after it are not written.
class RowsWriter {
 public:
  // Writes the members of `head` (the reply's fields other than its rows, which are the repeated
  // field number `rowsField`) that come before the rows, and opens the rows' list.
  RowsWriter(const google::protobuf::Message& head, int rowsField);
  RowsWriter(const RowsWriter&) = delete;
  RowsWriter& operator=(const RowsWriter&) = delete;

  // Writes one row.
  void add(const google::protobuf::Message& row);
  // Closes the list and writes the remaining members of `head` and the line feed.
  void finish();

 private:
  std::ostream& out_;
  std::string suffix_;
  bool empty_ = true;
};

// Declares the result of a leaf whose result is not a reply ({"path":…,"size":…,"md5":…} for a
// download). It replaces every recorded reply.
void setResult(nlohmann::ordered_json result);

// Writes the failure `err` as {"error":{"description":<text>,"code":<structured code, when the
// manager sent one>,"status":<canonical status name, when the failure carries one>}} and a line
// feed.
void printFailure(const util::Error& err, std::ostream& out);

}  // namespace cmd::output
