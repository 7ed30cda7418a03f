// The device commands: unbind, rename, list, isolate.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// The unbind rows spell the same two flags in short form, in long form with a space and in long
// form with an equals sign, and in either order; the request fields must come out the same way.
// The rename rows do this for the new name, whose value may contain a space.
TEST(DeviceTest, UnbindAndRename) {
  // A null third entry leaves the fake manager unscripted, so it answers with an empty message,
  // which is enough for these commands to report success. Rows that stop at flag checking have a
  // null converter and std::nullopt, because no request is expected. Missing flags are reported
  // together in alphabetical order, so a bare rename names account-id, device-id and new-name in
  // one line. The final 1 appears in the rows where the command fails.
  const CommandCase cases[] = {
      {"unbind",
       {"device", "unbind", "-u", "acc-1", "-d", "dev-1"},
       nullptr,
       "DeviceUnbind",
       requestText<pb::Device::UnbindReq>,
       R"(account_id: "acc-1" device_id: "dev-1")",
       "Device unbound successfully\n"},
      {"unbind, long flags",
       {"device", "unbind", "--device-id=dev-2", "--account-id", "acc-2"},
       nullptr,
       "DeviceUnbind",
       requestText<pb::Device::UnbindReq>,
       R"(account_id: "acc-2" device_id: "dev-2")",
       "Device unbound successfully\n"},
      {"unbind failure",
       {"device", "unbind", "-u", "acc-1", "-d", "dev-1"},
       failWith("DeviceUnbind"),
       "DeviceUnbind",
       requestText<pb::Device::UnbindReq>,
       R"(account_id: "acc-1" device_id: "dev-1")",
       failedWith("failed to unbind device: "),
       1},
      {"unbind without the device",
       {"device", "unbind", "-u", "acc-1"},
       nullptr,
       "DeviceUnbind",
       nullptr,
       std::nullopt,
       "required flag(s) \"device-id\" not set\n",
       1},
      {"rename",
       {"device", "rename", "-u", "acc-1", "-d", "dev-1", "-n", "Work laptop"},
       nullptr,
       "DeviceRename",
       requestText<pb::Device::RenameReq>,
       R"(account_id: "acc-1" device_id: "dev-1" device_name: "Work laptop")",
       "Device renamed successfully\n"},
      {"rename failure",
       {"device", "rename", "-u", "acc-1", "-d", "dev-1", "--new-name", "x"},
       failWith("DeviceRename"),
       "DeviceRename",
       requestText<pb::Device::RenameReq>,
       R"(account_id: "acc-1" device_id: "dev-1" device_name: "x")",
       failedWith("failed to rename device: "),
       1},
      {"rename without anything",
       {"device", "rename"},
       nullptr,
       "DeviceRename",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-id\", \"device-id\", \"new-name\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Sets just the fields that vary from row to row. Name, model, serial number, version and the
// connected flag keep their protobuf defaults, which the table prints as blanks and "false" unless
// the caller fills them in afterwards.
pb::Device::Info device(std::string id, int category, int type, std::string os, int language,
                        double sent, double received) {
  pb::Device::Info d;
  d.set_id(std::move(id));
  d.set_category(category);
  d.set_type(type);
  d.set_os(std::move(os));
  d.set_language(language);
  d.set_sent(sent);
  d.set_received(received);
  return d;
}

// The type label depends on the category as well as the type number: type 4 is Linux in category
// 7, Firefox in category 5 and Unknown in category 2. A category without a label, such as 0, 1, 8
// or 9 here, makes the type Unknown too. A new label therefore needs a row with the right pair of
// numbers.
TEST(DeviceTest, ListShowsLabelsRoundedTrafficAndTotal) {
  // The os text is matched exactly, including case and spaces: "linux" prints as Linux, while
  // "Linux", "linux " with a trailing space, "IOS" and "mac" print as Unknown. Language 1 is
  // English and 2 is Chinese; 0 and 3 show the fallback.
  pb::Device::List list;
  // The first three rows also pin the rounding of traffic. Values print as whole numbers without
  // an exponent, and a half goes to the even neighbour: 1536.6 becomes 1537, 0.5 becomes 0, 2.5
  // becomes 2, 1e6 becomes 1000000 and 123456789.49 becomes 123456789.
  pb::Device::Info* pc = list.add_device_infos();
  *pc = device("d1", 7, 4, "linux", 1, 1536.6, 0);
  // These setters must come after the assignment above, which replaces the whole message and would
  // clear whatever had been set before it.
  pc->set_name("laptop");
  pc->set_model("manager-cli");
  pc->set_serial_number("SN1");
  pc->set_version("v1.2.3");
  pc->set_connected(true);
  // The table has no column for this field, so it leaves no trace in the expected row.
  pc->set_current(true);
  *list.add_device_infos() = device("d2", 2, 4, "Windows", 2, 0.5, 2.5);
  *list.add_device_infos() = device("d3", 9, 2, "", 3, 1e6, 123456789.49);
  *list.add_device_infos() = device("d4", 6, 3, "android_wear", 0, 0, 0);
  *list.add_device_infos() = device("d5", 4, 3, "watchos", 1, 0, 0);
  *list.add_device_infos() = device("d6", 3, 2, "ios", 1, 0, 0);
  *list.add_device_infos() = device("d7", 5, 4, "macos", 1, 0, 0);
  *list.add_device_infos() = device("d8", 1, 2, "wechat", 1, 0, 0);
  *list.add_device_infos() = device("d9", 7, 2, "windows", 1, 0, 0);
  *list.add_device_infos() = device("d10", 7, 3, "android", 2, 0, 0);
  *list.add_device_infos() = device("d11", 2, 2, "ios", 1, 0, 0);
  *list.add_device_infos() = device("d12", 2, 3, "android", 1, 0, 0);
  *list.add_device_infos() = device("d13", 3, 3, "Linux", 1, 0, 0);
  *list.add_device_infos() = device("d14", 4, 2, "", 1, 0, 0);
  *list.add_device_infos() = device("d15", 5, 2, "IOS", 1, 0, 0);
  *list.add_device_infos() = device("d16", 5, 3, "mac", 1, 0, 0);
  *list.add_device_infos() = device("d17", 6, 2, "x", 1, 0, 0);
  *list.add_device_infos() = device("d18", 7, 5, "linux ", 1, 0, 0);
  *list.add_device_infos() = device("d19", 0, 0, "", 1, 0, 0);
  *list.add_device_infos() = device("d20", 8, 3, "", 1, 0, 0);

  // Column widths come from the widest cell plus two spaces, and the last column is not padded.
  // "d10" makes the ID column 5 wide and "Mini Program" makes Category 14 wide, so a longer value
  // in one row shifts every line of the expected text. Without rows the headings alone set the
  // widths. The "no device" case needs no script, since an empty message decodes as a list with no
  // devices. The lambda captures the list by copy and so carries its own message.
  const CommandCase cases[] = {
      {"every label",
       {"device", "list", "-u", "acc-1"},
       [list](FakeManager& m) { m.Reply("UserListDevice", list); },
       "UserListDevice",
       requestText<pb::User::ID>,
       R"(account_id: "acc-1")",
       "ID   Category      Type           Os            Language  Name    Model        "
       "SerialNumber  Version  Connected  Sent     Received\n"
       "--   --------      ----           --            --------  ----    -----        "
       "------------  -------  ---------  ----     --------\n"
       "d1   PC            Linux          Linux         English   laptop  manager-cli  SN1         "
       "  v1.2.3   true       1537     0\n"
       "d2   Phone         Unknown        Unknown       Chinese                                    "
       "           false      0        2\n"
       "d3   Unknown       Unknown        Unknown       Unknown                                    "
       "           false      1000000  123456789\n"
       "d4   Mini Program  Computer       Android Wear  Unknown                                    "
       "           false      0        0\n"
       "d5   Wearable      Android Watch  watchOS       English                                    "
       "           false      0        0\n"
       "d6   Tablet        iPad           iOS           English                                    "
       "           false      0        0\n"
       "d7   Browser       Firefox        macOS         English                                    "
       "           false      0        0\n"
       "d8   Unknown       Unknown        WeChat        English                                    "
       "           false      0        0\n"
       "d9   PC            Windows        Windows       English                                    "
       "           false      0        0\n"
       "d10  PC            macOS          Android       Chinese                                    "
       "           false      0        0\n"
       "d11  Phone         iPhone         iOS           English                                    "
       "           false      0        0\n"
       "d12  Phone         Android        Android       English                                    "
       "           false      0        0\n"
       "d13  Tablet        Android        Unknown       English                                    "
       "           false      0        0\n"
       "d14  Wearable      Apple Watch    Unknown       English                                    "
       "           false      0        0\n"
       "d15  Browser       Chrome         Unknown       English                                    "
       "           false      0        0\n"
       "d16  Browser       Safari         Unknown       English                                    "
       "           false      0        0\n"
       "d17  Mini Program  Phone          Unknown       English                                    "
       "           false      0        0\n"
       "d18  PC            Unknown        Unknown       English                                    "
       "           false      0        0\n"
       "d19  Unknown       Unknown        Unknown       English                                    "
       "           false      0        0\n"
       "d20  Unknown       Unknown        Unknown       English                                    "
       "           false      0        0\n"
       "Device list: \n Total: 20 \n"},
      {"no device",
       {"device", "list", "--account-id", "acc-2"},
       nullptr,
       "UserListDevice",
       requestText<pb::User::ID>,
       R"(account_id: "acc-2")",
       "ID  Category  Type  Os  Language  Name  Model  SerialNumber  Version  Connected  Sent  "
       "Received\n"
       "--  --------  ----  --  --------  ----  -----  ------------  -------  ---------  ----  "
       "--------\n"
       "Device list: \n Total: 0 \n"},
      {"failure",
       {"device", "list", "-u", "acc-1"},
       failWith("UserListDevice"),
       "UserListDevice",
       requestText<pb::User::ID>,
       R"(account_id: "acc-1")",
       failedWith("failed to get device list: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// A reply whose text field is not UTF-8 does not parse: the listing fails with the call's
// description, and the protocol library's own complaint never reaches stderr.
TEST(DeviceTest, ListRefusesAReplyThatIsNotUtf8) {
  // Device.List { device_infos { id: "d1" name: "\xff" } }
  ScriptedReply notUtf8;
  // The frame is written as raw bytes because Script sends them unchanged. The inner length of 7
  // is four bytes for the id field plus three for the name; the two bytes in front of it bring the
  // total to the 9 given to the constructor. A longer name would change its own length byte, the
  // inner length and that total.
  notUtf8.frames = {std::string("\x0a\x07\x0a\x02\x64\x31\x32\x01\xff", 9)};
  // The scripted status stays OK, so the failure comes from decoding on the client side and not
  // from the server. Comparing the exact output is what shows that no extra complaint is printed.
  const CommandCase c = {"name not UTF-8",
                         {"device", "list", "-u", "acc-1"},
                         [notUtf8](FakeManager& m) { m.Script("UserListDevice", notUtf8); },
                         "UserListDevice",
                         requestText<pb::User::ID>,
                         R"(account_id: "acc-1")",
                         "failed to get device list: No message returned for unary request\n",
                         1};
  runCase(c);
}

// The two flags set one request field, exposed: --reachable sends true and --isolate sends false.
// A false value is the protobuf default and does not appear in the request text, so the isolate
// rows expect just the two ids.
TEST(DeviceTest, IsolateTakesExactlyOneState) {
  // The device name in both success texts comes from the command line, as the unscripted reply is
  // an empty message.
  const std::string isolated =
      "Device 'dev-1' is now isolated: nothing else on the network may open a connection to it\n";
  const std::string reachable =
      "Device 'dev-1' is now reachable: other clients and site LAN hosts may open connections "
      "to it\n";
  // Shared by the rows that choose both states and those that choose neither, which must fail with
  // the same words and without a request.
  const std::string exactlyOne = "give exactly one of --isolate or --reachable\n";
  const std::vector<std::string> base = {"device", "isolate", "-u", "acc-1", "-d", "dev-1"};
  // Copies the base arguments before appending, so the cases do not affect one another; an empty
  // list gives the base command unchanged. It holds a reference to base and must not outlive it.
  auto with = [&base](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // What counts is the value of a flag, not its presence: --reachable=false with --isolate=true is
  // one choice, while --reachable=false alone is none. The required ids are checked before this
  // rule, so a line that breaks both reports the missing flags. A bool flag takes a value only
  // through an equals sign; in "--isolate false" the second word is left over as an argument and
  // is rejected as an unknown command.
  const CommandCase cases[] = {
      {"isolate", with({"--isolate"}), nullptr, "DeviceSetExposed",
       requestText<pb::Device::SetExposedReq>, R"(account_id: "acc-1" device_id: "dev-1")",
       isolated},
      {"reachable", with({"--reachable"}), nullptr, "DeviceSetExposed",
       requestText<pb::Device::SetExposedReq>,
       R"(account_id: "acc-1" device_id: "dev-1" exposed: true)", reachable},
      {"reachable=false with isolate", with({"--reachable=false", "--isolate=true"}), nullptr,
       "DeviceSetExposed", requestText<pb::Device::SetExposedReq>,
       R"(account_id: "acc-1" device_id: "dev-1")", isolated},
      {"both", with({"--isolate", "--reachable"}), nullptr, "DeviceSetExposed", nullptr,
       std::nullopt, exactlyOne, 1},
      {"neither", with({}), nullptr, "DeviceSetExposed", nullptr, std::nullopt, exactlyOne, 1},
      {"only reachable=false counts as neither", with({"--reachable=false"}), nullptr,
       "DeviceSetExposed", nullptr, std::nullopt, exactlyOne, 1},
      {"failure", with({"--reachable"}), failWith("DeviceSetExposed"), "DeviceSetExposed",
       requestText<pb::Device::SetExposedReq>,
       R"(account_id: "acc-1" device_id: "dev-1" exposed: true)",
       failedWith("failed to set device exposure: "), 1},
      {"required flags come first",
       {"device", "isolate", "--isolate", "--reachable"},
       nullptr,
       "DeviceSetExposed",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-id\", \"device-id\" not set\n",
       1},
      {"a bool takes no separate value", with({"--isolate", "false"}), nullptr, "DeviceSetExposed",
       nullptr, std::nullopt, "unknown command \"false\" for \"zorv-manager-cli device isolate\"\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

}  // namespace
}  // namespace e2e
