// The XML import of the radiometer (".k7x" files), read in one streaming pass. The pass
// that builds the data set is also the one that bounds the file, so nothing the check lets
// through is read another way: elements nested deeper than the format, and start tags or
// document types with more attributes than a data file ever has, are refused with their
// line before the reader spends more than linear time on them. A document type that
// declares entities is refused too, so no entity is ever resolved.
#include <QFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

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

std::string LineText(qint64 line) { return " (line " + std::to_string(line) + ")."; }

// `line`: where the value stands, so that the faulty element can be found in a large file.
int32_t IntegerOf(const std::string& text, const std::string& what, qint64 line) {
  int32_t value = 0;
  if (!TryStrToInt(Trim(text), value))
    throw EBadDataFile(what + " is not an integer: \"" + text + "\"" + LineText(line));
  return value;
}

// The deepest element the format has: document element / "data" / sequence / "m".
constexpr int MaxElementDepth = 4;
// A data file's elements carry at most three attributes. The XML reader compares every
// attribute of a start tag with every other, and every start tag with every attribute the
// document type declares, so both are bounded before the reader meets them.
constexpr int MaxAttributes = 64;

// Walks the decoded text as the XML reader will read it (markup, comments, character data
// sections, processing instructions, the document type and its internal subset, quoted
// values) and refuses what the reader would spend more than linear time on. It judges only
// what a well-formed prefix of the file shows: past the first defect the reader stops anyway.
template <class View>
class TMarkupBounds {
 public:
  explicit TMarkupBounds(View text) : t_(text) {}

  void Check() {
    while (More()) {
      if (C(i_) != u'<') {
        Step();
      } else if (At("<!--")) {
        SkipPast("-->");
      } else if (At("<![CDATA[")) {
        SkipPast("]]>");
      } else if (At("<?")) {
        SkipPast("?>");
      } else if (At("<!DOCTYPE")) {
        DocumentType();
      } else if (At("</") || At("<!")) {
        SkipPast(">");
      } else {
        StartTag();
      }
    }
  }

 private:
  bool More() const { return i_ < t_.size(); }
  // The character (or, in UTF-8, the byte: markup is ASCII) at k.
  char16_t C(qsizetype k) const {
    if constexpr (std::is_same_v<View, QStringView>)
      return t_[k].unicode();
    else
      return static_cast<unsigned char>(t_[k]);
  }
  bool At(const char* s) const {
    for (qsizetype k = 0; s[k]; ++k)
      if (i_ + k >= t_.size() || C(i_ + k) != static_cast<unsigned char>(s[k])) return false;
    return true;
  }
  // One character forward; a line ends at LF, CR LF or a lone CR.
  void Step() {
    const char16_t c = C(i_++);
    if (c == u'\n' || (c == u'\r' && (i_ >= t_.size() || C(i_) != u'\n'))) ++line_;
  }
  void SkipPast(const char* end) {
    while (More() && !At(end)) Step();
    for (const char* e = end; *e && More(); ++e) Step();
  }
  void SkipQuoted() {
    const char16_t quote = C(i_);
    Step();
    while (More() && C(i_) != quote) Step();
    if (More()) Step();
  }
  // An "=" outside quoted values is one attribute.
  void StartTag() {
    const qint64 line = line_;
    Step();
    int attributes = 0;
    while (More()) {
      const char16_t c = C(i_);
      if (c == u'"' || c == u'\'') {
        SkipQuoted();
      } else if (c == u'=') {
        if (++attributes > MaxAttributes)
          throw EBadDataFile("An element has more than " + std::to_string(MaxAttributes) + " attributes" + LineText(line));
        Step();
      } else if (c == u'>' || c == u'<') {
        if (c == u'>') Step();
        return;
      } else {
        Step();
      }
    }
  }
  void DocumentType() {
    while (More()) {
      const char16_t c = C(i_);
      if (c == u'"' || c == u'\'') {
        SkipQuoted();
      } else if (c == u'[') {
        Step();
        InternalSubset();
      } else {
        Step();
        if (c == u'>') return;
      }
    }
  }
  void InternalSubset() {
    while (More()) {
      if (C(i_) == u']') {
        Step();
        return;
      }
      if (At("<!--")) {
        SkipPast("-->");
      } else if (At("<?")) {
        SkipPast("?>");
      } else if (At("<!ENTITY")) {
        throw EBadDataFile("The file declares entities.");
      } else if (At("<!ATTLIST")) {
        AttributeList();
      } else if (At("<!")) {
        Declaration(nullptr);
      } else {
        Step();
      }
    }
  }
  // Each attribute declared ends in "#REQUIRED", "#IMPLIED" or a quoted default value.
  void AttributeList() {
    const qint64 line = line_;
    int declared = 0;
    Declaration(&declared);
    declaredAttributes_ += declared;
    if (declaredAttributes_ > MaxAttributes)
      throw EBadDataFile("The file declares more than " + std::to_string(MaxAttributes) + " attributes" + LineText(line));
  }
  void Declaration(int* attributes) {
    while (More()) {
      const char16_t c = C(i_);
      if (c == u'"' || c == u'\'') {
        if (attributes) ++*attributes;
        SkipQuoted();
      } else if (c == u'#' && attributes && (At("#REQUIRED") || At("#IMPLIED"))) {
        ++*attributes;
        Step();
      } else {
        Step();
        if (c == u'>') return;
      }
    }
  }

