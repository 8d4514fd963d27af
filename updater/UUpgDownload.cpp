/*
 * Downloads a file and its detached signature over one HTTP object, and hands the file on only
 * once the signature holds. The content streams through a descriptor-backed buffer straight to
 * disk, while the signature is collected in memory. The descriptor that was written is also the
 * one measured, verified and returned, so the path is not opened a second time. The rest reads
 * numbers and access points out of the servers' ini files with strict parsing, so that a malformed
 * value is reported instead of passing for a default.
 */
#include "UUpgDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include "IniFiles.h"
#include "USignature.h"
#include "UUtils.h"
#include "UWinInetHttp.h"

namespace {

// A stream into an open descriptor, through a buffer of its own.
class TFdStreamBuf : public std::streambuf {
 public:
  explicit TFdStreamBuf(int fd) : fd_(fd), buffer_(1 << 18) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    // Reached when the 256 KiB buffer is full. Flush empties it, so there is always room to store
    // c afterwards.
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    // When c is eof there was nothing to store, and returning it unchanged would read as a
    // failure; not_eof turns it into a success value.
    return traits_type::not_eof(c);
  }
  int sync() override { return Flush() ? 0 : -1; }

 public:
  // The errno of the write that failed (0: none did).
  int Error() const { return error_; }

