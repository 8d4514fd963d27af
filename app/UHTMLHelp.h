// On-line help of ZOLT: HTML pages of the "help" folder beside the program, opened by context
// id through a map file, and shown in the program's own help window "OneTopic".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Commands of the help call.
constexpr int HH_DISPLAY_TOPIC = 0;  // data: unused; the file names the page
constexpr int HH_HELP_CONTEXT = 15;  // data: the context id

// The help engine: takes a help file ("<file>" or "<file> > <window>"), a command and its
// data, as the help call of the workstation always did. The application's engine shows the
// pages in a QTextBrowser window; tests put a recording one in its place.
using THtmlHelpProc = std::function<void(const std::string& file, int command, uintptr_t data)>;

class THTMLHelp {
 public:
  // Keeps the path of the help file (the contents page; the map "topics.map" lies beside
  // it) and takes the help engine; without one every help command tells the user so.
  explicit THTMLHelp(std::string helpFile, THtmlHelpProc proc = DefaultHtmlHelpProc());
  virtual ~THTMLHelp() = default;

  // The contents page; false when nothing could be shown.
  bool ShowHelpContents();
  // One topic by its context id, in the window "OneTopic"; false when nothing could be shown.
  bool ShowHelpTopic(int contextId);
  // True when the help file exists, else the warning with its full path.
  bool CheckHelpFile();
  void ShowNoHtmlHelpMessage();

  const std::string& HelpFile() const { return helpFile_; }
  THtmlHelpProc HtmlHelpProc;

  // The engine of the application (the help window), or none without a QApplication.
  static THtmlHelpProc DefaultHtmlHelpProc();

 private:
  std::string helpFile_;
};

// The map file beside the contents page: lines "<id>=<page>", "#" or ";" lines are comments.
// Returns the page of each id (pages are names inside the help folder).
std::map<int, std::string> ReadHelpMap(const std::string& mapFile);
// The file name of the map that belongs to a help file (its folder + "topics.map").
std::string HelpMapFileOf(const std::string& helpFile);
// The page that a help call opens: for HH_DISPLAY_TOPIC the file itself, for
// HH_HELP_CONTEXT the mapped page in the help file's folder; empty when there is none.
std::string HelpPageOf(const std::string& file, int command, uintptr_t data);

// The help file of the program: its folder + "help/index.html".
std::string ProgramHelpFile(const std::string& programDir);