  View t_;
  qsizetype i_ = 0;
  qint64 line_ = 1;
  int declaredAttributes_ = 0;
};

// A defect of the document with the reader's place, as "text (line 3, column 12)".
std::string PlaceText(const std::string& text, const QXmlStreamReader& reader) {
  return text + " (line " + std::to_string(reader.lineNumber()) + ", column " +
         std::to_string(reader.columnNumber()) + ")";
}

std::string ReaderError(const QXmlStreamReader& reader) {
  return PlaceText(FromQString(reader.errorString()), reader);
}

// The file as the XML reader reads it. A file in UTF-8 (declared so, or with no encoding
// declared and no mark of UTF-16 or UTF-32) is read from its bytes, where markup is ASCII.
// Any other is decoded as the reader would decode it (a byte-order mark or the pattern of
// "<" in UTF-16 or UTF-32, else the encoding its declaration names), and the reader is
// given that text, so that it reads exactly what the bounds were checked on.
class TXmlDocument {
 public:
  explicit TXmlDocument(QByteArray bytes) : bytes_(std::move(bytes)) {
    const auto detected = QStringDecoder::encodingForData(bytes_, u'<');
    if (detected && *detected != QStringConverter::Utf8) {
      Decode(QStringDecoder(*detected), "");
      return;
    }
    const QString declared = DeclaredEncoding();
    const QString lower = declared.toLower();
    if (declared.isEmpty() || lower == "utf-8" || lower == "utf8") return;
    Decode(QStringDecoder(declared.toLatin1().constData()), FromQString(declared));
  }

  void CheckBounds() const {
    if (decoded_)
      TMarkupBounds<QStringView>(text_).Check();
    else
      TMarkupBounds<QByteArrayView>(bytes_).Check();
  }
  // A reader over the whole document, without namespace processing: an element's name is
  // the name it is written with, prefix included.
  std::unique_ptr<QXmlStreamReader> Reader() const {
    auto reader = decoded_ ? std::make_unique<QXmlStreamReader>(text_) : std::make_unique<QXmlStreamReader>(bytes_);
    reader->setNamespaceProcessing(false);
    return reader;
  }

 private:
  // The declaration is at the very start; the whole file is read for it only when its
  // first bytes do not hold it all.
  QString DeclaredEncoding() const {
    for (const qsizetype length : {std::min(qsizetype(4096), bytes_.size()), bytes_.size()}) {
      QXmlStreamReader probe(bytes_.first(length));
      probe.setNamespaceProcessing(false);
      probe.readNext();
      const bool premature = probe.error() == QXmlStreamReader::PrematureEndOfDocumentError;
      if (premature && length < bytes_.size()) continue;
      if (probe.hasError() && !premature) throw EBadDataFile(ReaderError(probe));
      return probe.documentEncoding().toString();
    }
    return QString();
  }
  void Decode(QStringDecoder decoder, const std::string& name) {
    if (!decoder.isValid()) throw EBadDataFile("Encoding " + name + " is unsupported.");
    text_ = decoder.decode(bytes_);
    if (decoder.hasError()) throw EBadDataFile("Encountered incorrectly encoded content.");
    decoded_ = true;
    bytes_.clear();
  }

  QByteArray bytes_;
  QString text_;
  bool decoded_ = false;
};

// An element below the instrument ("n", "f") or a sequence ("d", "h", "p", "m"), with the
// attributes the import reads and its text (all its character data, trimmed).
struct TXmlItem {
  std::string Name, Id, Type, Filter;
  QString RawText;
  qint64 Line = 0;  // of its start tag
  std::string Text() const { return Trim(FromQString(RawText)); }
  // An instrument's name keeps every character: the workstation's bytes when they show it,
  // else UTF-8 (never "?"), so that it names the same section in any store.
  std::string NameText() const { return Trim(TextFromQ(RawText)); }
};

