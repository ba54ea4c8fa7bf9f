// Renders values the way the installer's messages have always shown them, so
// that operators and support scripts read the same texts: quoted strings, sets,
// child exit statuses, durations and system error texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::gotext {

// A double-quoted, escaped form of s (the %q of the messages): \a \b \f \n \r
// \t \v \\ \" escaped; other control bytes, DEL and invalid UTF-8 bytes as \xNN;
// non-printable runes as \uNNNN or \UNNNNNNNN; printable Unicode unchanged.
std::string Quote(std::string_view s);

// True when a rune is shown as it is by Quote.
bool IsPrint(char32_t rune);

// A set of names as "map[a:true b:true]", names in ascending byte order.
std::string BoolSetText(std::vector<std::string> names);

// The outcome of a child from its wait status: "exit status 3" or "signal: killed".
std::string WaitStatusText(int wait_status);

// The name of a signal as shown after "signal: " ("killed", "terminated").
std::string SignalName(int signal_number);

// A duration as "1s", "10s", "1m30s", "1h0m0s", "1.5s", "250ms" or "0s".
std::string DurationText(std::chrono::nanoseconds d);

// The system's text for an errno value, starting in lower case
// ("no such file or directory", "permission denied").
std::string ErrnoText(int err);

// The number of Unicode code points in s (invalid bytes count one each): the
// width measure of padded terminal columns.
std::size_t RuneCount(std::string_view s);

}  // namespace zelvora::gotext
