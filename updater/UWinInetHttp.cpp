/*
 * Downloads one file over HTTP or HTTPS with libcurl, handing the body on in blocks to a stream
 * and a progress handler while an idle handler runs during the waits. Get opens the session on
 * first use, rebuilds the address, then drives the transfer until it ends, fails or is aborted.
 * Callbacks run inside libcurl and only record what went wrong; Get turns the record into an
 * exception once the transfer has unwound. State_ links the parts: 1 is idle, 2 a request under
 * way, 3 a body arriving, 4 the closing call, and a fall from 3 tells the callbacks of an abort.
 */
#include "UWinInetHttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init works on the whole process, so call_once runs it a single time and makes other
// threads wait until it is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bytes that may not stand in a URL as they are, escaped as %XX; what is already escaped stays.
std::string EscapeUnsafe(const std::string& url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : url) {
    // A zero byte is caught by the first test and so never reaches strchr, which would match its
    // own terminator. '%' is not in the set, which keeps "%41" as it is, while a blank (0x20)
    // becomes "%20".
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A failure noted during a transfer and thrown later by Get, as an exception must not cross
// libcurl's C frames. The text is shown only with a non-zero code, hence the -1 wherever a text of
// our own goes along.
struct TPendingError {
  std::string message;
  int code = 0;
  std::string text;
};

}  // namespace

struct TWinInetHttp::Impl {
  TWinInetHttp& owner;
  CURL* curl = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  bool namedProxy = false;
  std::string proxyUrl;

  // One request.
  bool inPerform = false;
  // Set by Abort during a transfer; read by the loop in Perform and by XferInfo, whichever comes
  // first.
  bool aborted = false;
  bool statusChecked = false;
  bool needAuth = false;
  std::optional<TPendingError> pending;
  int buffered = 0;  // bytes waiting in Buffer for a full block
  Clock::time_point start, deadline;