struct TXmlSequence {
  bool HasChildren = false;
  qint64 Line = 0;  // of its start tag
  std::vector<TXmlItem> Items;
  const TXmlItem* First(const char* name) const {
    for (const auto& item : Items)
      if (item.Name == name) return &item;
    return nullptr;
  }
};

TXmlItem ItemOf(const QXmlStreamReader& reader) {
  TXmlItem item;
  item.Line = reader.lineNumber();
  item.Name = FromQString(reader.qualifiedName().toString());
  for (const QXmlStreamAttribute& a : reader.attributes()) {
    const QStringView name = a.qualifiedName();
    std::string* field = name == u"id" ? &item.Id : name == u"t" ? &item.Type : name == u"f" ? &item.Filter : nullptr;
    if (field) *field = FromQString(a.value().toString());
  }
  return item;
}

// The number of an "m" element as a measurement (a 32-bit float): -9999 when it is no
// number or lies beyond the range of a measurement.
float XmlMeasurement(const TXmlItem& m) {
  const double v = TImportDataXml::ParseXmlNumber(m.Text(), NoValue);
  return std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v) : NoValue;
}

// The first "m" child with that "id" whose text reads as something other than -9999.
float ReadXmlTemp(const TXmlSequence& sequence, const char* id) {
  for (const auto& m : sequence.Items) {
    if (m.Name != "m" || m.Id != id) continue;
    const float v = XmlMeasurement(m);
    if (v != NoValue) return v;
  }
  return NoValue;
}

void ReadXmlSequence(TBgrData& data, const TXmlSequence& element) {
  if (!element.HasChildren) return;
  const TXmlItem* d = element.First("d");
  const TXmlItem* h = element.First("h");
  if (!d || !h) throw EBadDataFile("A sequence has no date or no time" + LineText(element.Line));
  double time = 0;
  const std::string stamp = d->Text() + " " + h->Text();
  if (!TImportDataXml::ParseXmlDateTime(stamp, time))
    throw EBadDataFile("Invalid date and time: \"" + stamp + "\"" + LineText(d->Line));
  // A date at or before the origin (30/12/1899) is no acquisition date.
  if (!(time > 0)) {
    ++data.Undated;
    return;
  }
  auto serie = std::make_unique<TCNSerie>();
  serie->AcqTime = time;
  serie->HeadTemp = ReadXmlTemp(element, "EL_TEMPHEAD");
  serie->BlackTemp = ReadXmlTemp(element, "EL_TEMPBLACK");
  const TXmlItem* p = element.First("p");
  serie->Position = p ? IntegerOf(p->Text(), "A position", p->Line) : 0;
  TCNSerie* s = serie.get();
  data.Sequences.push_back(std::move(serie));
  // The mirror count of a filter is the sequence's first mirror "m" of that number ("03" is
  // filter 3), found in one pass over the sequence; its text is read only when a count uses it.
  std::unordered_map<int32_t, const TXmlItem*> mirrors;
  for (const auto& m : element.Items) {
    if (m.Name != "m" || m.Id != "EL_RAD" || m.Type != "MIR") continue;
    int32_t f = 0;
    if (TryStrToInt(Trim(m.Filter), f)) mirrors.emplace(f, &m);
  }
  for (const auto& m : element.Items) {
    if (m.Name != "m" || m.Id != "EL_RAD" || m.Type != "IR") continue;
    const int32_t number = IntegerOf(m.Filter, "A filter number", m.Line);
    const auto mirror = mirrors.find(number);
    const float mirrorCN =
        mirror == mirrors.end()
            ? NoValue
            : static_cast<float>(IntegerOf(mirror->second->Text(), "A mirror count", mirror->second->Line));
    const float count = XmlMeasurement(m);
    if (count == NoValue) continue;
    data.InitCN(s, number, mirrorCN, count);
  }
}

// The import's pass over the document. The instrument ("ins") is read where it stands; the
// sequences ("data") as they end, once the instrument is known. A file that puts its data
// before its instrument is read a second time for the data alone.
class TXmlPass {
 public:
  TXmlPass(TBgrData& data, std::vector<std::unique_ptr<TFilterDef>>& defs) : data_(data), defs_(defs) {}

  bool InstrumentFound = false;
  bool DataWaits = false;  // "data" came before "ins"

