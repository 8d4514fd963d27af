#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zolt-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TRecordingNotifier::TRecordingNotifier() : previous_(SetNotifier(this)) {}
TRecordingNotifier::~TRecordingNotifier() { SetNotifier(previous_); }

bool TRecordingNotifier::YesNo(const std::string& text) {
  boxes.push_back({"yesno", text});
  if (answers.empty()) return false;
  TModalResult r = answers.front();
  answers.pop_front();
  return r == mrYes;
}

TModalResult TRecordingNotifier::YesNoCancel(const std::string& text) {
  boxes.push_back({"yesnocancel", text});
  if (answers.empty()) return mrCancel;
  TModalResult r = answers.front();
  answers.pop_front();
  return r;
}

std::vector<std::string> TRecordingNotifier::Texts(const std::string& kind) const {
  std::vector<std::string> out;
  for (const Box& b : boxes)
    if (b.kind == kind) out.push_back(b.text);
  return out;
}

TFakeClock::TFakeClock() : previous_(SetClock(this)) {}
TFakeClock::~TFakeClock() { SetClock(previous_); }