  explicit Impl(TWinInetHttp& o) : owner(o) {}
  // The header list goes last because libcurl keeps only a pointer to it while the easy handle
  // lives.
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
    if (curl) curl_easy_cleanup(curl);
    if (headers) curl_slist_free_all(headers);
  }

  // The time allowed is the base plus the size at the lowest accepted speed, counted from the
  // start of the attempt. Dividing before multiplying keeps size * 1000 from overflowing: 2500
  // bytes at 1000 a second give 2 * 1000 + 500 * 1000 / 1000 = 2500 ms.
  void SetDeadline(int64_t size) {
    const int64_t minSpeed = std::max<long>(owner.MinSpeed, 1);
    deadline = start + std::chrono::seconds(std::max<long>(owner.DeadlineBase, 0)) +
               std::chrono::milliseconds(size / minSpeed * 1000 + size % minSpeed * 1000 / minSpeed);
  }

  // One request through the multi interface: the caller's idle handler runs while it waits.
  CURLcode Perform() {
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    auto lastIdle = Clock::now();
    const auto idleEvery = std::chrono::milliseconds(std::max(owner.IdleIntervalMs, 1));
    while (true) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // Nothing is running any more, so the result waits in the message queue. A failure noted by
      // a callback stays in pending, which Get looks at before this result.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
          if (m->msg == CURLMSG_DONE && m->easy_handle == curl) result = m->data.result;
        break;
      }
      if (pending || aborted) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (Clock::now() >= deadline) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline - start).count();
        pending = TPendingError{"A transfert error occured ", -1,
                                "(its deadline of " + std::to_string(seconds) + " s has passed)"};
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      // The poll returns early when the socket has data, so the elapsed time is checked separately
      // before the idle handler runs. lastIdle is taken after the handler, so a slow one is not
      // called again at once.
      curl_multi_poll(multi, nullptr, 0, std::max(owner.IdleIntervalMs, 1), nullptr);
      if (owner.onIdle_ && Clock::now() - lastIdle >= idleEvery) {
        owner.onIdle_();
        lastIdle = Clock::now();
      }
    }
    // Taking the handle out also stops an unfinished transfer, and lets Get add the same handle
    // again for a retry with a proxy password.
    curl_multi_remove_handle(multi, curl);
    return result;
  }

  std::string CurlText(CURLcode rc) const {
    return errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
  }

  // The status line and length of the answer, once its headers are in; false stops the
  // transfer (an error or a proxy that wants a password).
  bool CheckStatus() {
    // Set before any test, so Get can tell that the answer was judged even when the judgement was
    // a refusal.
    statusChecked = true;
    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
      pending = TPendingError{"Can't get status ", 0, {}};
      return false;
    }
    // No pending error here: Get first asks the proxy handler for a password and raises the 407
    // only without one.
    if (status == 407) {
      needAuth = true;
      return false;
    }
    // Redirections were followed by the library; any other answer than 2xx has no file.
    if (status >= 300 && status <= 399) {
      pending = TPendingError{"HTTP Error : " + std::to_string(status), -1, RedirectFailure(CURLE_OK)};
      return false;
    }
    if (status < 200 || status > 299) {
      pending = TPendingError{"HTTP Error : " + std::to_string(status), 0, {}};
      return false;
    }
    curl_off_t length = -1;
    // An answer without a length is refused, since the block sizes, the deadline and the final
    // completeness check all rest on Size_.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
      pending = TPendingError{"Can't get file size ", 0, {}};
      return false;
    }
    if (owner.MaxSize >= 0 && length > owner.MaxSize) {
      pending = TPendingError{"A transfert error occured ", -1, TooLarge()};
      return false;
    }
    // With the length known, the deadline moves out from the base alone to base plus transfer
    // time, still counted from the same start.
    SetDeadline(length);
    owner.Size_ = length;
    owner.Received_ = 0;
    owner.State_ = 3;
    return true;
  }

  bool Deliver(const char* data, int count) {
    if (owner.Stream && count > 0) {
      owner.Stream->write(data, count);
      if (!*owner.Stream) {
        pending = TPendingError{"A transfert error occured ", -1, "(the received data could not be stored)"};
        return false;
      }
    }
    // Counted before the handler is called, so Received_ already includes the block it is given.
    owner.Received_ += count;
    if (owner.onProgress_) owner.onProgress_(owner.progressData_, owner, data, count);
    if (owner.State_ != 3) {  // aborted from the callback
      pending = TPendingError{"A transfert error occured ", 0, {}};
      return false;
    }
    return true;
  }

  // Bytes of the body are handed on in blocks of ReadSize, the last one holding the rest.
  size_t OnData(const char* data, size_t total) {
    // The first body bytes trigger the status check. Returning a number other than total is how a
    // write callback makes libcurl stop the transfer.
    if (!statusChecked && !CheckStatus()) return 0;
    if (owner.State_ != 3) {
      pending = TPendingError{"A transfert error occured ", 0, {}};
      return 0;
    }
    size_t left = total;
    char* buffer = owner.Buffer.get();
    const int readSize = std::clamp(owner.ReadSize, 1, BufferSize);
    while (left > 0) {
      // Received_ leaves out the bytes still waiting in Buffer, so this is the size of the whole
      // current block. With ReadSize 4096 and a file of 10000 bytes the blocks are 4096, 4096 and
      // 1808.
      const int64_t want = std::min<int64_t>(readSize, owner.Size_ - owner.Received_);
      if (want <= 0) {
        // More than announced: the transfer ends here, nothing of it is taken.
        pending = TPendingError{"A transfert error occured ", -1, "(more data than announced)"};
        return 0;
      }
      const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(left), want - buffered));
      // A whole block that lies in libcurl's own memory is passed on without a copy; smaller
      // pieces are collected in Buffer until the block is full.
      if (buffered == 0 && static_cast<int64_t>(take) == want) {
        if (!Deliver(data, static_cast<int>(take))) return 0;
      } else {
        std::memcpy(buffer + buffered, data, take);
        buffered += static_cast<int>(take);
        if (buffered == want) {
          buffered = 0;
          if (!Deliver(buffer, static_cast<int>(want))) return 0;
        }
      }
      data += take;
      left -= take;
    }
    return total;
  }

  static size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Impl*>(user)->OnData(data, size * count);
  }
  // A non-zero return makes libcurl end the transfer as aborted by callback.
  static int XferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Impl*>(user)->aborted ? 1 : 0;
  }
  // A redirection the library did not follow: where it led and why it stopped there.
  std::string RedirectFailure(CURLcode rc) const {
    // Where the library was sent: the place it did not go to, or the one it stopped at.
    char* location = nullptr;
    // The address belongs to the curl handle: it is copied into the text below and must not be
    // freed.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (!location && rc != CURLE_OK) curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &location);
    const std::string why = rc != CURLE_OK ? CurlText(rc) : std::string("it gives no place to go");
    return " (the redirection" + (location ? " to " + std::string(location) : std::string()) +
           " was not followed: " + why + ")";
  }

  std::string TooLarge() const {
    return "(the file is larger than " + std::to_string(owner.MaxSize) + " bytes)";
  }
};