 private:
  bool Flush() {
    const char* p = pbase();
    while (p < pptr()) {
      // write may take fewer bytes than offered, so the loop goes on from p until the whole
      // pending range is out; an interrupted call is simply repeated.
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of 0 bytes sets no errno, so it is recorded as a full disk: Error() must be
        // nonzero after any failure, because FetchSignedFile uses it to tell a disk fault from a
        // network one.
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      p += n;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }
  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

// One transfer of baseUrl + name into `out`, at most `maxSize` bytes.
void Transfer(TWinInetHttp& http, const std::string& url, std::ostream& out, int64_t maxSize) {
  // Runs on an exception too. Without it the shared http object would keep a pointer to a stream
  // that dies with the caller, and this transfer's limit would apply to later requests. The old
  // limit is captured here, before it is overwritten below.
  struct TRestore {
    TWinInetHttp& http;
    int64_t maxSize;
    ~TRestore() {
      http.Stream = nullptr;
      http.MaxSize = maxSize;
    }
  } restore{http, http.MaxSize};
  http.Stream = &out;
  http.URL = url;
  http.MaxSize = maxSize;
  http.Get();
}

}  // namespace

std::string NotVerifiedText(const std::string& name) {
  return "the file " + name + " could not be verified as coming from QUARN Ovrance";
}

std::string Sha256Refusal(int fd, const std::string& name, const std::string& expected, const std::string& key,
                          const std::string& source) {
  // A missing hash is a refusal of its own, so leaving the key out of the source cannot skip the
  // comparison.
  if (expected.empty()) return NotVerifiedText(name) + " (" + source + " gives no " + key + " for it)";
  if (!SameSha256(expected, Sha256OfOpenFile(fd)))
    return NotVerifiedText(name) + " (its SHA-256 is not " + source + "'s " + key + ")";
  return {};
}

TSignedFile FetchSignedFile(TWinInetHttp& http, const std::string& baseUrl, const std::string& name,
                            int64_t maxSize, const std::string& folder, const std::string& publicKeyHex,
                            bool inMemory, int folderFd) {
  TSignedFile file;
  file.Name = name;
  file.Path = upg::AddBackslash(folder) + name;
  // Declared ahead of the removal guard, so it is destroyed after it: the folder descriptor must
  // still be open when the guard unlinks the file through it.
  upg::TUniqueFd ownFolder;
  if (folderFd < 0) {
    std::string why;
    ownFolder = upg::OpenTrustedFolder(folder, false, why);
    if (!ownFolder.Valid()) throw EUpgSetupError("No safe TMP folder: " + why);
    folderFd = ownFolder.Get();
  }
  // A fresh file: whatever had the name before (a file of an earlier try, a link) goes.
  ::unlinkat(folderFd, name.c_str(), 0);
  // O_EXCL makes the call fail if the name reappears after the unlink, so the descriptor is always
  // of a file created here. Mode 0600 keeps other users out.
  file.Fd.Reset(::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.Fd.Valid()) throw EUpgSetupError("Can't create " + file.Path + ": " + std::strerror(errno));
  struct TRemoveUnlessKept {
    int folderFd;
    const std::string& name;
    bool keep = false;
    ~TRemoveUnlessKept() {
      if (!keep) ::unlinkat(folderFd, name.c_str(), 0);
    }
  } guard{folderFd, name};

  {
    TFdStreamBuf buffer(file.Fd.Get());
    std::ostream out(&buffer);
    // A file that cannot be written (a full disk) is no fault of the server: it is said.
    auto writeFailure = [&] {
      return EUpgSetupError("Can't write " + file.Path + ": " + std::strerror(buffer.Error()));
    };
    try {
      Transfer(http, baseUrl + name, out, maxSize);
    } catch (const EInternetError&) {
      // A failed disk write can surface as a transfer error, since the HTTP object only sees its
      // stream fail. The recorded errno decides which of the two is raised.
      if (buffer.Error() != 0) throw writeFailure();
      throw;
    }
    // The tail of the content may still sit in the buffer, whose destructor does not write it.
    // Without this flush the size and the signature check below would see a truncated file.
    if (!out.flush()) throw writeFailure();
  }
  std::ostringstream signature;
  Transfer(http, baseUrl + name + ".sig", signature, SignatureSize);

  struct stat st;
  if (::fstat(file.Fd.Get(), &st) != 0) throw EUpgSetupError("Can't read " + file.Path);
  file.Size = st.st_size;
  bool verified;
  if (inMemory) {
    verified = upg::ReadAllFrom(file.Fd.Get(), file.Bytes, maxSize) &&
               VerifySignature(name, file.Bytes, signature.str(), publicKeyHex);
  } else {
    verified = VerifyOpenFile(file.Fd.Get(), name, signature.str(), publicKeyHex);
  }
  if (!verified) throw std::runtime_error(NotVerifiedText(name));
  file.Signature = signature.str();
  // Set last: any exception before this point, including a failed fetch of the signature, leaves
  // it false and the guard deletes the file.
  guard.keep = true;
  return file;
}

namespace {
// Decimal digits only, at most `max`.
bool ParseDigits(const std::string& text, uint64_t max, uint64_t& result) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (const unsigned char c : text) {
    // Tests before multiplying, so value never overflows. With max 9223372036854775807 and value
    // 922337203685477580, a next digit 7 gives the bound 922337203685477580 and passes; an 8 gives
    // 922337203685477579 and is refused.
    if (c < '0' || c > '9' || value > (max - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  result = value;
  return true;
}
}  // namespace

bool ParseSerial(const std::string& text, uint64_t& serial) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits. Leading zeros count
  // towards the length, so a 20-character serial is refused even when its value is small.
  return text.size() <= 19 && ParseDigits(text, UINT64_MAX, serial);
}

bool ParseFileNumber(const std::string& text, int64_t& value) {
  uint64_t v;
  if (!ParseDigits(text, INT64_MAX, v)) return false;
  value = static_cast<int64_t>(v);
  return true;
}

std::optional<int64_t> ReadFileNumber(TCustomIniFile& ini, const std::string& section, const std::string& key,
                                      int64_t def) {
  const std::string text = Trim(ini.ReadString(section, key, ""));
  int64_t value = def;
  // Absent, empty and blank all give def; only text that is present and unreadable gives nullopt,
  // which callers must treat as an error.
  if (!text.empty() && !ParseFileNumber(text, value)) return std::nullopt;
  return value;
}

std::string NotANumberText(const std::string& owner, const std::string& key, const std::string& text) {
  // The text comes from a server and may be very long, so the message shows only its first 40
  // characters.
  const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
  return owner + " gives " + key + "=" + shown + ", which is not a whole number of 0 or more";
}

uint64_t ReadSerial(TCustomIniFile& ini, const std::string& name) {
  const std::string text = ini.ReadString("General", "Serial", "0");
  uint64_t serial = 0;
  if (!ParseSerial(text, serial))
    throw std::runtime_error("the file " + name + " has no valid serial: " + text);
  return serial;
}

std::vector<TAccessPoint> ReadAccessPoints(TCustomIniFile& ini) {
  const auto number = ReadFileNumber(ini, "General", "USCount");
  if (!number)
    throw std::runtime_error(NotANumberText("the file inetupg.txt", "USCount", ini.ReadString("General", "USCount", "")));
  // Checked while the number is still 64 bits wide: the cast to int below cannot cut it, and the
  // section list stays bounded.
  if (*number > upglimits::AccessPoints)
    throw std::runtime_error("the file inetupg.txt gives USCount=" + std::to_string(*number) +
                             ", more than the " + std::to_string(upglimits::AccessPoints) +
                             " access points that are read");
  const int count = static_cast<int>(*number);
  std::vector<std::string> sections;
  // An absent USCount also reads as 0 and so selects the single section "US". USCount=2 reads
  // "US_1" and "US_2" and ignores "US".
  if (count == 0)
    sections.push_back("US");
  else
    for (int i = 1; i <= count; ++i) sections.push_back("US_" + std::to_string(i));
  std::vector<TAccessPoint> points;
  for (const auto& s : sections) {
    TAccessPoint point{ini.ReadString(s, "Host", ""), ini.ReadString(s, "Path", ""),
                       ini.ReadString(s, "User", ""), ini.ReadString(s, "Pass", "")};
    // User and Pass may be empty. The result can be an empty list, which is not an error here, so
    // the caller has to handle it.
    if (!point.Host.empty() && !point.Path.empty()) points.push_back(point);
  }
  return points;
}
