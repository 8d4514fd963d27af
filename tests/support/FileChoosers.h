// What the tests of the file choosers share: a folder whose name holds accents, the names a
// folder holds (to see that nothing else was created), and a user who answers the modal file
// choosers that the code under test opens. Header only: the programs that include it link Qt.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// A folder name that is not the same text in UTF-8 and in Windows-1252.
inline const std::string kAccentedFolderName = "Donn\xC3\xA9" "es \xC3\xA9t\xC3\xA9";  // "Données été", UTF-8

// The names in a folder, sorted, as the file system spells them.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Answers the modal file choosers that come up while it lives, in turn, with the given file
// names (UTF-8, as the file system spells them): each is typed into the chooser and confirmed.
// A chooser that comes up once every name was given is cancelled (and counted).
class TFileChooserAnswers {
 public:
  explicit TFileChooserAnswers(std::vector<std::string> files) : files_(std::move(files)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(5);
  }
  size_t Answered() const { return next_; }
  size_t Cancelled() const { return cancelled_; }

 private:
  void Answer() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    if (next_ >= files_.size()) {
      ++cancelled_;
      dialog->reject();
      return;
    }
    dialog->selectFile(QString::fromStdString(files_[next_++]));
    static_cast<QDialog*>(dialog)->accept();  // the chooser's own checks run
  }

  std::vector<std::string> files_;
  size_t next_ = 0, cancelled_ = 0;
  QTimer timer_;
};