// Impl only stores the reference, so it can be given *this before the other members are built.
TWinInetHttp::TWinInetHttp() : impl_(std::make_unique<Impl>(*this)), Buffer(new char[BufferSize]) {}

TWinInetHttp::~TWinInetHttp() { Abort(); }

void TWinInetHttp::SetProgressHandler(THttpProgressEvent handler, void* userData) {
  onProgress_ = std::move(handler);
  progressData_ = userData;
}

// Releases nothing, so handlers can call it in the middle of a transfer: it sets the flag and
// lowers the state, and Perform or OnData then stops by itself. The session stays open for the
// next Get.
void TWinInetHttp::Abort() {
  if (impl_->inPerform) impl_->aborted = true;
  if (State_ > 1) State_ = 1;
}

// A name without a dot, such as "server1", is taken as a local host and reached directly. An IPv6
// address may have no dot either, so its bracket is tested first.
bool TWinInetHttp::BypassesProxy(const std::string& host) {
  if (host.empty() || host.front() == '[') return false;  // an IPv6 address
  return host.find('.') == std::string::npos;
}

// Does not return. The state ends at 1 or lower, so a new Get is accepted after the exception is
// caught.
void TWinInetHttp::RaiseInternetError(const std::string& message, int code, const std::string& systemText) {
  Abort();
  State_ = State_ < 1 ? State_ : 1;
  throw EInternetError(code != 0 && !systemText.empty() ? message + systemText : message, code);
}

// Sets what holds for the whole session. The handles are stored only when both exist, so after a
// failure the next Get tries again. The proxy's address is fixed here, and later changes to
// ProxyServer or ProxyPort have no effect on an open session.
void TWinInetHttp::OpenSession() {
  GlobalInit();
  CURL* curl = curl_easy_init();
  CURLM* multi = curl ? curl_multi_init() : nullptr;
  if (!multi) {
    if (curl) curl_easy_cleanup(curl);
    throw EInternetError("Can't open session", 0);
  }
  Impl& s = *impl_;
  s.curl = curl;
  s.multi = multi;
  s.namedProxy = !ProxyServer.empty() && !ProxyPort.empty();
  if (s.namedProxy) {
    s.proxyUrl = "http://" + ProxyServer + ":" + ProxyPort;
    curl_easy_setopt(curl, CURLOPT_USERAGENT, " Mozilla/4.0");
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    if (!ProxyUsername.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, ProxyUsername.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
    }
  } else {
    // The system's own settings: the proxy of the environment, if any.
    curl_easy_setopt(curl, CURLOPT_USERAGENT, " Mozilla/34.0");
  }
  s.headers = curl_slist_append(s.headers, "Pragma: no-cache");
  s.headers = curl_slist_append(s.headers, "Cache-Control: no-cache");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, s.headers);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirections are held to the same two schemes, so an answer cannot lead to a file: or ftp:
  // address.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 102400L);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, s.errorText);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::WriteCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::XferInfo);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
  // Progress calls are off by default; without this XferInfo would not be called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

