// The XML import of the radiometer (".k7x" files), read with Qt's DOM parser. External
// entities are never resolved, and a document type that declares entities is refused:
// the format has no use for them.
#include <QDomDocument>
#include <QFile>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "QtPlatform.h"
#include "UAnalyseBgr.h"
#include "UImportData.h"
#include "UInstrument.h"
#include "UNumbers.h"
#include "UPlugUtils.h"
#include "UCalibrStore.h"
#include "UUtils.h"

namespace zplug {

namespace {

// A defect of the file: the whole load is refused.
struct EBadDataFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Text(const QDomElement& e) { return Trim(FromQString(e.text())); }

int32_t IntegerOf(const std::string& text, const std::string& what) {
  int32_t value = 0;
  if (!TryStrToInt(Trim(text), value)) throw EBadDataFile(what + " is not an integer: \"" + text + "\"");
  return value;
}

std::string Attr(const QDomElement& e, const char* name) { return FromQString(e.attribute(name)); }

bool HasChildElements(const QDomElement& e) { return !e.firstChildElement().isNull(); }

// The deepest element the format has: document element / "data" / sequence / "m".
constexpr int MaxElementDepth = 4;

// A file whose elements nest deeper than the format's is refused before the document is
// built: the scan stops at the first element too deep, so a file of thousands of nested
// levels costs no more than its first few. Other defects are left to the document parser,
// which reports them with their place.
void CheckElementDepth(const QByteArray& bytes) {
  QXmlStreamReader reader(bytes);
  int depth = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement && ++depth > MaxElementDepth)
      throw EBadDataFile("Its elements are nested more than " + std::to_string(MaxElementDepth) +
                         " levels deep (line " + std::to_string(reader.lineNumber()) + ").");
    if (token == QXmlStreamReader::EndElement) --depth;
  }
}

// The number of an "m" element as a measurement (a 32-bit float): -9999 when it is no
// number or lies beyond the range of a measurement.
float XmlMeasurement(const QDomElement& m) {
  const double v = TImportDataXml::ParseXmlNumber(Text(m), NoValue);
  return std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v) : NoValue;
}

// The first "m" child with that "id" whose text reads as something other than -9999.
float ReadXmlTemp(const QDomElement& sequence, const char* id) {
  for (QDomElement m = sequence.firstChildElement("m"); !m.isNull(); m = m.nextSiblingElement("m")) {
    if (Attr(m, "id") != id) continue;
    const float v = XmlMeasurement(m);
    if (v != NoValue) return v;
  }
  return NoValue;
}

// The mirror count of a filter: matched by number, so "03" is filter 3.
float ReadXmlMirrorCN(const QDomElement& sequence, int32_t number) {
  for (QDomElement m = sequence.firstChildElement("m"); !m.isNull(); m = m.nextSiblingElement("m")) {
    if (Attr(m, "id") != "EL_RAD" || Attr(m, "t") != "MIR") continue;
    int32_t f = 0;
    if (!TryStrToInt(Trim(Attr(m, "f")), f) || f != number) continue;
    return static_cast<float>(IntegerOf(Text(m), "A mirror count"));
  }
  return NoValue;
}

