// The on-line help (the calls made to the help engine, the warnings, the map of context ids
// to our pages, the help window above a modal dialog) and the coordinate tool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTimer>
#include <set>

#include "AtomicFile.h"
#include "TestSupport.h"
#include "ToolsDlg.h"
#include "UHTMLHelp.h"
#include "UK7File.h"
#include "UNumbers.h"

namespace {

const std::string kHelpDir = std::string(ZOLT_SOURCE_DIR) + "/data/help/";

struct HelpCall {
  std::string file;
  int command;
  uintptr_t data;
};

}  // namespace

TEST(HTMLHelp, CallsTheEngineWithTheCommandsOfTheHelpFile) {
  TRecordingNotifier notifier;
  std::vector<HelpCall> calls;
  auto record = [&calls](const std::string& f, int c, uintptr_t d) { calls.push_back({f, c, d}); };
  TTempDir dir;
  const std::string file = dir / "index.html";

  // No help file: the warning with its full path, each time, and no call.
  THTMLHelp missing(file, record);
  EXPECT_FALSE(missing.ShowHelpTopic(103));
  EXPECT_FALSE(missing.ShowHelpContents());
  EXPECT_EQ(notifier.Texts("warning"), (std::vector<std::string>{"Unable to find the help file!\n" + file,
                                                                 "Unable to find the help file!\n" + file}));
  EXPECT_TRUE(calls.empty());

  WriteFile(file, "<html></html>");
  THTMLHelp help(file, record);
  EXPECT_TRUE(help.ShowHelpContents());
  EXPECT_TRUE(help.ShowHelpTopic(110));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].file, file);
  EXPECT_EQ(calls[0].command, HH_DISPLAY_TOPIC);
  EXPECT_EQ(calls[0].data, 0u);
  EXPECT_EQ(calls[1].file, file + " > OneTopic");
  EXPECT_EQ(calls[1].command, HH_HELP_CONTEXT);
  EXPECT_EQ(calls[1].data, 110u);

  // A help file but no engine: the engine message, nothing shown.
  notifier.boxes.clear();
  THTMLHelp noEngine(file, nullptr);
  EXPECT_FALSE(noEngine.ShowHelpTopic(102));
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_EQ(notifier.Texts("warning")[0].rfind("The on-line help is only available", 0), 0u);
}

TEST(HTMLHelp, MapOfContextIdsToPages) {
  TTempDir dir;
  WriteFile(dir / "index.html", "x");
  WriteFile(dir / "a.html", "x");
  WriteFile(dir / "topics.map",
            "# comment\r\n; comment\r\n 102 = a.html "
            "\r\n102=index.html\r\n103=../outside.html\r\n104=sub/b.html\r\n"
            "105=missing.html\r\nnonsense\r\nabc=a.html\r\n");
  const auto map = ReadHelpMap(HelpMapFileOf(dir / "index.html"));
  EXPECT_EQ(map, (std::map<int, std::string>{{102, "a.html"}, {105, "missing.html"}}));
  const std::string help = dir / "index.html > OneTopic";
  EXPECT_EQ(HelpPageOf(help, HH_HELP_CONTEXT, 102), dir / "a.html");
  EXPECT_EQ(HelpPageOf(help, HH_HELP_CONTEXT, 103), "");  // never outside the help folder
  EXPECT_EQ(HelpPageOf(help, HH_HELP_CONTEXT, 105), "");  // mapped, but no page
  EXPECT_EQ(HelpPageOf(help, HH_HELP_CONTEXT, 999), "");
  EXPECT_EQ(HelpPageOf(dir / "index.html", HH_DISPLAY_TOPIC, 0), dir / "index.html");
}

// Every dialog's help button names one of these topics: each has a page of ours that says
// something, and the contents page links to every page of the folder.
TEST(HTMLHelp, EveryTopicIdHasAPage) {
  const std::string contents = kHelpDir + "index.html";
  ASSERT_TRUE(FileExists(contents));
  const std::string index = ReadFile(contents);
  std::set<std::string> pages;
  for (int id : {102, 103, 104, 105, 107, 109, 110, 111, 112}) {
    SCOPED_TRACE(id);
    const std::string page =
        HelpPageOf(contents + " > OneTopic", HH_HELP_CONTEXT, static_cast<uintptr_t>(id));
    ASSERT_FALSE(page.empty());
    const std::string text = ReadFile(page);
    EXPECT_NE(text.find("<h1>"), std::string::npos);
    EXPECT_GT(text.size(), 600u);
    EXPECT_NE(index.find("href=\"" + ExtractFileName(page) + "\""), std::string::npos);
    pages.insert(page);
  }
  EXPECT_EQ(pages.size(), 9u);  // one page per topic
  // The build copies the pages beside the program.
  EXPECT_TRUE(FileExists(std::string(ZOLT_BIN_DIR) + "/help/index.html"));
  EXPECT_TRUE(FileExists(std::string(ZOLT_BIN_DIR) + "/help/topics.map"));
}

