/*
 * Parses command-line text into variables that belong to the caller and renders them back as text.
 * Each kind holds a bare pointer to its variable, overwrites it with the initial value on
 * construction and reads it again in String, so the variable must outlive the object. Set stores
 * only after parsing has succeeded, so a rejected text leaves the variable as it was. The list
 * kinds also keep a flag that separates the first accepted occurrence from later ones.
 */
#include "cli/value.h"

#include <type_traits>

#include "cli/csv.h"
#include "cli/number.h"

namespace cli {
namespace {

class StringValue : public Value {
 public:
  StringValue(std::string* target, std::string initial) : target_(target) {
    *target_ = std::move(initial);
  }
  util::Error Set(const std::string& text) override {
    *target_ = text;
    return {};
  }
  std::string String() const override { return *target_; }
  std::string Type() const override { return "string"; }
  // The text is compared with the form String gives the zero value, so the two methods must change
  // together.
  bool IsZero(const std::string& text) const override { return text.empty(); }

 private:
  std::string* target_;
};

class BoolValue : public Value {
 public:
  BoolValue(bool* target, bool initial) : target_(target) { *target_ = initial; }
  util::Error Set(const std::string& text) override {
    util::Result<bool> v = ParseBool(text);
    if (!v.ok()) return v.error();
    *target_ = *v;
    return {};
  }
  std::string String() const override { return *target_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
  bool IsZero(const std::string& text) const override { return text == "false"; }

 private:
  bool* target_;
};

// The four integer kinds differ only in width, signedness and their names in help.
template <class T>
class IntegerValue : public Value {
 public:
  IntegerValue(T* target, T initial, const char* type) : target_(target), type_(type) {
    *target_ = initial;
  }
  util::Error Set(const std::string& text) override {
    // 32 or 64 for the factories below. The casts in both branches narrow with no check of their
    // own, so they rely on the parser honouring this width.
    constexpr int kBits = sizeof(T) * 8;
    // Neither 64-bit type holds the other's range: 18446744073709551615 fits uint64_t but not
    // int64_t.
    if constexpr (std::is_signed_v<T>) {
      util::Result<int64_t> v = ParseInt(text, kBits);
      if (!v.ok()) return v.error();
      *target_ = static_cast<T>(*v);
    } else {
      util::Result<uint64_t> v = ParseUint(text, kBits);
      if (!v.ok()) return v.error();
      *target_ = static_cast<T>(*v);
    }
    return {};
  }
  std::string String() const override { return std::to_string(*target_); }
  std::string Type() const override { return type_; }
  bool IsZero(const std::string& text) const override { return text == "0"; }

