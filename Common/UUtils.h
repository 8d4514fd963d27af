// Common helpers of every deliverable: paths and file lists, opening a document,
// log appends, string splitting, the four message boxes, the delay, and the byte,
// hexadecimal and year conversions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "INotifier.h"

using TStringList = std::vector<std::string>;

// Files and the desktop ------------------------------------------------------------

// Registers a file type (".k7") for the program: a freedesktop MIME type and a desktop
// entry in the user's data folder, opening files with the program and showing its icon.
// The desktop reads neither file itself, only the databases made from them: when a file is
// written or changed, or its database is missing or older than it, the user's MIME or
// desktop database is refreshed ("update-mime-database", "update-desktop-database").
// False when an entry cannot be written or a database cannot be refreshed; `problem` then
// says what failed.
bool RegisterFileType(const std::string& typeKey, const std::string& programPath, int iconIndex,
                      std::string* problem = nullptr);

// How a run of RunGroupAndWait ended: `status` is the wait status when it ended, `error` the
// system error when it could not be started or was lost while waited for.
struct TGroupRun {
  enum TEnd { NotStarted, Lost, Ended, TimedOut } end = NotStarted;
  int status = 0;
  int error = 0;
};
// Starts a program (found on PATH) with its arguments, no shell, in a process group of its
// own, and waits for it: at most `limit` when one is given, then the whole group is killed.
// `quietInputOutput` puts its input and output on /dev/null; otherwise it shares ours.
TGroupRun RunGroupAndWait(const std::vector<std::string>& argv,
                          std::optional<std::chrono::milliseconds> limit, bool quietInputOutput);

// Runs a program (found on PATH) with its arguments, no shell, in a process group of its
// own, its input and output on /dev/null (its errors go where ours go), and waits at most
// `timeoutMs`: at the limit the group is killed. True when it ran and ended with status 0;
// otherwise `why` says what happened.
bool RunProgramAndWait(const std::vector<std::string>& argv, int timeoutMs, std::string* why = nullptr);

// The path followed by "/" when it is not empty and does not end with one.
std::string AddBackslash(const std::string& path);

// Attribute bits of ListFiles: 0 lists regular files; faDirectory lists folders.
constexpr int faDirectory = 0x10;

// Bare names of the entries of `folder` that match `mask` ('*' and '?', letters compared
// without case), sorted by name; no list at all when the folder text is empty.
std::optional<TStringList> ListFiles(const std::string& folder, const std::string& mask, int attributes);

// True when `name` matches the wildcard mask, letters compared without case.
bool MatchesMask(std::string_view name, std::string_view mask);

// Opens an existing document with the desktop's default program; when the desktop
// cannot, with a plain text editor. Nothing happens for a missing file. The file is
// handed over as a file, never run.
// Both return false when nothing was started to show the file (or it does not exist).
bool OpenDocument(const std::string& fileName);
bool OpenInNotepad(const std::string& fileName);

// The desktop side of OpenDocument, installed by the application (false: not opened).
void SetOpenDocumentHook(std::function<bool(const std::string&)> hook);

// Appends `text` and CR LF to the file, with an optional "dd/mm/yyyy,hh:nn:ss," stamp
// of the local time. The file is locked for the write; a lock held by someone else is
// tried 15 times, 20 ms apart. A missing file is created. False when nothing was written.
bool AppendLineToFile(const std::string& fileName, const std::string& text, bool withStamp,
                      int64_t offsetFromEnd = 0);

// Strings --------------------------------------------------------------------------

// Option bit of SplitString: a run of separators counts as one.
constexpr unsigned soIgnoreRuns = 1;

TStringList SplitString(std::string_view text, char separator, unsigned options, bool trim);
std::string RemoveChar(std::string_view text, char c);
// The lines of a text file's content as a string list reads them: lines end with CR LF, LF
// or a lone CR; empty lines are kept; a UTF-8 byte-order mark at the start is dropped.
TStringList TextToLines(std::string_view text);
// Leading and trailing blanks and control characters removed (the class library's Trim).
std::string Trim(std::string_view text);
std::string UpperCase(std::string_view text);  // ASCII letters only, as the class library does
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);  // equal without ASCII case

// Message boxes --------------------------------------------------------------------

void ShowWarning(const std::string& text);
void ShowInfo(const std::string& text);
bool AskYesNo(const std::string& text);
TModalResult AskYesNoCancel(const std::string& text);

// Waiting --------------------------------------------------------------------------

// Waits on the clock in force; with processMessages the application's pending events
// are processed meanwhile (through the hook the application installs).
void Delay(unsigned milliseconds, bool processMessages);
// hook(remainingMs): wait at most that long for an event, then process what is pending.
void SetProcessMessagesHook(std::function<void(int)> hook);

// Bytes, hexadecimal and dates -----------------------------------------------------

std::string BytesToText(const unsigned char* bytes, int count, bool allAsHex);
inline std::string BytesToText(std::string_view bytes, bool allAsHex) {
  return BytesToText(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                     allAsHex);
}
int Year2To4(int year);
char HexDigitChar(int value);
int HexDigitValue(char c);
// The value 0 to 15 of a hexadecimal digit (either case); -1 for any other character. For
// readers that must refuse what is not a number.
int StrictHexDigitValue(char c);
bool ByteToHex(uint8_t value, char* out);  // writes two characters
std::string ByteToHex(uint8_t value);
uint8_t HexByteToInt(std::string_view text);
uint16_t HexWordToInt(std::string_view text);
// Pairs of hexadecimal digits to bytes; false for an odd length or a non-digit.
bool HexTextToBytes(std::string_view hex, std::vector<unsigned char>& out);
