/*
 * Builds the commands that unbind, rename, list and isolate an account's devices, along with the
 * label lookups the listing needs. Each command has three parts: a flags struct, a builder that
 * binds command-line flags to its fields, and a run function that turns the filled struct into one
 * manager request. The builder hands the struct to runWith together with the run function, so
 * parsing has to fill it before the run function reads it. The commands that change a device end
 * in callAndConfirm, while the listing gathers rows in a table and prints it once the call has
 * succeeded.
 */
#include "cmd/device.h"

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/shared/common.h"

namespace cmd {
namespace {

// The category and type labels of a device, category first. A type is read within its category;
// unknown codes are "Unknown".
std::pair<std::string_view, std::string_view> getCategoryAndType(int32_t category, int32_t type) {
  // The returned views point at string literals, so they stay valid after the temporary
  // initializer list is gone. The inner `category` is the label and hides the numeric code of the
  // same name.
  auto pick = [type](std::string_view category, std::initializer_list<std::string_view> types) {
    // `types` holds the labels of type codes 2, 3, …
    const int32_t index = type - 2;
    // Guards the pointer arithmetic below. Category 7 with type 3 gives index 1, "macOS"; category
    // 2 with type 4 gives index 2 in a list of two, so the result is "Phone" and "Unknown".
    if (index < 0 || index >= static_cast<int32_t>(types.size())) {
      return std::pair(category, std::string_view("Unknown"));
    }
    return std::pair(category, *(types.begin() + index));
  };
  // The order of labels in each list is the numbering of the types: a new label goes at the end,
  // or the existing codes shift to the wrong names.
  switch (category) {
    case 2:
      return pick("Phone", {"iPhone", "Android"});
    case 3:
      return pick("Tablet", {"iPad", "Android"});
    case 4:
      return pick("Wearable", {"Apple Watch", "Android Watch"});
    case 5:
      return pick("Browser", {"Chrome", "Safari", "Firefox"});
    case 6:
      return pick("Mini Program", {"Phone", "Computer"});
    case 7:
      return pick("PC", {"Windows", "macOS", "Linux"});
    // Without a known category the type code has no meaning, so even a type of 2 or 3 is "Unknown"
    // here.
    default:
      return {"Unknown", "Unknown"};
  }
}

// The label of an operating-system code; codes are lower case and compared exactly.
std::string_view osLabel(std::string_view os) {
  // Built once and scanned in order. The result is a view of a literal, so callers may keep it;
  // "iOS" as input finds nothing, because the code is "ios".
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"ios", "iOS"},         {"linux", "Linux"},
      {"macos", "macOS"},     {"wechat", "WeChat"},
      {"android", "Android"}, {"watchos", "watchOS"},
      {"windows", "Windows"}, {"android_wear", "Android Wear"},
  };
  for (const auto& [code, label] : kLabels) {
    if (os == code) return label;
  }
  return "Unknown";
}