void TWinInetHttp::Get() {
  // Also after an Abort from the idle handler: the aborted transfer is still unwinding.
  if (State_ > 1 || impl_->inPerform) throw EInternetError("Sequence Error :", 0);
  if (!impl_->curl) OpenSession();
  State_ = 1;
  Impl& s = *impl_;
  CURL* curl = s.curl;

  // The URL, split and rebuilt with unsafe characters escaped.
  std::string url, host;
  {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parts(curl_url(), curl_url_cleanup);
    // With no flags set, an address without a scheme is an error instead of being completed by a
    // guess.
    CURLUcode rc = curl_url_set(parts.get(), CURLUPART_URL, EscapeUnsafe(URL).c_str(), 0);
    char* scheme = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0);
    const bool http = scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    // Another scheme, such as ftp, gets here with rc 0, and the message then stands without a
    // system text. The scheme text is freed before this because the call throws.
    if (rc != CURLUE_OK || !http) RaiseInternetError("Invalide URL ", rc, curl_url_strerror(rc));
    char* text = nullptr;
    char* hostText = nullptr;
    rc = curl_url_get(parts.get(), CURLUPART_URL, &text, 0);
    if (rc == CURLUE_OK) rc = curl_url_get(parts.get(), CURLUPART_HOST, &hostText, 0);
    if (rc == CURLUE_OK) {
      url = text;
      host = hostText;
    }
    curl_free(text);
    curl_free(hostText);
    if (rc != CURLUE_OK) RaiseInternetError("Invalide indentification ", rc, curl_url_strerror(rc));
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty text switches proxies off, those of the environment too. The choice follows the host
  // of this address and stays the same through its redirections.
  if (s.namedProxy) curl_easy_setopt(curl, CURLOPT_PROXY, BypassesProxy(host) ? "" : s.proxyUrl.c_str());
  // The handle is reused, so null is passed to clear the user of an earlier request.
  curl_easy_setopt(curl, CURLOPT_USERNAME, User.empty() ? nullptr : User.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, User.empty() && Password.empty() ? nullptr : Password.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeout);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LowSpeedLimit);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, LowSpeedTime);
  // For libcurl 0 means no limit. CheckStatus compares the announced length again, and there a
  // MaxSize of 0 refuses everything but an empty file.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxSize >= 0 ? MaxSize : 0));

  // Each round is one full attempt with its flags reset. Only a proxy password from the handler
  // leads to another round, and the handler ends the asking by returning false.
  while (true) {
    s.statusChecked = s.needAuth = s.aborted = false;
    s.pending.reset();
    s.buffered = 0;
    s.errorText[0] = 0;
    State_ = 2;
    s.inPerform = true;
    s.start = Clock::now();
    s.SetDeadline(0);
    const CURLcode rc = s.Perform();
    s.inPerform = false;
    // Comes before any look at rc, which for a stop made by our own callback would only report a
    // failed write.
    if (s.pending) RaiseInternetError(s.pending->message, s.pending->code, s.pending->text);
    // No body byte came in: either the transfer failed earlier or the body is empty.
    if (!s.statusChecked) {
      long status = 0;
      long connectStatus = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
      // For https the proxy refuses the tunnel itself, so its 407 is found in the CONNECT code.
      if (connectStatus == 407) {
        s.needAuth = true;
      } else if (rc == CURLE_FILESIZE_EXCEEDED) {
        RaiseInternetError("A transfert error occured ", -1, s.TooLarge());
      } else if (status == 0) {
        if (s.aborted) RaiseInternetError("A transfert error occured ", rc, s.CurlText(rc));
        RaiseInternetError("Can't open ", rc, s.CurlText(rc));
      } else if (status >= 300 && status <= 399) {
        RaiseInternetError("HTTP Error : " + std::to_string(status), -1, s.RedirectFailure(rc));
      } else if (!s.CheckStatus()) {
        if (s.pending) RaiseInternetError(s.pending->message, s.pending->code, s.pending->text);
      }
    }
    if (s.needAuth) {
      // The handler works on copies, so the stored name and password change only when it returns
      // true.
      std::string user = ProxyUsername, password = ProxyPassword;
      if (onProxyAuth_ && onProxyAuth_(*this, user, password)) {
        ProxyUsername = user;
        ProxyPassword = password;
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, ProxyUsername.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
        continue;
      }
      RaiseInternetError("HTTP Error : 407", 0, {});
    }
    if (rc != CURLE_OK) RaiseInternetError("A transfert error occured ", rc, s.CurlText(rc));
    // A body shorter than its announced length is a failed transfer, never a quiet end.
    if (s.buffered != 0 || Received_ != Size_) RaiseInternetError("A transfert error occured ", 0, {});
    break;
  }
  // The empty read that ends the body.
  State_ = 4;
  // A count of 0 in state 4 tells the handler that the whole file has arrived; Deliver's blocks
  // are never empty. A Get called from in here is refused, as the state is still above 1.
  if (onProgress_) onProgress_(progressData_, *this, Buffer.get(), 0);
  Abort();
  State_ = 1;
}
