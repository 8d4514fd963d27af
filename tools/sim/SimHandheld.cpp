/*
 * Plays a handheld that serves record images over a simulated line. The constructor registers
 * Answer as the handler for framed requests; Answer checks the frame, logs the request, builds the
 * reply and then bends it according to the configured faults. One mutex guards the images, faults
 * and request log, and it is released before anything is sent.
 */
#include "SimHandheld.h"

#include <cctype>
#include <cstdlib>

#include "K7Builder.h"

namespace sim {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TSimHandheld::TSimHandheld(TSimInstrument& line) : line_(line) {
  // The handler captures this, so the object must stay alive for as long as the line can call it.
  line_.AddRule(TCommandRule{"\x02", 0, "", [this](const std::string& c) { return Answer(c); }, {}, "\x03", 2});
}

void TSimHandheld::SetRecords(std::vector<std::string> images) {
  std::lock_guard<std::mutex> lock(mutex_);
  images_ = std::move(images);
}

void TSimHandheld::SetFaults(const THandheldFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

std::vector<std::string> TSimHandheld::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string TSimHandheld::Frame(const std::string& text, bool lowerCase) {
  const std::string frame = "\x02" + text + "\x03";
  const std::string sum = k7::Checksum(frame);
  return frame + (lowerCase ? Lower(sum) : sum);
}

std::string TSimHandheld::Answer(const std::string& command) {
  // STX, text, ETX, two checksum digits; a request with a wrong checksum gets no reply.
  if (command.size() < 4) return {};
  const std::string frame = command.substr(0, command.size() - 2);
  // The comparison is exact, and Checksum gives upper-case digits, so a request with lower-case
  // ones is refused.
  if (k7::Checksum(frame) != command.substr(command.size() - 2)) return {};
  const std::string text = frame.substr(1, frame.size() - 2);

  THandheldFaults faults;
  std::string reply;
  int requestNumber = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the faults apply, so unanswered requests count too: with quietAfter 2, the
    // third request is the first to be dropped.
    requests_.push_back(text);
    requestNumber = static_cast<int>(requests_.size());
    faults = faults_;
    if (faults.silent) return {};
    if (faults.quietAfter >= 0 && static_cast<int>(requests_.size()) > faults.quietAfter) return {};
    if (text == "RC") {
      reply = faults.countReply.empty() ? std::to_string(images_.size()) : faults.countReply;
    } else if (text.size() == 10 && text.compare(0, 2, "GR") == 0) {
      // Both numbers are four hex digits: "GR00010002" asks for record 1, block 2, which starts at
      // byte 512.
      const size_t record = std::strtoul(text.substr(2, 4).c_str(), nullptr, 16);
      const size_t block = std::strtoul(text.substr(6, 4).c_str(), nullptr, 16);
      // What the image doesn't cover stays 0xFF: block 1 of a 300-byte image holds 44 image bytes
      // and 212 of filler.
      std::string bytes(256, '\xFF');
      if (record < images_.size() && block * 256 < images_[record].size())
        bytes.replace(0, std::min<size_t>(256, images_[record].size() - block * 256),
                      images_[record].substr(block * 256, 256));
      reply = k7::ToHex(bytes);
      if (faults.lowerCase) reply = Lower(reply);
      // Cuts one byte's digits before framing, so the checksum still matches the shortened text.
      if (faults.shortData) reply.resize(reply.size() - 2);
    } else {
      return {};
    }
  }
  std::string out = Frame(reply, faults.lowerCase);
  // Changed after framing, and to a digit that is sure to differ.
  if (faults.badChecksum) out.back() = out.back() == '0' ? '1' : '0';
  if (faults.noise) out = "#~" + out;
  TReplyShape shape;
  // lateAt counts from 0 and requestNumber from 1, so 0 delays the first request; a negative value
  // delays every one.
  if (faults.lateAt < 0 || faults.lateAt + 1 == requestNumber) shape.delayMs = faults.lateMs;
  if (faults.shortBlocks) {
    shape.pieces = 5;
    shape.pieceGapMs = 5;
  }
  if (faults.duplicate) {
    TReplyShape copy = shape;
    copy.delayMs += 20;
    line_.Send(out, copy);
  }
  // A plain reply is returned to the caller; a shaped one goes out through Send, and the empty
  // result keeps it from being given twice.
  if (shape.delayMs == 0 && shape.pieces == 1) return out;
  line_.Send(out, shape);
  return {};
}

}  // namespace sim
