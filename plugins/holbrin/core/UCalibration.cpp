#include "UCalibration.h"

#include <filesystem>
#include <system_error>

#include "AtomicFile.h"
#include "UTextCodec.h"
#include "UUtils.h"

namespace {

// Where the n-th field (from 0) starts; npos when the text has fewer fields.
size_t FieldStart(std::string_view text, int n, char separator) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) return std::string_view::npos;
    start = at + 1;
  }
  return start;
}
}  // namespace

std::string GetField(std::string_view text, int n, char separator) {
  const size_t start = FieldStart(text, n, separator);
  // Fewer fields than asked: an empty field, never the last one again (a filter whose
  // coefficient is missing must not show its neighbour's).
  if (start == std::string_view::npos) return {};
  const size_t end = text.find(separator, start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string DateKeyOf(TDateTime date) { return FormatDateTime("yyyy m d", date); }

std::string CoefsText(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& value : values) text += value + " ";
  return text;
}

std::string SavedCoefs(const std::vector<std::string>& values, std::string_view stored) {
  const size_t beyond = FieldStart(stored, static_cast<int>(values.size()), ' ');
  std::string text = CoefsText(values);
  if (beyond != std::string_view::npos) text += stored.substr(beyond);
  return text;
}

std::string CalibrationFileName(const std::string& calibrationFolder, int siteNumber) {
  return calibrationFolder + "calibr" + std::to_string(siteNumber) + ".cal";
}

namespace {

// How a file's text is written: 8-bit, or UTF-16 ("Unicode") with its byte-order mark, or
// without it where the bytes can be nothing else.
struct TFileForm {
  bool utf16 = false, big = false, marked = false;
};

TFileForm FormOf(std::string_view bytes) {
  if (bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom))
    return {true, bytes.starts_with(kUtf16BeBom), true};
  const TUnmarkedUtf16 unmarked = UnmarkedUtf16(bytes);
  if (unmarked == TUnmarkedUtf16::None) return {};
  return {true, unmarked == TUnmarkedUtf16::BigEndian, false};
}

// The text of a UTF-16 file as UTF-8, which comes back byte for byte.
std::string FileText(std::string_view bytes) {
  const TFileForm form = FormOf(bytes);
  if (!form.utf16) return std::string(bytes);
  return Utf16ToUtf8(bytes.substr(form.marked ? 2 : 0), form.big);
}

// The bytes of the lines in the file's form, such that a read gives the lines back. UTF-16
// stays so, written without its mark while the bytes still tell; an 8-bit text whose first
// line starts with the bytes of a UTF-16 mark gets a blank line before it (blank lines are
// skipped on reading), so that the next read does not take the file for UTF-16.
std::string FileBytes(const std::string& text, TFileForm form) {
  if (!form.utf16) {
    const bool looksMarked = text.starts_with(kUtf16LeBom) || text.starts_with(kUtf16BeBom);
    return looksMarked ? "\r\n" + text : text;
  }
  std::string bytes = TextToUtf16(text, form.big);
  const TUnmarkedUtf16 unmarked = form.big ? TUnmarkedUtf16::BigEndian : TUnmarkedUtf16::LittleEndian;
  if (form.marked || UnmarkedUtf16(bytes) != unmarked) bytes.insert(0, form.big ? kUtf16BeBom : kUtf16LeBom);
  return bytes;
}

// The date key and coefficients of a line (without byte-order marks).
TCalibr ParseLine(const std::string& line) {
  TCalibr calibr;
  calibr.DateKey = GetField(line, 0, ' ') + " " + GetField(line, 1, ' ') + " " + GetField(line, 2, ' ');
  const size_t rest = calibr.DateKey.size() + 1;
  calibr.Coefs = rest < line.size() ? line.substr(rest) : std::string();
  return calibr;
}

}  // namespace

std::vector<TCalibr> ParseCalibrations(std::string_view text) {
  std::vector<TCalibr> list;
  for (std::string raw : TextToLines(text)) {
    // A byte-order mark opens the file (TextToLines drops it), but files joined together or
    // edited in another program carry one at the start of any line: it is no part of a
    // date key, wherever it stands. A line holding only marks is then a blank line, and no
    // line read ever starts with one, so none is written back where the next read would
    // take it for the file's own mark. The marks go in one erase, however many there are.
    size_t marks = 0;
    while (raw.compare(marks, 3, kUtf8Bom) == 0) marks += 3;
    raw.erase(0, marks);
    if (Trim(raw).empty()) continue;
    TCalibr calibr = ParseLine(raw);
    calibr.Line = std::move(raw);
    list.push_back(std::move(calibr));
  }
  return list;
}

std::string CalibrationsText(const std::vector<TCalibr>& calibrations) {
  std::string text;
  for (const auto& c : calibrations) {
    bool unchanged = !c.Line.empty();
    if (unchanged) {
      const TCalibr read = ParseLine(c.Line);
      unchanged = read.DateKey == c.DateKey && read.Coefs == c.Coefs;
    }
    text += (unchanged ? c.Line : c.DateKey + " " + c.Coefs) + "\r\n";
  }
  return text;
}

bool LoadCalibrations(const std::string& fileName, std::vector<TCalibr>& calibrations) {
  calibrations.clear();
  std::string bytes;
  switch (ReadFileIfThere(fileName, bytes)) {
    case TFileRead::Missing:
      return true;
    case TFileRead::Failed:
      return false;
    case TFileRead::Read:
      break;
  }
  calibrations = ParseCalibrations(FileText(bytes));
  return true;
}

bool SaveCalibrations(const std::string& fileName, const std::vector<TCalibr>& calibrations, std::string* error) {
  // A file that is there but cannot be read is never replaced: its dates would be lost.
  std::string bytes, why;
  if (ReadFileIfThere(fileName, bytes, &why) == TFileRead::Failed) {
    if (error) *error = "the file cannot be read (" + why + ")";
    return false;
  }
  const std::string folder = ExtractFilePath(fileName);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec && !DirectoryExists(folder)) {
      if (error) *error = ec.message();
      return false;
    }
  }
  // A file saved as UTF-16 stays so: its dates are written back in its own encoding.
  return WriteFileAtomic(fileName, FileBytes(CalibrationsText(calibrations), FormOf(bytes)), error);
}
