// Files of the update servers: each is fetched into the TMP folder with its signature, no
// larger than the limit of its kind, and checked before anything reads it. The file stays
// open: whoever uses it reads the descriptor (or the bytes) that passed the check, never the
// path again.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UUpgUtils.h"

class TCustomIniFile;
class TWinInetHttp;

// The limits of what the servers send.
namespace upglimits {
constexpr int64_t ServerInfoSize = 1 << 20;  // "inetupg.txt"
constexpr int64_t CatalogueSize = 4 << 20;   // "softupg.txt"
constexpr int64_t InstallerSize = 64 << 20;  // "setupupg.exe"
constexpr int AccessPoints = 64;             // USCount of "inetupg.txt"
constexpr int Packages = 512;                // Count of the catalogue
constexpr int FileLines = 4096;              // FilesCount of one package
constexpr int ConstantLines = 256;           // ConstantsCount of one package
}  // namespace upglimits

// The file could not be made in the TMP folder: no fault of the server.
class EUpgSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file whose signature held.
struct TSignedFile {
  std::string Name;  // as it was requested, and signed
  std::string Path;
  upg::TUniqueFd Fd;
  int64_t Size = 0;
  std::string Signature;  // the 64 bytes that held
  std::string Bytes;      // the content, when it was asked for in memory
};

// Fetches `baseUrl` + name into `folder` + name (replacing what was there, never through a
// link), at most `maxSize` bytes, then `baseUrl` + name + ".sig", and checks the signature
// of the content under `name`. With `inMemory` the content is read once into Bytes and that
// is what is checked. The file is made through the open folder `folderFd` (`folder` then
// only names it); -1: `folder` is opened, only when no other user can change it. Raises
// EInternetError for a transfer, EUpgSetupError when the file cannot be made or written (a
// full disk), std::runtime_error when the signature does not hold (the file is removed).
TSignedFile FetchSignedFile(TWinInetHttp& http, const std::string& baseUrl, const std::string& name,
                            int64_t maxSize, const std::string& folder, const std::string& publicKeyHex,
                            bool inMemory = false, int folderFd = -1);

// The message of a file that is not signed by the maker's key.
std::string NotVerifiedText(const std::string& name);
// Why the open file `name` is not the one that `source` (a signed file) names by its SHA-256
// under `key`: `source` gives none, or another hash. Empty when it is that file. Binds a
// cabinet to its catalogue (CabSha256) and the installer to "inetupg.txt" (SetupSha256), so
// that a genuine file of another release is refused too.
std::string Sha256Refusal(int fd, const std::string& name, const std::string& expected, const std::string& key,
                          const std::string& source);

// "Serial" in [General] of "inetupg.txt" and "softupg.txt": decimal digits only.
bool ParseSerial(const std::string& text, uint64_t& serial);
// A number of a server's file (a count, a size, a catalogue version): decimal digits only,
// 0 to 2^63 - 1. What cannot be read (a sign, hexadecimal, an overflow) is never taken as
// 0 or cut to 32 bits: the file is refused.
bool ParseFileNumber(const std::string& text, int64_t& value);
// The number under `key` in `section`: `def` when the key is absent or empty; none when
// it is given and cannot be read.
std::optional<int64_t> ReadFileNumber(TCustomIniFile& ini, const std::string& section, const std::string& key,
                                      int64_t def = 0);
// "<owner> gives <key>=<text>, which is not a whole number of 0 or more".
std::string NotANumberText(const std::string& owner, const std::string& key, const std::string& text);
// The serial of a server's file, 0 when it has none; raises std::runtime_error when it is no
// decimal number.
uint64_t ReadSerial(TCustomIniFile& ini, const std::string& name);

// One access point of "inetupg.txt". A download URL is "http://" + Host + Path + file name,
// so Path carries its own leading and trailing "/".
struct TAccessPoint {
  std::string Host, Path, User, Pass;
};

// The access points of "inetupg.txt": section "US" when USCount is 0, else "US_1" to
// "US_<USCount>"; one without Host or Path is dropped. Raises std::runtime_error for a USCount
// below 0 or beyond the limit.
std::vector<TAccessPoint> ReadAccessPoints(TCustomIniFile& ini);