 private:
  T* target_;
  // Only the pointer is kept, so the name must live as long as this object; the factories pass
  // string literals.
  const char* type_;
};

// Joins list entries for help the way the comma-list kind writes them back: as a CSV record,
// quoting entries that hold a comma, a quote, a line feed or a leading space.
std::string csvText(const std::vector<std::string>& items) {
  // The three entries a and b,c and say "hi" come out as a,"b,c","say ""hi""".
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& item = items[i];
    // A carriage return or a leading tab forces quotes too. An empty entry is written bare, so a
    // list of one empty entry gives the same text as an empty list.
    const bool quote = !item.empty() && (item.find_first_of(",\"\r\n") != std::string::npos ||
                                         item[0] == ' ' || item[0] == '\t');
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (const char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

class StringSliceValue : public Value {
 public:
  StringSliceValue(std::vector<std::string>* target, std::vector<std::string> initial)
      : target_(target) {
    *target_ = std::move(initial);
  }
  util::Error Set(const std::string& text) override {
    std::vector<std::string> values;
    if (!text.empty()) {
      util::Result<std::vector<std::string>> record = ReadCsvRecord(text);
      if (!record.ok()) return record.error();
      values = std::move(*record);
    }
    // With an initial list of x, setting a,b and then c gives a,b and then a,b,c. An empty first
    // text also gets here, so it empties the list.
    if (!changed_) target_->clear();
    target_->insert(target_->end(), values.begin(), values.end());
    changed_ = true;
    return {};
  }
  std::string String() const override { return "[" + csvText(*target_) + "]"; }
  std::string Type() const override { return "stringSlice"; }
  bool IsZero(const std::string& text) const override { return text == "[]"; }

 private:
  std::vector<std::string>* target_;
  bool changed_ = false;
};

class StringArrayValue : public Value {
 public:
  StringArrayValue(std::vector<std::string>* target, std::vector<std::string> initial)
      : target_(target) {
    *target_ = std::move(initial);
  }
  // Nothing is parsed, so no text is rejected. An empty text adds an empty entry, and a,b stays
  // one entry that String shows as ["a,b"].
  util::Error Set(const std::string& text) override {
    if (!changed_) target_->clear();
    target_->push_back(text);
    changed_ = true;
    return {};
  }
  std::string String() const override { return "[" + csvText(*target_) + "]"; }
  std::string Type() const override { return "stringArray"; }
  bool IsZero(const std::string& text) const override { return text == "[]"; }

 private:
  std::vector<std::string>* target_;
  bool changed_ = false;
};

class Int32SliceValue : public Value {
 public:
  Int32SliceValue(std::vector<int32_t>* target, std::vector<int32_t> initial) : target_(target) {
    *target_ = std::move(initial);
  }
  util::Error Set(const std::string& text) override {
    // Numbers gather here first, so a bad third piece does not leave the first two in the target.
    std::vector<int32_t> values;
    size_t start = 0;
    // For 1,2 the first pass reads 1 and moves start to 2; the second finds no comma, reads 2 and
    // stops. The body runs at least once, so an empty text or a trailing comma hands ParseInt an
    // empty piece.
    while (true) {
      const size_t comma = text.find(',', start);
      const std::string_view piece =
          std::string_view(text).substr(start, comma == std::string::npos ? comma : comma - start);
      util::Result<int64_t> v = ParseInt(piece, 32);
      if (!v.ok()) return v.error();
      values.push_back(static_cast<int32_t>(*v));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!changed_) target_->clear();
    target_->insert(target_->end(), values.begin(), values.end());
    changed_ = true;
    return {};
  }
  std::string String() const override {
    std::string out = "[";
    for (size_t i = 0; i < target_->size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string((*target_)[i]);
    }
    return out + "]";
  }
  std::string Type() const override { return "int32Slice"; }
  bool IsZero(const std::string& text) const override { return text == "[]"; }

 private:
  std::vector<int32_t>* target_;
  bool changed_ = false;
};

}  // namespace

// The caller owns the returned object, and the target already holds the initial value when a
// factory returns.
std::unique_ptr<Value> NewStringValue(std::string* target, std::string initial) {
  return std::make_unique<StringValue>(target, std::move(initial));
}
std::unique_ptr<Value> NewBoolValue(bool* target, bool initial) {
  return std::make_unique<BoolValue>(target, initial);
}
std::unique_ptr<Value> NewInt32Value(int32_t* target, int32_t initial) {
  return std::make_unique<IntegerValue<int32_t>>(target, initial, "int32");
}
std::unique_ptr<Value> NewInt64Value(int64_t* target, int64_t initial) {
  return std::make_unique<IntegerValue<int64_t>>(target, initial, "int64");
}
std::unique_ptr<Value> NewUint32Value(uint32_t* target, uint32_t initial) {
  return std::make_unique<IntegerValue<uint32_t>>(target, initial, "uint32");
}
std::unique_ptr<Value> NewUint64Value(uint64_t* target, uint64_t initial) {
  return std::make_unique<IntegerValue<uint64_t>>(target, initial, "uint64");
}
std::unique_ptr<Value> NewStringSliceValue(std::vector<std::string>* target,
                                           std::vector<std::string> initial) {
  return std::make_unique<StringSliceValue>(target, std::move(initial));
}
std::unique_ptr<Value> NewStringArrayValue(std::vector<std::string>* target,
                                           std::vector<std::string> initial) {
  return std::make_unique<StringArrayValue>(target, std::move(initial));
}
std::unique_ptr<Value> NewInt32SliceValue(std::vector<int32_t>* target,
                                          std::vector<int32_t> initial) {
  return std::make_unique<Int32SliceValue>(target, std::move(initial));
}

}  // namespace cli