void ReadXmlSequence(TBgrData& data, const QDomElement& element) {
  if (!HasChildElements(element)) return;
  const QDomElement d = element.firstChildElement("d");
  const QDomElement h = element.firstChildElement("h");
  if (d.isNull() || h.isNull()) throw EBadDataFile("A sequence has no date or no time.");
  double time = 0;
  const std::string stamp = Text(d) + " " + Text(h);
  if (!TImportDataXml::ParseXmlDateTime(stamp, time)) throw EBadDataFile("Invalid date and time: \"" + stamp + "\"");
  // A date at or before the origin (30/12/1899) is no acquisition date.
  if (!(time > 0)) {
    ++data.Undated;
    return;
  }
  auto serie = std::make_unique<TCNSerie>();
  serie->AcqTime = time;
  serie->HeadTemp = ReadXmlTemp(element, "EL_TEMPHEAD");
  serie->BlackTemp = ReadXmlTemp(element, "EL_TEMPBLACK");
  const QDomElement p = element.firstChildElement("p");
  serie->Position = p.isNull() ? 0 : IntegerOf(Text(p), "A position");
  TCNSerie* s = serie.get();
  data.Sequences.push_back(std::move(serie));
  for (QDomElement m = element.firstChildElement("m"); !m.isNull(); m = m.nextSiblingElement("m")) {
    if (Attr(m, "id") != "EL_RAD" || Attr(m, "t") != "IR") continue;
    const int32_t number = IntegerOf(Attr(m, "f"), "A filter number");
    const float mirror = ReadXmlMirrorCN(element, number);
    const float count = XmlMeasurement(m);
    if (count == NoValue) continue;
    data.InitCN(s, number, mirror, count);
  }
}

}  // namespace

double TImportDataXml::ParseXmlNumber(const std::string& text, double def) {
  const char sep = DecimalSeparator;
  int n = text.find(sep) != std::string::npos ? 1 : 0;
  std::string t = text;
  for (char& c : t) {
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == sep) continue;
    c = sep;
    ++n;
  }
  if (n > 1) return def;
  double value = 0;
  if (!TryStrToFloat(t, value, sep) || !std::isfinite(value)) return def;
  return value;
}

bool TImportDataXml::ParseXmlDateTime(const std::string& text, double& value) {
  auto field = [&](size_t from, size_t count, int& out) {
    if (text.size() < from + count) return false;
    int32_t v = 0;
    if (!TryStrToInt(text.substr(from, count), v)) return false;
    out = v;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!field(0, 4, year) || !field(5, 2, month) || !field(8, 2, day) || !field(11, 2, hour) ||
      !field(14, 2, minute) || !field(17, 2, second))
    return false;
  return TryEncodeDateTime(year, month, day, hour, minute, second, 0, value);
}

TImportDataXml::TImportDataXml(TBgrData& data, const std::string& fileName) {
  try {
    QFile file(PathToQ(fileName));
    if (!file.open(QIODevice::ReadOnly)) throw EBadDataFile("The file cannot be read: " + fileName);
    const QByteArray bytes = file.readAll();
    CheckElementDepth(bytes);
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(bytes, false, &message, &line, &column))
      throw EBadDataFile(FromQString(message) + " (line " + std::to_string(line) + ", column " +
                         std::to_string(column) + ")");
    if (!doc.doctype().isNull() && doc.doctype().entities().count() > 0)
      throw EBadDataFile("The file declares entities.");
    const QDomElement root = doc.documentElement();
    const QDomElement ins = root.firstChildElement("ins");
    if (ins.isNull()) {
      Status = ImportUnknownInstrument;
      return;
    }
    for (QDomElement e = ins.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
      if (e.tagName() == "n") {
        // A name that cannot name an INI section leaves the data set without a section.
        const std::string name = Text(e);
        data.SectionName = IsValidSectionName(name) ? name : std::string();
      } else if (e.tagName() == "f") {
        const std::string id = std::to_string(IntegerOf(Attr(e, "id"), "A filter id"));
        Defs.push_back(MakeFilterDef(id + "," + Text(e) + ",IR," + id));
        if (data.Filters.size() < static_cast<size_t>(MaxFilters)) data.AddFilter(Defs.back().get());
      }
    }
    if (data.Filters.empty()) {
      Status = ImportUnknownInstrument;
      return;
    }
    const QDomElement sequences = root.firstChildElement("data");
    for (QDomElement e = sequences.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
      ReadXmlSequence(data, e);
    if (data.NbTotalCN() == 0) Status = ImportNoIRData;
  } catch (const EBadDataFile& e) {
    data.Clear();
    data.SectionName.clear();
    Status = ImportBadFile;
    Error = e.what();
  }
}

}  // namespace zplug
