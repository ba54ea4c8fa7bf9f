/*
 * Turns the argument list into a ParseOutcome in one pass from left to right. ParseCommandLine
 * makes a Parser for a single call; its loop takes one option a turn, and the setters write
 * straight into the shared outcome_ while next_ marks the next unread argument. An option that
 * cannot be taken leaves a message and an exit status there and stops the loop. Options read
 * before a complaint keep their values, so a caller has to look at exit_status before it uses
 * them.
 */
#include "entry/flags.h"

#include <fmt/format.h>

#include "base/gotext.h"

namespace zelvora::entry {
namespace {

// These names serve both the matching and the complaints, but kUsageEntries spells them out again:
// a renamed option has to change in both places.
constexpr std::string_view kEventsFdFlag = "events-fd";
constexpr std::string_view kProfileFlag = "install-by-profile";
constexpr std::string_view kResumeFlag = "resume";
constexpr std::string_view kStatusFlag = "status";
constexpr std::string_view kVerifyFlag = "verify";
constexpr std::string_view kVersionFlag = "version";

// The usage summary's entries, in alphabetical order of the option names.
constexpr std::string_view kUsageEntries =
    "  -events-fd int\n"
    "    \twrite the installation's events to this open descriptor, one JSON object a line\n"
    "  -install-by-profile string\n"
    "    \tprofile name\n"
    "  -resume\n"
    "    \tcontinue the last unfinished installation where it stopped\n"
    "  -status\n"
    "    \tshow the state of the last installation as one JSON object\n"
    "  -verify\n"
    "    \tcheck the node against the receipt of its installation; changes nothing\n"
    "  -version\n"
    "    \tshow installer version\n";

// The values a boolean option accepts after "=".
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// A decimal number that fits an int, with an optional sign.
std::optional<int> ParseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // With nine digits at most the largest value is 999999999, so the sum below cannot overflow a
  // 32-bit int. Longer text is refused even when the extra digits are leading zeros.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // text[0] exists here, since an empty text has already been refused for its lack of digits.
  return text[0] == '-' ? -value : value;
}

class Parser {
 public:
  // Both arguments are kept by reference or view, so they must outlive the parser.
  Parser(const std::vector<std::string>& args, std::string_view program)
      : args_(args), program_(program) {}

  ParseOutcome Parse() {
    while (next_ < args_.size() && !outcome_.exit_status && ParseOne()) {
    }
    // Moving the outcome out leaves the parser spent; Parse is for one call per object.
    return std::move(outcome_);
  }

 private:
  // Takes one option; false once the options have ended or parsing failed.
  bool ParseOne() {
    const std::string_view arg = args_[next_];
    // An empty argument or a lone "-" ends the options like any plain word.
    if (arg.size() < 2 || arg[0] != '-') return false;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++next_;
        return false;
      }
    }
    std::string_view name = arg.substr(dashes);
    // Catches "---resume", "-=x" and "--=x"; past this point the name has at least one character
    // and does not begin with "=".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Complain(fmt::format("bad flag syntax: {}", arg));
    }
    // The option is consumed before its value is looked for, so that Value finds the next argument
    // at next_.
    ++next_;
    std::optional<std::string_view> value;
    // Only the first "=" splits: "-install-by-profile=a=b" gives the value "a=b". "-resume=" gives
    // an empty value, which is not the same as none, and ParseBool refuses it.
    if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == kVersionFlag) return SetBool(kVersionFlag, value, outcome_.options.version);
    if (name == kResumeFlag) return SetBool(kResumeFlag, value, outcome_.options.resume);
    if (name == kStatusFlag) return SetBool(kStatusFlag, value, outcome_.options.status);
    if (name == kVerifyFlag) return SetBool(kVerifyFlag, value, outcome_.options.verify);
    if (name == kProfileFlag) return SetProfile(value);
    if (name == kEventsFdFlag) return SetEventsFd(value);
    if (name == "help" || name == "h") {
      outcome_.stderr_text = UsageText(program_);
      outcome_.exit_status = 0;
      return false;
    }
    return Complain(fmt::format("flag provided but not defined: -{}", name));
  }

  // A boolean never takes the next argument as its value: "-resume false" sets resume, and "false"
  // then ends the options. Turning one off needs "-resume=false". When an option is repeated, the
  // last one wins.
  bool SetBool(std::string_view flag, std::optional<std::string_view> value, bool& option) {
    if (!value) {
      option = true;
      return true;
    }
    const std::optional<bool> parsed = ParseBool(*value);
    if (!parsed) {
      return Complain(fmt::format("invalid boolean value {} for -{}: parse error",
                                  gotext::Quote(*value), flag));
    }
    option = *parsed;
    return true;
  }

  // The option's value: after "=" or the next argument.
  std::optional<std::string_view> Value(std::string_view flag,
                                        std::optional<std::string_view> value) {
    if (value) return value;
    if (next_ >= args_.size()) {
      Complain(fmt::format("flag needs an argument: -{}", flag));
      return std::nullopt;
    }
    // The next argument is taken whatever it looks like, a leading dash included:
    // "-install-by-profile -resume" names a profile "-resume" and does not set resume.
    return args_[next_++];
  }

  bool SetProfile(std::optional<std::string_view> value) {
    value = Value(kProfileFlag, value);
    if (!value) return false;
    outcome_.options.install_by_profile = std::string(*value);
    return true;
  }

  bool SetEventsFd(std::optional<std::string_view> value) {
    value = Value(kEventsFdFlag, value);
    if (!value) return false;
    const std::optional<int> fd = ParseInt(*value);
    if (!fd) {
      return Complain(fmt::format("invalid value {} for flag -{}: parse error",
                                  gotext::Quote(*value), kEventsFdFlag));
    }
    outcome_.options.events_fd = *fd;
    return true;
  }

  // Returns false in every case, so that a caller can return the call itself and end the parsing
  // loop with it.
  bool Complain(std::string message) {
    outcome_.stderr_text = message + "\n" + UsageText(program_);
    outcome_.exit_status = 2;
    return false;
  }

  const std::vector<std::string>& args_;
  std::string_view program_;
  std::size_t next_ = 0;
  ParseOutcome outcome_;
};

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, std::string_view program) {
  return Parser(args, program).Parse();
}

std::string UsageText(std::string_view program) {
  const std::string heading = program.empty() ? "Usage:\n" : fmt::format("Usage of {}:\n", program);
  return heading + std::string(kUsageEntries);
}

}  // namespace zelvora::entry
