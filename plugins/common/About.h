// The About box of the plug-ins: product name, "ZOLTWin Plug-Ins", the version caption
// (a click shows the build from the module's version note) and the maker's lines.
#pragma once

#include <QDialog>
#include <string>

class QLabel;

namespace zplug {

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  // productName: "Radiometer" or "Bouguer Langley"; versionCaption: the caption of
  // `Version` ("Version 1.2"); with showVersionText the version text of the module
  // replaces it. The module is the one the host named in the context block.
  TAboutBox(QWidget* owner, const std::string& productName, const std::string& versionCaption,
            bool showVersionText = false);

  // Reads the build text from the module's version note (empty without one).
  void ReadBuildNumber();
  // Shows "Build " and the build text.
  void VersionClick();

  std::string BuildText;
  std::string VersionText;
  QLabel* Version = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace zplug
