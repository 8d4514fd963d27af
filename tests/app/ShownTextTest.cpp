// Text that is only shown (message boxes, notices, memo lines, captions, labels) and holds a
// file name in the system's UTF-8 beside the workstation's own Windows-1252 text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "QtPlatform.h"

namespace {

TEST(ShownText, Utf8SequencesShowAsUtf8AndOtherBytesAsWindows1252) {
  struct Case {
    std::string bytes;
    QString shown;
  } cases[] = {
      {"/home/u/Donn\xC3\xA9"
       "es/12172327.K7",
       QString::fromUtf8("/home/u/Données/12172327.K7")},
      {"/d/\xC3\xA9t\xC3\xA9.k7\nUnable to load the file.",
       QString::fromUtf8("/d/été.k7\nUnable to load the file.")},
      // The degree sign of the workstation beside a UTF-8 name: both right.
      {"25 \xB0"
       "C in Donn\xC3\xA9"
       "es",
       QString::fromUtf8("25 °C in Données")},
      // A name written on a Windows workstation.
      {"Donn\xE9"
       "es \x80",
       QString::fromUtf8("Données €")},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", QString::fromUtf8("日本 😀")},
      // Broken sequences: an overlong form, a surrogate, a cut sequence, each byte alone.
      {"\xC0\xAF", QString::fromUtf8("À¯")},
      {"\xED\xA0\x80", QString::fromUtf8("í\xC2\xA0€")},
      {"ab\xC3", QString::fromUtf8("abÃ")},
      // A name keeps every character: U+FEFF inside it, and at its start too.
      {"a\xEF\xBB\xBF"
       "b.k7x",
       "a" + QString(QChar(0xFEFF)) + "b.k7x"},
      {"\xEF\xBB\xBF"
       "a.k7x",
       QString(QChar(0xFEFF)) + "a.k7x"},
      {"", QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToQ(c.bytes), c.shown) << c.bytes;
    EXPECT_EQ(PathToQ(c.bytes), c.shown) << c.bytes;
  }
}

// A file whose name holds U+FEFF is that file, not the one named without it.
TEST(ShownText, ANameWithAByteOrderMarkInsideOpensItsOwnFile) {
  const QString folder =
      QDir::tempPath() + "/zolt-shown-" + QString::number(QCoreApplication::applicationPid());
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string dir = PathFromQ(folder) + "/";
  for (const char* name : {"a\xEF\xBB\xBF"
                           "b.k7x",
                           "ab.k7x"}) {
    QFile f(PathToQ(dir + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(name);
  }
  QFile marked(PathToQ(dir + "a\xEF\xBB\xBF"
                             "b.k7x"));
  ASSERT_TRUE(marked.open(QIODevice::ReadOnly));
  EXPECT_EQ(marked.readAll().toStdString(),
            "a\xEF\xBB\xBF"
            "b.k7x");
  EXPECT_EQ(PathFromQ(PathToQ(dir + "a\xEF\xBB\xBF"
                                    "b.k7x")),
            dir +
                "a\xEF\xBB\xBF"
                "b.k7x");
  QDir(folder).removeRecursively();
}

// A field of the workstation's text gives back the bytes it was given while it shows them as
// it was set, also after an edit undone; a text the user changed is converted as typed.
TEST(ShownText, AFieldTheUserDidNotChangeGivesBackItsBytes) {
  for (const std::string bytes : {std::string("AT&F\x81\xB0Z"), std::string("\x8D\x8F\x90\x9D"),
                                  std::string("Donn\xC3\xA9"
                                              "es"),
                                  std::string("plain"), std::string()}) {
    SCOPED_TRACE(bytes);
    QLineEdit edit;
    SetFieldText(&edit, bytes);
    EXPECT_EQ(edit.text(), ToQString(bytes));
    EXPECT_EQ(FieldText(&edit), bytes);
    edit.setText(edit.text() + "1");
    EXPECT_EQ(FieldText(&edit), FromQString(ToQString(bytes) + "1"));
    edit.setText(ToQString(bytes));
    EXPECT_EQ(FieldText(&edit), bytes);
  }
  // Without a text set through it, the field converts what it shows.
  QLineEdit typed;
  typed.setText(QString::fromUtf8("AT&F°"));
  EXPECT_EQ(FieldText(&typed), "AT&F\xB0");
}

// The texts of the message boxes shown while it lives.
class TShownBoxes : public QObject {
 public:
  TShownBoxes() { QApplication::instance()->installEventFilter(this); }
  ~TShownBoxes() override { QApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* box = qobject_cast<QMessageBox*>(watched)) texts << box->text();
    return false;
  }
  QStringList texts;
};

// A notice (not modal) and a warning (modal) of the Qt notifier.
TEST(ShownText, MessageBoxesShowNamesAndTheDegreeSign) {
  ASSERT_NE(QApplication::instance(), nullptr);
  TQtNotifier notifier;
  const std::string text = "Saved in /tmp/Donn\xC3\xA9" "es/12172327.K7 (25 \xB0" "C)";
  const QString expected = QString::fromUtf8("Saved in /tmp/Données/12172327.K7 (25 °C)");
  notifier.Notice(text);
  QMessageBox* notice = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) notice = box;
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), expected);
  notice->close();

  // The warning is modal: its text is taken as it shows, and it is answered from a timer.
  TShownBoxes shown;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
  });
  answer.start(5);
  notifier.Warning(text);
  ASSERT_FALSE(shown.texts.isEmpty());
  const QString warned = shown.texts.last();
  EXPECT_EQ(warned, expected);
}

}  // namespace
