#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.h"

namespace cli {

// The value behind a flag: it parses the text given on the command line into the variable the
// flag was registered with. Set's error text is the reason only ("strconv.ParseInt: …");
// the flag set wraps it in "invalid argument …".
class Value {
 public:
  virtual ~Value() = default;
  virtual util::Error Set(const std::string& text) = 0;
  // The current value as help shows a default ("x", "true", "[a,b]").
  virtual std::string String() const = 0;
  // The kind's name in help ("string", "int32", "stringSlice", …).
  virtual std::string Type() const = 0;
  // Whether `text` is this kind's zero value, which help leaves out of "(default …)".
  virtual bool IsZero(const std::string& text) const = 0;
};

std::unique_ptr<Value> NewStringValue(std::string* target, std::string initial);
std::unique_ptr<Value> NewBoolValue(bool* target, bool initial);
std::unique_ptr<Value> NewInt32Value(int32_t* target, int32_t initial);
std::unique_ptr<Value> NewInt64Value(int64_t* target, int64_t initial);
std::unique_ptr<Value> NewUint32Value(uint32_t* target, uint32_t initial);
std::unique_ptr<Value> NewUint64Value(uint64_t* target, uint64_t initial);
// Comma list: each occurrence is read as one CSV record and its fields are appended; the first
// occurrence replaces the initial list. An empty occurrence adds nothing.
std::unique_ptr<Value> NewStringSliceValue(std::vector<std::string>* target,
                                           std::vector<std::string> initial);
// Repeatable list: each occurrence adds its text as one entry, commas included; the first
// occurrence replaces the initial list.
std::unique_ptr<Value> NewStringArrayValue(std::vector<std::string>* target,
                                           std::vector<std::string> initial);
// Integer list: each occurrence is split at every comma and each piece read as an int32; the
// first occurrence replaces the initial list.
std::unique_ptr<Value> NewInt32SliceValue(std::vector<int32_t>* target,
                                          std::vector<int32_t> initial);

}  // namespace cli
