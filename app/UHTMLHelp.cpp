#include "UHTMLHelp.h"

#include <QApplication>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

const char* const kTopicWindowMark = " > ";

// The help window "OneTopic": one per run, made on first use.
class THelpWindow : public QWidget {
 public:
  THelpWindow() {
    setObjectName("OneTopic");
    setWindowTitle("ZOLT Win Help");
    resize(640, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Browser = new QTextBrowser(this);
    Browser->setObjectName("HelpBrowser");
    Browser->setOpenLinks(true);
    Browser->setOpenExternalLinks(false);
    layout->addWidget(Browser);
  }
  QTextBrowser* Browser;
};

QPointer<THelpWindow>& HelpWindow() {
  static QPointer<THelpWindow> window;
  return window;
}

// Shows the page in the help window. While a modal dialog runs, every other window is
// blocked: the help window then belongs to that dialog, so that its links, scroll bar and
// close button stay usable; otherwise it is a window of its own.
void ShowHelpPage(const std::string& page, const std::string& missingText) {
  QPointer<THelpWindow>& window = HelpWindow();
  QWidget* modal = QApplication::activeModalWidget();
  if (window && window->parentWidget() != modal) {
    const bool wasVisible = window->isVisible();
    window->setParent(modal, Qt::Window);
    if (wasVisible) window->show();
  }
  if (!window) {
    window = new THelpWindow;
    if (modal) window->setParent(modal, Qt::Window);
    // An open help window never keeps the program running once the main window is closed.
    window->setAttribute(Qt::WA_QuitOnClose, false);
  }
  if (!page.empty())
    window->Browser->setSource(QUrl::fromLocalFile(PathToQ(page)));
  else
    window->Browser->setHtml("<p>" + TextToQ(missingText).toHtmlEscaped() + "</p>");
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

std::string HelpMapFileOf(const std::string& helpFile) {
  return ExtractFilePath(helpFile) + "topics.map";
}

std::map<int, std::string> ReadHelpMap(const std::string& mapFile) {
  std::map<int, std::string> map;
  std::string text;
  if (!ReadFileBytes(mapFile, text)) return map;
  for (const std::string& raw : TextToLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    int32_t id = 0;
    const std::string page = Trim(line.substr(eq + 1));
    // A page is a plain name inside the help folder: nothing outside it is ever opened.
    if (!TryStrToInt(Trim(line.substr(0, eq)), id) || page.empty() || page.find('/') != std::string::npos ||
        page.rfind("..", 0) == 0)
      continue;
    map.emplace(id, page);  // the first line of an id wins
  }
  return map;
}

std::string HelpPageOf(const std::string& file, int command, uintptr_t data) {
  std::string helpFile = file;
  const size_t mark = file.find(kTopicWindowMark);
  if (mark != std::string::npos) helpFile = file.substr(0, mark);
  if (command == HH_DISPLAY_TOPIC) return FileExists(helpFile) ? helpFile : std::string();
  if (command != HH_HELP_CONTEXT) return std::string();
  const auto map = ReadHelpMap(HelpMapFileOf(helpFile));
  const auto found = map.find(static_cast<int>(data));
  if (found == map.end()) return std::string();
  const std::string page = ExtractFilePath(helpFile) + found->second;
  return FileExists(page) ? page : std::string();
}

std::string ProgramHelpFile(const std::string& programDir) {
  return AddBackslash(programDir) + "help/index.html";
}

THtmlHelpProc THTMLHelp::DefaultHtmlHelpProc() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  return [](const std::string& file, int command, uintptr_t data) {
    ShowHelpPage(HelpPageOf(file, command, data), "No help page for the topic " + std::to_string(data) + ".");
  };
}

THTMLHelp::THTMLHelp(std::string helpFile, THtmlHelpProc proc)
    : HtmlHelpProc(std::move(proc)), helpFile_(std::move(helpFile)) {}

bool THTMLHelp::CheckHelpFile() {
  if (FileExists(helpFile_)) return true;
  ShowWarning("Unable to find the help file!\n" + helpFile_);
  return false;
}

void THTMLHelp::ShowNoHtmlHelpMessage() {
  ShowWarning(
      "The on-line help is only available for the operating systems with the Microsoft HTML Help extension.\n"
      "HTML Help isn't included in Windows 95, Windows NT 4.0 and in all the previous versions (HTML Help is "
      "included with Microsoft Internet Explorer 4.0 and newer O.S.).");
}

bool THTMLHelp::ShowHelpContents() {
  if (!CheckHelpFile()) return false;
  if (!HtmlHelpProc) {
    ShowNoHtmlHelpMessage();
    return false;
  }
  HtmlHelpProc(helpFile_, HH_DISPLAY_TOPIC, 0);
  return true;
}

bool THTMLHelp::ShowHelpTopic(int contextId) {
  if (!CheckHelpFile()) return false;
  if (!HtmlHelpProc) {
    ShowNoHtmlHelpMessage();
    return false;
  }
  HtmlHelpProc(helpFile_ + kTopicWindowMark + "OneTopic", HH_HELP_CONTEXT, static_cast<uintptr_t>(contextId));
  return true;
}
