#pragma once

// The auth commands that manage the signed-in account's own credentials and second factors:
// binding and unbinding an e-mail address, a phone and a TOTP authenticator, sending codes,
// changing the password, switching MFA, and listing the login methods and phone countries.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Leaf commands of the auth group, in the order the group lists them.
std::unique_ptr<cli::Command> newBindEmailCmd();
std::unique_ptr<cli::Command> newUnbindEmailCmd();
std::unique_ptr<cli::Command> newSendCodeEmailCmd();
std::unique_ptr<cli::Command> newModifyPasswordCmd();
std::unique_ptr<cli::Command> newAuthListLoginMethodsCmd();
std::unique_ptr<cli::Command> newAuthListPhoneCountriesCmd();
std::unique_ptr<cli::Command> newAuthSendCodePhoneCmd();
std::unique_ptr<cli::Command> newAuthBindPhoneCmd();
std::unique_ptr<cli::Command> newAuthUnbindPhoneCmd();
std::unique_ptr<cli::Command> newAuthBindTotpCmd();
std::unique_ptr<cli::Command> newAuthUnbindTotpCmd();
std::unique_ptr<cli::Command> newAuthEnableMfaCmd();
std::unique_ptr<cli::Command> newAuthDisableMfaCmd();
std::unique_ptr<cli::Command> newAuthUpdateServiceMfaCmd();

}  // namespace cmd