// While a modal dialog runs, the help window belongs to it, so that it is not blocked.
// The command line converts with the default options, never with those of the options pages:
// the conversion's page says so, and names the default separators.
TEST(HTMLHelp, ConversionPageSaysTheCommandLineUsesTheDefaultFormat) {
  const std::string page = HelpPageOf(kHelpDir + "index.html > OneTopic", HH_HELP_CONTEXT, 105);
  const std::string text = ReadFile(page);
  EXPECT_NE(text.find("zolt -ASCII"), std::string::npos);
  EXPECT_NE(text.find("always have the default format, whatever the options pages say"), std::string::npos) << text;
  EXPECT_EQ(text.find("The same conversion"), std::string::npos);
  const TListScn defaults;
  ASSERT_TRUE(defaults.Year4Digits);
  ASSERT_FALSE(defaults.QuotedDateTime);
  for (const auto& [sep, where] : {std::pair{defaults.SepList, "between the fields"}, {defaults.SepDec, "in numbers"},
                                   {defaults.SepDate, "in dates"}, {defaults.SepTime, "in times"}})
    EXPECT_NE(text.find("\"" + sep + "\" " + where), std::string::npos) << where;
}

TEST(HTMLHelp, HelpWindowOverAModalDialogBelongsToIt) {
  ASSERT_NE(QApplication::instance(), nullptr);
  const std::string contents = kHelpDir + "index.html";
  THTMLHelp help(contents);
  ASSERT_TRUE(help.HtmlHelpProc);
  QWidget* windowDuringDialog = nullptr;
  QWidget* parentDuringDialog = nullptr;
  QString shown;
  QDialog dialog;
  QTimer::singleShot(0, &dialog, [&] {
    help.ShowHelpTopic(110);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "OneTopic" && w->isVisible()) windowDuringDialog = w;
    if (windowDuringDialog) {
      parentDuringDialog = windowDuringDialog->parentWidget();
      shown = windowDuringDialog->findChild<QTextBrowser*>()->toPlainText();
    }
    dialog.accept();
  });
  dialog.exec();
  ASSERT_NE(windowDuringDialog, nullptr);
  EXPECT_EQ(parentDuringDialog, &dialog);
  EXPECT_TRUE(shown.contains("Transmission historic"));
  // Without a modal dialog it is a window of its own again.
  help.ShowHelpContents();
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "OneTopic") window = w;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->parentWidget(), nullptr);
  EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
  window->close();
}

// --- Conversion tool --------------------------------------------------------------------

namespace {

struct Rows {
  QString h, m, s;
  bool east;
  QString dec, dd, mm, min;
};

Rows Read(const TToolsFrm& t) {
  return {t.HHEdit->text(),     t.MMEdit->text(),  t.SSEdit->text(),  t.EastBtn->isChecked(),
          t.DegDecEdit->text(), t.DDMEdit->text(), t.MMMEdit->text(), t.MinEdit->text()};
}

void ExpectRows(const TToolsFrm& t, const Rows& e) {
  const Rows r = Read(t);
  EXPECT_EQ(r.h, e.h);
  EXPECT_EQ(r.m, e.m);
  EXPECT_EQ(r.s, e.s);
  EXPECT_EQ(r.east, e.east);
  EXPECT_EQ(r.dec, e.dec);
  EXPECT_EQ(r.dd, e.dd);
  EXPECT_EQ(r.mm, e.mm);
  EXPECT_EQ(r.min, e.min);
}

void SetHourly(TToolsFrm& t, const char* h, const char* m, const char* s) {
  // Each edit fires its own change, as typing does; the last one decides.
  t.HHEdit->setText(h);
  t.MMEdit->setText(m);
  t.SSEdit->setText(s);
}

}  // namespace

TEST(ConversionTool, OpensAtZero) {
  TToolsFrm t;
  EXPECT_EQ(t.windowTitle(), "Conversion tools");
  ExpectRows(t, {"0", "0", "0", true, "0.00", "0", "0", "0"});
  EXPECT_FALSE(t.Error);
  EXPECT_TRUE(t.ErrorLbl->isHidden());
}

