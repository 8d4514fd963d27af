/*
 * Turns exceptions from event handlers into warnings, SIGTERM into an event of the Qt loop, and a
 * start without a display into a plain message. The signal travels through a pipe to a socket
 * notifier. Start-up messages collect in a list that the message handler fills and
 * MakeQtApplicationOrExit prints. The application object must exist before OnTerminationRequest,
 * which hangs its notifier on qApp.
 */
#include "QtApplication.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "UUtils.h"

TQtApplication::TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQtApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowWarning(e.what());
  } catch (...) {
    ShowWarning("Unexpected error");
  }
  return false;
}

namespace {

int terminationPipe[2] = {-1, -1};

// Runs in signal context, so it only calls write, which is async-signal-safe, and restores errno
// for the code it interrupted.
void WakeOnTermination(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void OnTerminationRequest(std::function<void()> handler) {
  // Non-blocking, so the drain loop below ends once the pipe is empty and a full pipe cannot stall
  // the signal handler.
  if (terminationPipe[0] < 0 && ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler] {
    char bytes[16];
    while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);
    // Must come before handler(), which may run long.
    std::signal(SIGTERM, SIG_DFL);
    handler();
  });
  struct sigaction action {};
  action.sa_handler = WakeOnTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

namespace {

std::vector<std::string>& HeldMessages() {
  static std::vector<std::string> held;
  return held;
}

std::string& NoDisplayText() {
  static std::string text;
  return text;
}

bool NamesNoDisplay(const std::string& line) {
  return line.find("could not connect to display") != std::string::npos;
}

void ExitWhenNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string line = qFormatLogMessage(type, context, message).toStdString();
  if (type != QtFatalMsg) {
    HeldMessages().push_back(line);
    return;
  }
  // The display line arrived earlier as a non-fatal message, so the held list is searched, not the
  // fatal line.
  bool noDisplay = false;
  for (const auto& held : HeldMessages()) noDisplay |= NamesNoDisplay(held);
  for (const auto& held : HeldMessages())
    if (!noDisplay || NamesNoDisplay(held)) std::fprintf(stderr, "%s\n", held.c_str());
  if (!noDisplay) std::fprintf(stderr, "%s\n", line.c_str());
  std::fprintf(stderr, "%s\n", NoDisplayText().c_str());
  std::fflush(stderr);
  // Skips static destructors and exit handlers while the application is half built.
  std::_Exit(1);
}

}  // namespace

std::unique_ptr<TQtApplication> MakeQtApplicationOrExit(int& argc, char** argv,
                                                        const std::string& noDisplayText) {
  // Set before construction, which may never return.
  NoDisplayText() = noDisplayText;
  const QtMessageHandler previous = qInstallMessageHandler(ExitWhenNoDisplay);
  auto app = std::make_unique<TQtApplication>(argc, argv);
  qInstallMessageHandler(previous);
  for (const auto& held : HeldMessages()) std::fprintf(stderr, "%s\n", held.c_str());
  std::fflush(stderr);
  HeldMessages().clear();
  return app;
}