  // dataOnly: the second reading, of the sequences alone.
  void Read(const TXmlDocument& document, bool dataOnly) {
    const std::unique_ptr<QXmlStreamReader> stream = document.Reader();
    QXmlStreamReader& reader = *stream;
    int depth = 0;
    enum class TBranch { None, Ins, Data, Other } branch = TBranch::None;
    bool insSeen = false, dataSeen = false, readData = false;
    // The XML reader lets a document type stand anywhere: one in the content, after the
    // document element or a second one makes a file that is not well formed.
    bool typeSeen = false, elementSeen = false;
    TXmlItem item;
    TXmlSequence sequence;
    QString* collect = nullptr;  // the text being gathered
    while (!reader.atEnd()) {
      switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
          if (typeSeen) throw EBadDataFile(PlaceText("Multiple DTD sections are not allowed", reader));
          if (elementSeen) throw EBadDataFile(PlaceText("Unexpected token", reader));
          typeSeen = true;
          if (!reader.entityDeclarations().isEmpty()) throw EBadDataFile("The file declares entities.");
          break;
        case QXmlStreamReader::StartElement:
          elementSeen = true;
          if (++depth > MaxElementDepth)
            throw EBadDataFile("Its elements are nested more than " + std::to_string(MaxElementDepth) +
                               " levels deep" + LineText(reader.lineNumber()));
          if (depth == 2) {
            const QStringView name = reader.qualifiedName();
            branch = TBranch::Other;
            if (name == u"ins" && !insSeen) {
              insSeen = true;
              if (!dataOnly) branch = TBranch::Ins;
            } else if (name == u"data" && !dataSeen) {
              dataSeen = true;
              branch = TBranch::Data;
              if (dataOnly) {
                readData = true;
              } else {
                DataWaits = !insSeen;
                readData = insSeen && !data_.Filters.empty();
              }
            }
          } else if (depth == 3 && branch == TBranch::Ins) {
            item = ItemOf(reader);
            collect = &item.RawText;
          } else if (depth == 3 && branch == TBranch::Data && readData) {
            sequence = TXmlSequence();
            sequence.Line = reader.lineNumber();
          } else if (depth == 4 && branch == TBranch::Data && readData) {
            sequence.HasChildren = true;
            sequence.Items.push_back(ItemOf(reader));
            collect = &sequence.Items.back().RawText;
          }
          break;
        case QXmlStreamReader::Characters:
          // Character data of spaces alone between markup (any space: no-break and
          // ideographic ones too) is no text of the element; a character data section is.
          if (collect && !reader.isWhitespace() && (reader.isCDATA() || !reader.text().trimmed().isEmpty()))
            collect->append(reader.text());
          break;
        case QXmlStreamReader::EndElement:
          if (depth == 4 && branch == TBranch::Data) {
            collect = nullptr;
          } else if (depth == 3 && branch == TBranch::Ins) {
            collect = nullptr;
            InstrumentItem(item);
          } else if (depth == 3 && branch == TBranch::Data && readData) {
            ReadXmlSequence(data_, sequence);
          } else if (depth == 2) {
            if (branch == TBranch::Ins) InstrumentFound = true;
            branch = TBranch::None;
          }
          --depth;
          break;
        default:
          break;
      }
    }
    if (reader.hasError()) throw EBadDataFile(ReaderError(reader));
  }

 private:
  void InstrumentItem(const TXmlItem& e) {
    if (e.Name == "n") {
      // A name that cannot name an INI section leaves the data set without a section.
      const std::string name = e.NameText();
      data_.SectionName = IsValidSectionName(name) ? name : std::string();
    } else if (e.Name == "f") {
      const std::string id = std::to_string(IntegerOf(e.Id, "A filter id", e.Line));
      defs_.push_back(MakeFilterDef(id + "," + e.Text() + ",IR," + id));
      if (data_.Filters.size() < static_cast<size_t>(MaxFilters)) data_.AddFilter(defs_.back().get());
    }
  }

  TBgrData& data_;
  std::vector<std::unique_ptr<TFilterDef>>& defs_;
};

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
    const TXmlDocument document(file.readAll());
    file.close();
    document.CheckBounds();
    TXmlPass pass(data, Defs);
    pass.Read(document, false);
    if (!pass.InstrumentFound || data.Filters.empty()) {
      Status = ImportUnknownInstrument;
      return;
    }
    if (pass.DataWaits) pass.Read(document, true);
    if (data.NbTotalCN() == 0) Status = ImportNoIRData;
  } catch (const EBadDataFile& e) {
    data.Clear();
    data.SectionName.clear();
    Status = ImportBadFile;
    Error = e.what();
  }
}

}  // namespace zplug
