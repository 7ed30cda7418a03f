#pragma once

// The `subscription` group with all its leaves: plans with their access ceiling, the products
// each payment channel (Apple, Google, Stripe) sells for them, their accounts and the networks
// they grant. Also the channel flags and the pieces that turn them into a channel's product.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "manager/web-manager/message.pb.h"
#include "utils/error.h"

namespace cmd {

// Builds `subscription` and every command under it.
std::unique_ptr<cli::Command> newSubscriptionCmd();

// Pieces of the family that the unit tests check on their own.

// The flags of one payment channel's product.
struct providerFlags {
  std::string productID;
  int32_t trialNum = 0;
  std::string trialUnit;
  std::vector<std::string> prices;    // <type>=<priceId> each
  std::vector<std::string> archived;  // <type>=<priceId> each

  // Registers --<channel>-product-id, -trial-num, -trial-unit, -price and -archived, where
  // `channel` is the channel's lower-case name ("apple").
  void bind(cli::Command& c, const std::string& channel);

  // The channel's product: none when no flag of the channel has a value (a trial number of 0
  // counts as none). Each price is split at its first "=" into type and price id ("a=b=c" is
  // type "a", id "b=c"); the first entry without "=", prices before archived prices, fails with
  // `price "<entry>" must be written as <type>=<priceId>` (`archived price …` for an archived
  // one).
  util::Result<std::optional<::manager::v25::web_manager::Subscription::Provider>> toProto() const;
};

// The code of a trial unit word, in any letter case: day 1, week 2, month 3, year 4 ("MONTH" is
// 3); any other word, the empty one included, 0.
int32_t trialUnitCode(std::string_view word);

}  // namespace cmd
