#pragma once

// The identifier of the machine the program runs on, as the manager knows a device by it.

#include <string>

#include "utils/error.h"

namespace util {

// Where the host identifier is read from, in order of preference. Tests point these elsewhere.
struct HostIdSources {
  // The firmware's product UUID (readable by root only on most machines).
  std::string productUuid = "/sys/class/dmi/id/product_uuid";
  // The systemd machine id: 32 hexadecimal digits.
  std::string machineId = "/etc/machine-id";
  // The kernel's boot id: a UUID, new at every boot.
  std::string bootId = "/proc/sys/kernel/random/boot_id";
};

// The host identifier, lower-cased: the first line of the product UUID file when it can be read
// and is not empty; else the machine id, when its first line has exactly 32 characters, written
// as a UUID (8-4-4-4-12); else the first line of the boot id file. When none of them gives
// anything the identifier is the empty text; that is not a failure.
Result<std::string> HostID(const HostIdSources& sources = {});

// The device identifier sent to the manager: HostID, with every "-" removed when it is exactly
// 36 characters long and holds one (a UUID becomes 32 hexadecimal digits); any other identifier
// unchanged. HostID's failure is returned.
Result<std::string> GetDeviceID(const HostIdSources& sources = {});

}  // namespace util