// Codes other than 1 and 2, including an unset 0, come out as "Unknown" and do not fail the
// listing.
std::string_view languageLabel(int32_t language) {
  switch (language) {
    case 1:
      return "English";
    case 2:
      return "Chinese";
    default:
      return "Unknown";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// device unbind

namespace {

// The flag set is given the addresses of these fields, so the struct must not be moved or freed
// between building the command and running it.
struct deviceUnbindFlags {
  std::string accountID;
  std::string deviceID;
};
// Declared ahead because the builder below names it before its definition. Both unnamed namespace
// blocks are the same namespace within this source, so the two match.
util::Error runDeviceUnbind(deviceUnbindFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeviceUnbindCmd() {
  // Shared ownership keeps the struct alive past this function: the local pointer ends at the
  // return, and the share given to runWith is the one that can remain for the run.
  auto flags = std::make_shared<deviceUnbindFlags>();
  auto c = newLeafCmd("unbind", "Unbind device",
                      "Unbind a device from its account, given the account ID and the device ID.");
  c->Flags().StringVarP(&flags->accountID, "account-id", "u", "", "Account ID to unbind device");
  c->Flags().StringVarP(&flags->deviceID, "device-id", "d", "", "Device ID to unbind");
  // The run function sends both ids without looking at them, so marking the flags as required is
  // what catches a forgotten one here.
  c->MarkFlagRequired("account-id");
  c->MarkFlagRequired("device-id");
  c->SetRunE(runWith(flags, runDeviceUnbind));
  return c;
}

namespace {

// The failure prefix ends in a colon and a space so that the cause can follow it, and the success
// text brings its own line feed. Changes to either string should keep those endings.
util::Error runDeviceUnbind(deviceUnbindFlags& f) {
  pb::Device::UnbindReq req;
  req.set_account_id(f.accountID);
  req.set_device_id(f.deviceID);
  return callAndConfirm(ZORV_RPC(DeviceUnbind), req,
                        "failed to unbind device: ", "Device unbound successfully\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// device rename

namespace {

struct deviceRenameFlags {
  std::string accountID;
  std::string deviceID;
  std::string newName;
};
util::Error runDeviceRename(deviceRenameFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeviceRenameCmd() {
  auto flags = std::make_shared<deviceRenameFlags>();
  auto c = newLeafCmd("rename", "Rename device",
                      "Rename a device, given the account ID and the device ID.");
  c->Flags().StringVarP(&flags->accountID, "account-id", "u", "", "Account ID to rename device");
  c->Flags().StringVarP(&flags->deviceID, "device-id", "d", "", "Device ID to rename");
  c->Flags().StringVarP(&flags->newName, "new-name", "n", "", "New device name");
  c->MarkFlagRequired("account-id");
  c->MarkFlagRequired("device-id");
  // A rename has no default to fall back on: an omitted name would otherwise go out as the empty
  // string that the flag starts with.
  c->MarkFlagRequired("new-name");
  c->SetRunE(runWith(flags, runDeviceRename));
  return c;
}

namespace {

// The device is addressed by the pair of account and device id, as for unbinding; the new name is
// passed on exactly as typed, with no trimming or length check here.
util::Error runDeviceRename(deviceRenameFlags& f) {
  pb::Device::RenameReq req;
  req.set_account_id(f.accountID);
  req.set_device_id(f.deviceID);
  req.set_device_name(f.newName);
  return callAndConfirm(ZORV_RPC(DeviceRename), req,
                        "failed to rename device: ", "Device renamed successfully\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// device list

namespace {

struct deviceListFlags {
  std::string accountID;
};
util::Error runDeviceList(deviceListFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeviceListCmd() {
  auto flags = std::make_shared<deviceListFlags>();
  auto c = newLeafCmd("list", "Get device list", "Get device list based on input account ID");
  c->Flags().StringVarP(&flags->accountID, "account-id", "u", "", "Account ID to get device list");
  c->MarkFlagRequired("account-id");
  c->SetRunE(runWith(flags, runDeviceList));
  return c;
}

namespace {

// Asks by account id alone and converts each device to text as it is handed over. A failed call
// returns before table.print(), so rows gathered up to then are not printed as if they were the
// whole list.
util::Error runDeviceList(deviceListFlags& f) {
  pb::User::ID req;
  req.set_account_id(f.accountID);
  alignedTable table(
      "ID\tCategory\tType\tOs\tLanguage\tName\tModel\tSerialNumber\tVersion\tConnected\tSent\t"
      "Received",
      "--\t--------\t----\t--\t--------\t----\t-----\t------------\t-------\t---------\t----\t"
      "--------");
  // Counted by the callback, as the total is not taken from `head`, which is not read after the
  // call.
  int64_t devices = 0;
  pb::Device::List head;
  // The row type, the field number and the type of `head` together describe one repeated field and
  // must be changed together. The callback captures `table` and `devices` by reference; both are
  // declared outside the call and outlive it.
  if (auto err = authCallRows<pb::Device::Info>(
          ZORV_RPC(UserListDevice), req, pb::Device::List::kDeviceInfosFieldNumber, &head,
          "failed to get device list: ", [&](const pb::Device::Info& d) {
            const auto [category, type] = getCategoryAndType(d.category(), d.type());
            // Cells are matched to headings by position alone: twelve values for the twelve
            // tab-separated names above. A new column needs a heading, an underline and a cell at
            // the same place.
            table.row({d.id(), category, type, osLabel(d.os()), languageLabel(d.language()),
                       d.name(), d.model(), d.serial_number(), d.version(),
                       formatBool(d.connected()), formatWhole(d.sent()),
                       formatWhole(d.received())});
            ++devices;
          })) {
    return err;
  }
  table.print();
  // Reached with no devices too: an account without any is a normal result that reports a total of
  // 0, not an error.
  std::cout << "Device list: \n Total: " << devices << " \n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// device isolate

namespace {

// With both switches starting as false, giving neither leaves them equal, just as giving both
// does; runDeviceIsolation relies on that to refuse the two cases with one test.
struct deviceIsolationFlags {
  std::string accountID;
  std::string deviceID;
  bool isolate = false;
  bool reachable = false;
};
util::Error runDeviceIsolation(deviceIsolationFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeviceIsolationCmd() {
  auto flags = std::make_shared<deviceIsolationFlags>();
  auto c = newLeafCmd(
      "isolate", "Set whether other clients may open a connection TO a device",
      "Set whether anything else on the network may open a connection TO this device.\n\n"
      "INBOUND ONLY. An isolated device still reaches out and still gets its replies; only "
      "nobody can start a conversation with it. What the device itself may reach is not set "
      "here.\n\n"
      "IT COVERS SITE LAN HOSTS TOO, not only other clients: the rule is keyed on the device's "
      "address and says nothing about where a packet came from.\n\n"
      "TWO STATES, and give exactly one. A device is not reachable until something says it is, "
      "so a device never set here is isolated.");
  c->Example =
      "  # Nobody may open a connection to this device\n"
      "  zorv-manager-cli device isolate -u <account> -d <device> --isolate\n\n"
      "  # Other clients and site LAN hosts may reach it\n"
      "  zorv-manager-cli device isolate -u <account> -d <device> --reachable";
  c->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                        "(Required) Account ID that holds the device");
  c->Flags().StringVarP(&flags->deviceID, "device-id", "d", "", "(Required) Device ID");
  c->Flags().BoolVar(&flags->isolate, "isolate", false,
                     "Nobody may open a connection to this device");
  c->Flags().BoolVar(&flags->reachable, "reachable", false,
                     "Others may open connections to this device");
  // The two state switches are left out of the required flags, because requiring both would
  // contradict the rule that exactly one is given. That rule is checked when the command runs.
  c->MarkFlagRequired("account-id");
  c->MarkFlagRequired("device-id");
  c->SetRunE(runWith(flags, runDeviceIsolation));
  return c;
}

namespace {

// The state is taken from the flags' values: --reachable=false counts as not given.
util::Error runDeviceIsolation(deviceIsolationFlags& f) {
  // Refused before a request is built. `--isolate=false` alone leaves both values false and ends
  // here; it is not read as a wish to make the device reachable.
  if (f.isolate == f.reachable) {
    return util::Error::New("give exactly one of --isolate or --reachable");
  }
  pb::Device::SetExposedReq req;
  req.set_account_id(f.accountID);
  req.set_device_id(f.deviceID);
  // One boolean carries both choices. After the test above the two switches are opposites, so
  // `--isolate` arrives here as exposed = false.
  req.set_exposed(f.reachable);
  // Worded before the call because callAndConfirm takes the finished text. It repeats the
  // resulting state, since one command sets either of two opposite ones.
  const std::string done =
      f.reachable ? "Device '" + f.deviceID +
                        "' is now reachable: other clients and site LAN hosts may open "
                        "connections to it\n"
                  : "Device '" + f.deviceID +
                        "' is now isolated: nothing else on the network may open a connection "
                        "to it\n";
  return callAndConfirm(ZORV_RPC(DeviceSetExposed), req, "failed to set device exposure: ", done);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `device` group

std::unique_ptr<cli::Command> newDeviceCmd() {
  auto device = newGroupCmd("device", "Manage devices",
                            "Commands for managing devices, including unbind, rename, list");
  // Each builder returns a unique_ptr, so the group receives ownership of the leaf. A new leaf
  // becomes part of `device` by being added here.
  device->AddCommand(newDeviceUnbindCmd());
  device->AddCommand(newDeviceRenameCmd());
  device->AddCommand(newDeviceListCmd());
  device->AddCommand(newDeviceIsolationCmd());
  return device;
}

}  // namespace cmd
