#include "QtPlatform.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include "UTextCodec.h"
#include "UUtils.h"

namespace {

QWidget* ActiveParent() { return QApplication::activeWindow(); }

TQtNotifier qtNotifier;

// Windows-1252: 0x80..0x9F hold typographic characters, the rest is Latin-1.
const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

void TQtNotifier::Warning(const std::string& text) {
  QMessageBox::warning(ActiveParent(), QApplication::applicationName(), TextToQ(text));
}

void TQtNotifier::Info(const std::string& text) {
  QMessageBox::information(ActiveParent(), QApplication::applicationName(), TextToQ(text));
}

bool TQtNotifier::YesNo(const std::string& text) {
  return QMessageBox::question(ActiveParent(), QApplication::applicationName(), TextToQ(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

TModalResult TQtNotifier::YesNoCancel(const std::string& text) {
  switch (QMessageBox::question(ActiveParent(), QApplication::applicationName(), TextToQ(text),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    default: return mrCancel;
  }
}

void TQtNotifier::Notice(const std::string& text) {
  // Owned by the main window when there is one, so it goes with it and with nothing else: the
  // active dialog (one saying, as it closes, what it could not store; one open while a
  // transmission says a store) would take the notice with it when it goes, unread. Without a
  // main window, the active window if it is still shown.
  QWidget* parent = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QMainWindow*>(w)) parent = w;
  if (!parent) {
    parent = ActiveParent();
    if (parent && !parent->isVisible()) parent = nullptr;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), TextToQ(text),
                              QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

void InstallQtPlatform() {
  SetNotifier(&qtNotifier);
  SetProcessMessagesHook([](int) { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  SetOpenDocumentHook([](const std::string& file) {
    // Without the desktop's opener the request would vanish without a trace: the caller
    // then tries a text editor, and says so when there is none.
    if (QStandardPaths::findExecutable("xdg-open").isEmpty()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(PathToQ(file)));
  });
}

QString ToQString(const std::string& bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (unsigned char c : bytes) out.append(c >= 0x80 && c < 0xA0 ? QChar(high[c - 0x80]) : QChar(c));
  return out;
}

namespace {

// Where a field keeps the name it was given, and the text it showed for it.
const char kPathBytes[] = "zoltPathBytes";
const char kPathShown[] = "zoltPathShown";
constexpr int kItemPathRole = Qt::UserRole + 0x5A;

void Remember(QObject* field, const std::string& path, const QString& shown) {
  field->setProperty(kPathBytes, QByteArray::fromStdString(path));
  field->setProperty(kPathShown, shown);
}

// The bytes the field was given while it shows `text` as it showed them; else the text
// through `fromText`.
std::string Recall(const QObject* field, const QString& text,
                   std::string (*fromText)(const QString&) = PathFromQ) {
  const QVariant shown = field->property(kPathShown);
  if (shown.isValid() && shown.toString() == text)
    return field->property(kPathBytes).toByteArray().toStdString();
  return fromText(text);
}

}  // namespace

QString TextToQ(const std::string& text) {
  // Built from the characters themselves: Qt's UTF-8 decoding drops a U+FEFF that opens
  // its input, and a name keeps every character wherever it stands.
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = ShownCharAt(text, i);
    if (cp < 0x10000) {
      out += QChar(static_cast<char16_t>(cp));
    } else {
      out += QChar(QChar::highSurrogate(cp));
      out += QChar(QChar::lowSurrogate(cp));
    }
  }
  return out;
}

std::string TextFromQ(const QString& text) {
  const std::string ansi = FromQString(text);
  return TextToQ(ansi) == text ? ansi : text.toStdString();
}

QString PathToQ(const std::string& path) { return TextToQ(path); }

QString DialogFolder(const std::string& folder) {
  if (folder.empty()) return QDir::currentPath();
  return QDir::current().absoluteFilePath(PathToQ(folder));
}

void SetPathText(QLineEdit* edit, const std::string& path) {
  const QString shown = PathToQ(path);
  Remember(edit, path, shown);
  edit->setText(shown);
}

std::string PathText(const QLineEdit* edit) {
  return Recall(edit, edit->text());
}

void AddPathItem(QComboBox* box, const std::string& path) {
  box->addItem(PathToQ(path));
  box->setItemData(box->count() - 1, QByteArray::fromStdString(path), kItemPathRole);
}

std::string PathItem(const QComboBox* box, int index) {
  return box->itemData(index, kItemPathRole).toByteArray().toStdString();
}

void SetPathText(QComboBox* box, const std::string& path) {
  const QString shown = PathToQ(path);
  Remember(box, path, shown);
  for (int i = 0; i < box->count(); ++i)
    if (PathItem(box, i) == path) return box->setCurrentIndex(i);
  box->setCurrentIndex(-1);
  box->setEditText(shown);
}

std::string PathText(const QComboBox* box) {
  const QString text = box->currentText().trimmed();
  const int index = box->currentIndex();
  if (index >= 0 && box->itemText(index).trimmed() == text) return PathItem(box, index);
  return Recall(box, text);
}

void SetFieldText(QLineEdit* edit, const std::string& text) {
  const QString shown = ToQString(text);
  Remember(edit, text, shown);
  edit->setText(shown);
}

std::string FieldText(const QLineEdit* edit) {
  return Recall(edit, edit->text(), FromQString);
}

std::string PathFromQ(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

std::string FromQString(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out += static_cast<char>(u);
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i)
      if (high[i] == u && u != 0xFFFD) mapped = static_cast<char>(0x80 + i);
    out += mapped;
  }
  return out;
}

void EnableChildren(QWidget* control, bool recurse, bool enabled) {
  if (!control) return;
  for (QObject* child : control->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w) continue;
    w->setEnabled(enabled);
    if (recurse) EnableChildren(w, recurse, enabled);
  }
}
