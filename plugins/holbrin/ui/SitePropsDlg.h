// The site dialog of the Langley window: name and position of the measurement site,
// stored in the site file of the calibration folder on OK.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;
namespace zplug {
class TSite;
}

class TSitePropsFrm : public QDialog {
  Q_OBJECT
 public:
  // `infosFileName`: the site file, none when the K7 file was never saved.
  TSitePropsFrm(QWidget* owner, zplug::TSite& site, std::optional<std::string> infosFileName);

  // Converts the numbers with the decimal separator in force; stores them with the name
  // in the site, writes the site file, and closes with OK. A field that is no number
  // keeps the dialog open with a warning naming it, and nothing is stored.
  void OKBtnClick();

  QLineEdit* SiteNameEdit;
  QLineEdit* LatEdit;
  QLineEdit* LonEdit;
  QLineEdit* AltEdit;

 private:
  zplug::TSite& Site;
  std::optional<std::string> InfosFileName;
};

// The number of a text with the decimal separator in force; a warning made of `what` +
// " isn't a correct real number!" and false when it is none.
bool CheckRealText(const std::string& what, const std::string& text, double& value);
