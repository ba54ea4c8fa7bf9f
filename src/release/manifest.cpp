/*
 * Fetches, checks and parses the signed release manifest in a fixed order. FetchManifest downloads
 * the text, and VerifyManifest cuts off its last line and checks that signature over the bytes
 * before it. Only then does ParseBody read the lines, after which the expiry is compared with the
 * clock. Last, the serial is held against the one in the host's serial file, which is rewritten
 * only when the new serial is higher.
 */
#include "release/manifest.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/gotext.h"
#include "fs/logged_fd.h"
#include "fs/pending_file.h"
#include "fs/safe_open.h"
#include "release/verify.h"
#include "settings/build_settings.h"

namespace zelvora::release {
namespace {

constexpr std::string_view kSignatureWord = "signature ";
constexpr std::size_t kDigestHexLength = 64;
// The serial file holds one number and a line feed.
constexpr std::size_t kMaxSerialFileBytes = 32;

// A decimal number without a sign or leading zeros that fits 64 bits.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  // "0" passes but "042" does not, so each value has a single spelling.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: a value over 64 bits sets ec, while "42x" parses as 42 and shows only
  // in end stopping short of the text's end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "YYYY-MM-DDTHH:MM:SSZ", a time in UTC.
std::optional<std::chrono::sys_seconds> ParseTime(std::string_view text) {
  // The length is tested first, which keeps the fixed positions here and in field() within the
  // text.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t length) -> std::optional<unsigned> {
    unsigned value = 0;
    const std::string_view digits = text.substr(at, length);
    // from_chars would take "2x" as 2 without an error, so the digits are checked beforehand. Its
    // result then needs no check, as at most four digits fit an unsigned.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  // Month and day are left to date.ok() below, which knows the length of each month and refuses
  // 2026-02-30. A leap second written as 60 is refused here.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

std::string TimeText(std::chrono::sys_seconds time) {
  // Rounding down, not towards zero, keeps the time of day from being negative for times before
  // 1970.
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(time - days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

// 64 lower-case hexadecimal digits as the 32 bytes they stand for.
std::optional<std::string> ParseDigest(std::string_view hex) {
  if (hex.size() != kDigestHexLength) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // In base 16 from_chars accepts both cases, so capitals have to be refused separately.
    const bool lower = std::none_of(hex.begin() + i, hex.begin() + i + 2,
                                    [](char c) { return c >= 'A' && c <= 'F'; });
    if (ec != std::errc() || end != hex.data() + i + 2 || !lower) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// Splits at every single blank, so two blanks in a row give an empty word: "serial  42" has three
// words and matches no form in ParseBody. Even an empty line gives one empty word, so words[0]
// exists. The words are views into the line's own bytes.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = line.find(' ', start);
    // Without a further blank the count is far too large, and substr cuts it to the rest of the
    // line.
    words.push_back(line.substr(start, blank - start));
    if (blank == std::string_view::npos) return words;
    start = blank + 1;
  }
}

// The lines of the signed part, checked one by one; the reason it is
// malformed otherwise.
Result<Manifest> ParseBody(std::string_view body) {
  Manifest manifest;
  bool serial = false, expires = false;
  std::size_t number = 0;
  // Takes number by reference, so the message names the line being read at the time of the
  // failure.
  const auto malformed = [&number](std::string_view why) {
    return Fail(fmt::format("malformed manifest: line {}: {}", number, why));
  };
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find('\n', at);
    const std::string_view line = body.substr(at, end - at);
    // Relies on every line, the last included, ending with a line feed, as the body cut by
    // VerifyManifest does. Otherwise end would be npos, at would wrap to 0 and the loop would
    // start over.
    at = end + 1;
    ++number;
    const std::vector<std::string_view> words = Words(line);
    if (number == 1) {
      if (line != kManifestTag) return malformed(fmt::format("not {}", kManifestTag));
    } else if (words[0] == "serial" && words.size() == 2) {
      const auto value = ParseNumber(words[1]);
      if (!value || serial) return malformed("a serial must be one whole number, given once");
      manifest.serial = *value;
      serial = true;
    } else if (words[0] == "expires" && words.size() == 2) {
      const auto value = ParseTime(words[1]);
      if (!value || expires) {
        return malformed("the expiry must be one time in UTC such as 2026-06-30T00:00:00Z");
      }
      manifest.expires = *value;
      expires = true;
    } else if (words[0] == "file" && words.size() == 4) {
      const auto size = ParseNumber(words[2]);
      const auto digest = ParseDigest(words[3]);
      if (!words[1].starts_with('/') || !size || !digest) {
        return malformed("a file is its URL path, its size and its SHA-256 digest in hex");
      }
      if (manifest.Find(words[1]) != nullptr) return malformed("a file listed twice");
      manifest.files.push_back({std::string(words[1]), *size, *digest});
    } else {
      return malformed("not a line of a manifest");
    }
  }
  // Reached when the text was nothing but a signature line, which leaves an empty body.
  if (number == 0) return Fail("malformed manifest: empty");
  if (!serial) return Fail("malformed manifest: no serial");
  if (!expires) return Fail("malformed manifest: no expiry time");
  return manifest;
}

// The serial of the last manifest this host accepted, if any.
Result<std::optional<std::uint64_t>> LastAcceptedSerial(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare name is looked up in the current directory. For "/serial" the directory part is empty
  // and becomes "/" below.
  const std::string dir_path = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dir = fs::OpenStateDirectory(dir_path.empty() ? "/" : dir_path, fs::MissingDirs::kCreate);
  if (!dir) return Fail(dir.error());
  // The name is opened relative to the checked directory's descriptor, so the path is not walked a
  // second time. O_NONBLOCK keeps a FIFO under that name from blocking the open before fstat can
  // refuse it.
  const int fd = ::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const Error not_ours(fmt::format("{} is not a regular file owned by root", path));
  if (fd < 0) {
    // No file means that no serial has been kept yet: a success with an empty value, which lets
    // FetchManifest take any serial.
    if (errno == ENOENT) return std::optional<std::uint64_t>();
    if (errno == ELOOP) return Fail(not_ours);
    return ErrnoFail(errno, "open", path);
  }
  const fs::LoggedFd file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoFail(errno, "stat", path);
  // A link count of 1 rules out a second name through which the same file could be reached.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return Fail(not_ours);
  // The largest 64-bit number has 20 digits, 21 bytes with its line feed. A file that fills this
  // buffer therefore cannot parse as a serial.
  char buffer[kMaxSerialFileBytes + 1];
  ssize_t n;
  do {
    n = ::pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrnoFail(errno, "read", path);
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  // The line feed marks a complete number: a file cut from "42\n" to "4" is refused instead of
  // read as 4.
  const auto serial =
      text.ends_with('\n') ? ParseNumber(text.substr(0, text.size() - 1)) : std::nullopt;
  if (!serial) return Fail(fmt::format("{} holds no release serial", path));
  return std::optional<std::uint64_t>(*serial);
}

}  // namespace

// The pointer goes into files and is valid only until that vector changes.
const ManifestFile* Manifest::Find(std::string_view path) const {
  const auto found = std::find_if(files.begin(), files.end(),
                                  [&](const ManifestFile& f) { return f.path == path; });
  return found == files.end() ? nullptr : &*found;
}

Result<Manifest> VerifyManifest(std::string_view what, std::string_view text,
                                std::string_view public_key_base64,
                                std::chrono::system_clock::time_point now) {
  // The signature line is the last line; it signs every byte before it.
  if (text.size() < 2 || !text.ends_with('\n')) {
    return VerifyFail(what, "malformed manifest: no line feed at its end");
  }
  // The search starts before the final line feed and so finds the one ending the line above. For
  // "a\nsignature x\n", 14 bytes long, before is 1, start is 2, last is the 11 bytes "signature x"
  // and the body is "a\n", its line feed included.
  const std::size_t before = text.rfind('\n', text.size() - 2);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  const std::string_view last = text.substr(start, text.size() - 1 - start);
  if (!last.starts_with(kSignatureWord)) {
    return VerifyFail(what, "malformed manifest: its last line is not its signature");
  }
  const std::string_view body = text.substr(0, start);
  // The signature comes before any parsing, so ParseBody sees only bytes signed with the given
  // key.
  if (Status signed_ok =
          VerifySignature(what, body, last.substr(kSignatureWord.size()), public_key_base64);
      !signed_ok) {
    return Fail(signed_ok.error());
  }
  auto manifest = ParseBody(body);
  if (!manifest) return VerifyFail(what, manifest.error().message());
  // Compared in seconds: a far expiry (the year 9999) has no count of the
  // clock's nanoseconds.
  if (std::chrono::floor<std::chrono::seconds>(now) >= manifest->expires)
    return VerifyFail(what, "expired at " + TimeText(manifest->expires));
  return manifest;
}

Result<Manifest> FetchManifest(const ManifestSource& source, const net::DownloadOptions& options) {
  const std::string what = fmt::format("release manifest {}", gotext::Quote(source.url));
  auto text = net::FetchText(source.url, kMaxManifestBytes, options);
  if (!text) return VerifyFail(what, "no manifest: " + text.error().message());
  auto manifest =
      VerifyManifest(what, *text, settings::kReleasePublicKey, std::chrono::system_clock::now());
  if (!manifest) return manifest;
  auto last = LastAcceptedSerial(source.serial_file);
  if (!last) return Fail(last.error());
  // With 42 kept, 41 is refused, 42 passes again without a write, and 43 passes and is kept.
  if (*last && manifest->serial < **last) {
    return VerifyFail(what, fmt::format("serial {} is below {}, the last serial this host accepted",
                                        manifest->serial, **last));
  }
  if (!*last || manifest->serial > **last) {
    // A serial that cannot be kept fails the whole fetch, since a later run could otherwise accept
    // an older manifest.
    if (Status kept =
            fs::ReplaceFile(source.serial_file, fmt::format("{}\n", manifest->serial), 0600);
        !kept) {
      return Fail(kept.error());
    }
  }
  return manifest;
}

}  // namespace zelvora::release
