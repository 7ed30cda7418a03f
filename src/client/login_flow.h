#pragma once

// The login flow engine: from the manager's first flow result to tokens, talking to the user on
// the terminal (factor menu, challenges, codes, TOTP enrolment), and the pieces of it that the
// login and binding commands show as well.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/call.h"
#include "term/prompt.h"
#include "utils/error.h"

namespace client {

// Follows a login flow from `first` until the manager reports the user authenticated, talking
// to the user on the terminal (factor menu, challenges, codes, TOTP enrolment). Every call of
// the flow is made with `ctx`. Gives the tokens; saving them is the caller's work. A wrong code
// is asked for again as often as the user likes; "quit", an empty code, the end of input or any
// failed step ends the flow with an error.
util::Result<pb::Auth::Tokens> driveLoginFlow(const CallContext& ctx,
                                              const pb::Auth::FlowResult& first);

// The label of a second factor: "TOTP", "Email", "SMS", or "Method(<n>)" for any other number.
std::string mfaMethodLabel(int method);

// Lets the user choose one of `labels` (one per factor offered) and gives its index. A single
// factor is announced and chosen without asking; otherwise a numbered menu is printed and the
// choice asked for until a number in range is read (text after the number is ignored). "quit"
// ends with "login cancelled by user"; the end of input with "error reading input: EOF".
util::Result<size_t> selectMfaMethod(const std::vector<std::string>& labels,
                                     term::Console& console = term::stdConsole());

// The machine as described to the manager when a login starts: host name ("UnknownDevice" when
// it cannot be read), device identifier, fixed category, type, OS, language and model, and the
// program's version. Fails with "get device id failed: <cause>" when the identifier cannot be
// had.
util::Result<pb::Device::Info> newDeviceInfo();

// `countryCode` without its leading "+" characters, as the manager expects calling codes.
std::string withoutLeadingPlus(std::string_view countryCode);

// Prints "Verification code: <code>" when the manager disclosed the code it sent (`code` is not
// empty); nothing otherwise.
void printVerificationCode(std::ostream& out, const std::string& code);

// The rule line printed above and below a QR code: 52 "━".
extern const std::string_view kQrRule;

// Prints a QR code framed for scanning: the heading "QR Code (scan with your authenticator
// app):" after an empty line, the rule, `qr` (compact QR text) followed by an empty line, and
// the rule again.
void printQrCode(std::ostream& out, std::string_view qr);

}  // namespace client