TEST(ConversionTool, EachRowConvertsIntoTheOthers) {
  struct Case {
    const char* what;
    std::function<void(TToolsFrm&)> input;
    Rows expected;
  };
  const Case cases[] = {
      {"45.51 degrees",
       [](TToolsFrm& t) { t.DegDecEdit->setText("45.51"); },
       {"3", "2", "2", true, "45.51", "45", "30", "2730"}},
      {"-0.5 degrees",
       [](TToolsFrm& t) { t.DegDecEdit->setText("-0.5"); },
       {"0", "2", "0", false, "-0.5", "0", "30", "-30"}},
      {"12 h East",
       [](TToolsFrm& t) { SetHourly(t, "12", "0", "0"); },
       {"12", "0", "0", true, "180.00", "180", "0", "10800"}},
      {"61 minutes: truncation after arithmetic",
       [](TToolsFrm& t) { t.MinEdit->setText("61"); },
       {"0", "4", "4", true, "1.02", "1", "1", "61"}},
      {"-2 degrees 30 minutes",
       [](TToolsFrm& t) {
         t.DDMEdit->setText("-2");
         t.MMMEdit->setText("30");
       },
       {"0", "10", "0", false, "-2.50", "-2", "30", "-150"}},
      {"7 minutes of arc per 28 seconds of time",
       [](TToolsFrm& t) { t.MinEdit->setText("7"); },
       {"0", "0", "28", true, "0.12", "0", "7", "7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TToolsFrm t;
    c.input(t);
    EXPECT_FALSE(t.Error);
    ExpectRows(t, c.expected);
  }
}

TEST(ConversionTool, BadInputShowsErrorAndEmptiesTheOtherRows) {
  {
    TToolsFrm t;
    SetHourly(t, "12", "0", "1");  // over 180 degrees
    EXPECT_TRUE(t.Error);
    EXPECT_TRUE(t.ErrorLbl->isVisibleTo(&t));
    ExpectRows(t, {"12", "0", "1", true, "", "", "", ""});
    SetHourly(t, "13", "0", "0");  // 13 hours, even with 0 minutes
    EXPECT_TRUE(t.Error);
  }
  {
    TToolsFrm t;
    t.DegDecEdit->setText("10");
    t.DegDecEdit->setText("-");  // a minus alone: error, the stored angle unchanged
    EXPECT_TRUE(t.Error);
    EXPECT_DOUBLE_EQ(t.Value, 10.0);
    ExpectRows(t, {"", "", "", true, "-", "", "", ""});
    t.DegDecEdit->setText("200");  // stored, but out of range
    EXPECT_TRUE(t.Error);
    EXPECT_DOUBLE_EQ(t.Value, 200.0);
    t.DegDecEdit->setText("20");
    EXPECT_FALSE(t.Error);
    EXPECT_TRUE(t.ErrorLbl->isHidden());
    ExpectRows(t, {"1", "20", "0", true, "20", "20", "0", "1200"});
  }
  {
    TToolsFrm t;
    t.DDMEdit->setText("1");
    EXPECT_FALSE(t.Error);
    t.MMMEdit->setText("60");
    EXPECT_TRUE(t.Error);
    t.MinEdit->setText("x");
    EXPECT_TRUE(t.Error);
  }
}

TEST(ConversionTool, WestTurnsTheTimeNegativeAndTheDecimalRowFollowsTheSeparator) {
  const char saved = DecimalSeparator;
  DecimalSeparator = ',';
  {
    TToolsFrm t;
    SetHourly(t, "1", "30", "0");
    EXPECT_EQ(t.DegDecEdit->text(), "22,50");
    t.WestBtn->click();
    EXPECT_DOUBLE_EQ(t.Value, -22.5);
    EXPECT_EQ(t.DegDecEdit->text(), "-22,50");
    EXPECT_EQ(t.MinEdit->text(), "-1350");
    t.DegDecEdit->setText("10,25");
    EXPECT_FALSE(t.Error);
    EXPECT_EQ(t.MinEdit->text(), "615");
    EXPECT_TRUE(t.EastBtn->isChecked());
  }
  DecimalSeparator = saved;
}

TEST(ConversionTool, TruncationTolerance) {
  EXPECT_EQ(TruncTolerant(0.99999999), 1);  // arithmetic noise under a whole number
  EXPECT_EQ(TruncTolerant(0.9999), 0);      // a real fraction stays cut
  EXPECT_EQ(TruncTolerant(-0.99999999), -1);
  EXPECT_EQ(TruncTolerant(-0.5), 0);
  EXPECT_EQ(TruncTolerant(2730.6), 2730);
}
