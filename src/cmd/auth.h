#pragma once

// The leaf commands of the `auth` group: the logins, logout and the token refresh, and the
// signed-in account's own credentials and second factors.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `auth`, in this order.
std::unique_ptr<cli::Command> newLoginCmd();
std::unique_ptr<cli::Command> newLogoutCmd();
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
std::unique_ptr<cli::Command> newAuthRefreshTokenCmd();
std::unique_ptr<cli::Command> newAuthLoginWithEmailCodeCmd();
std::unique_ptr<cli::Command> newAuthLoginWithPhoneCodeCmd();
std::unique_ptr<cli::Command> newAuthUpdateServiceMfaCmd();

}  // namespace cmd
