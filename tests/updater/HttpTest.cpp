/*
 * Exercises the HTTP client TWinInetHttp against a small local server whose routes fix the status,
 * body, announced length and delays of an answer. A test sets Stream and URL, calls Get, and
 * judges by the bytes in the stream, the State and the message of EInternetError; the progress,
 * idle and proxy login handlers run while Get is still at work. One client often makes several
 * transfers in a row, which shows that a failure or an abort leaves it usable. The last group goes
 * through a tinyproxy process that asks for a login, and is skipped where that program is not
 * installed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "TestSupport.h"
#include "UUpgDownload.h"
#include "UWinInetHttp.h"
#include "UpgTestSupport.h"

namespace {

// Goes through all 256 byte values before it repeats (3, 10, 17 and so on). As 256 divides 8192,
// each full block starts alike, so a lost block shows in the length of the result.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

// What a transfer reported: the count of every progress call, with Size and Received then.
struct TProgressLog {
  std::vector<int> counts;
  std::vector<int64_t> received;
  // Runs after the call has been logged, so a handler that aborts still leaves its own block in
  // the log.
  std::function<void(TWinInetHttp&)> onCall;
};

// The handler is a plain function plus a data pointer, so the lambda captures nothing and reaches
// the log through data. The client keeps the log's address: the log has to live through the
// transfers, or another one must be attached before the next.
void Attach(TWinInetHttp& http, TProgressLog& log) {
  http.SetProgressHandler(
      [](void* data, TWinInetHttp& sender, const char*, int count) {
        auto* l = static_cast<TProgressLog*>(data);
        l->counts.push_back(count);
        l->received.push_back(sender.Received());
        if (l->onCall) l->onCall(sender);
      },
      &log);
}

// Turns the outcome of Get into a text that can be compared. Only EInternetError is caught;
// another exception passes through and fails the test.
std::string ErrorOf(TWinInetHttp& http) {
  try {
    http.Get();
  } catch (const EInternetError& e) {
    return e.what();
  }
  return "(no error)";
}

// The environment's proxy must not decide for the tests.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // unsetenv acts on the whole process, and the variables are not put back afterwards. A test
    // that needs one sets it for itself.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY", "no_proxy"})
      ::unsetenv(v);
  }
  THttpTestServer server;
};

TEST_F(HttpTest, BodiesArriveInBlocksOf8192WithAFinalEmptyRead) {
  struct Case {
    size_t size;
    std::vector<int> counts;
  };
  // Each size splits into full blocks, a rest if there is one, and a closing 0: 20000 gives 8192 +
  // 8192 + 3616, 8192 leaves no rest, and an empty body gives the closing 0 alone.
  const Case cases[] = {
      {0, {0}},           {1, {1, 0}},           {8191, {8191, 0}},
      {8192, {8192, 0}},  {8193, {8192, 1, 0}},  {20000, {8192, 8192, 3616, 0}},
  };
  // Made once, outside the loop, because the connection count at the end depends on one client
  // serving all sizes.
  TWinInetHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string body = Pattern(c.size);
    server.Route("/f" + std::to_string(c.size), TRoute{.body = body});
    std::ostringstream out;
    TProgressLog log;
    // Attached anew in each round, since the log of the round before no longer exists.
    Attach(http, log);
    http.Stream = &out;
    http.URL = server.Url("/f" + std::to_string(c.size));
    http.Get();
    EXPECT_EQ(log.counts, c.counts);
    EXPECT_EQ(log.received.back(), static_cast<int64_t>(c.size));
    EXPECT_EQ(out.str(), body);
    EXPECT_EQ(http.Size(), static_cast<int64_t>(c.size));
    // State is back at 1 after each transfer; the tests below expect the same after a failure.
    EXPECT_EQ(http.State(), 1);
  }
  // One session and its connection served every transfer.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpTest, FailedAnswersRaiseTheirMessages) {
  server.Route("/500", TRoute{.status = 500, .body = "boom"});
  // A good status and a body are not enough: without an announced length the transfer is an error.
  server.Route("/nolength", TRoute{.body = Pattern(3000), .sendLength = false});
  // Announces 20000 bytes but closes after 5000, so the client has to notice that the rest never
  // came; /nobody does the same with 100 and none.
  server.Route("/short", TRoute{.body = Pattern(5000), .announced = 20000, .closeEarly = true});
  server.Route("/nobody", TRoute{.body = "", .announced = 100, .closeEarly = true});
  server.Route("/304", TRoute{.status = 304, .body = ""});
  const std::pair<std::string, std::string> cases[] = {
      {"/missing", "HTTP Error : 404"},
      {"/500", "HTTP Error : 500"},
      {"/304", "HTTP Error : 304"},
      {"/nolength", "Can't get file size "},
      {"/short", "A transfert error occured "},
      {"/nobody", "A transfert error occured "},
  };
  TWinInetHttp http;
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    std::ostringstream out;
    http.Stream = &out;
    http.URL = server.Url(path);
    const std::string error = ErrorOf(http);
    // Only the beginning is compared, which leaves room for details after the fixed words.
    EXPECT_EQ(error.substr(0, message.size()), message) << error;
    EXPECT_EQ(http.State(), 1);
  }
}

TEST_F(HttpTest, RedirectionIsFollowed) {
  server.Route("/new", TRoute{.body = "moved here"});
  server.Route("/old", TRoute{.status = 302, .body = "see there", .location = "/new"});
  TWinInetHttp http;
  std::ostringstream out;
  http.Stream = &out;
  http.URL = server.Url("/old");
  http.Get();
  // The text "see there", sent along with the 302 answer, must not get into the stream.
  EXPECT_EQ(out.str(), "moved here");
}

TEST_F(HttpTest, ARedirectionThatFailsSaysWhereItLedAndWhy) {
  struct Case {
    std::string location;
    std::vector<std::string> said;
  };
  // The first place has a scheme that is not followed, so the message must name both the place and
  // the cause. The second gives an empty location and has its own wording.
  const Case cases[] = {
      {"ftp://files.example.org/x.cab", {"HTTP Error : 302 (the redirection to ftp://files.example.org/x.cab", "ftp"}},
      {"", {"HTTP Error : 302 (the redirection was not followed: it gives no place to go)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    server.Route("/old", TRoute{.status = 302, .body = "see there", .location = c.location});
    TWinInetHttp http;
    std::ostringstream out;
    http.Stream = &out;
    http.URL = server.Url("/old");
    const std::string error = ErrorOf(http);
    for (const auto& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << error;
    EXPECT_EQ(out.str(), "");
  }
}

// A TMP folder that takes no more bytes (a full disk; here a file size limit) is no fault of
// the server: the failure says which file could not be written and why.
TEST_F(HttpTest, ADownloadThatCannotBeWrittenSaysSo) {
  TTempDir dir;
  server.Route("/big.cab", TRoute{.body = Pattern(300000)});
  TWinInetHttp http;
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error; the signal's default action
  // would end the test process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    FetchSignedFile(http, server.Url("/"), "big.cab", 1 << 20, dir.Path(), std::string(64, '0'));
  } catch (const EUpgSetupError& e) {
    error = e.what();
  } catch (const std::exception& e) {
    // The prefix makes sure that another kind of exception cannot match the expected message, and
    // shows in the output what was thrown.
    error = std::string("not a TMP folder failure: ") + e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are back before the checks, so gtest's own output is not held to 4096 bytes.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, "Can't write " + (dir / "big.cab") + ": " + std::strerror(EFBIG));
  // The part that did get written must not stay behind under the name of the whole file.
  EXPECT_FALSE(std::filesystem::exists(dir / "big.cab"));
}

TEST_F(HttpTest, AbortInTheMiddleFailsAndTheObjectServesAgain) {
  server.Route("/big", TRoute{.body = Pattern(100000)});
  server.Route("/small", TRoute{.body = "fine"});
  TWinInetHttp http;
  TProgressLog log;
  log.onCall = [](TWinInetHttp& h) {
    // Received reaches 16384 with the second block, so the abort happens inside that callback. No
    // third block and no closing 0 may follow, as the counts below show.
    if (h.Received() >= 16384) h.Abort();
  };
  Attach(http, log);
  std::ostringstream out;
  http.Stream = &out;
  http.URL = server.Url("/big");
  // Searching backwards from position 0 can match only at the very start, so this checks how the
  // message begins.
  EXPECT_EQ(ErrorOf(http).rfind("A transfert error occured ", 0), 0u);
  EXPECT_EQ(log.counts, (std::vector<int>{8192, 8192}));
  EXPECT_EQ(http.State(), 1);

  // The empty log also drops onCall, so nothing can abort the second transfer.
  log = {};
  Attach(http, log);
  std::ostringstream second;
  http.Stream = &second;
  http.URL = server.Url("/small");
  http.Get();
  EXPECT_EQ(second.str(), "fine");
  EXPECT_EQ(log.counts, (std::vector<int>{4, 0}));
}

TEST_F(HttpTest, SecondGetFromTheCallbackIsASequenceErrorAndTheFirstGoesOn) {
  const std::string body = Pattern(20000);
  server.Route("/f", TRoute{.body = body});
  TWinInetHttp http;
  TProgressLog log;
  std::vector<std::string> nested;
  log.onCall = [&](TWinInetHttp& h) {
    // Tried on the first progress call only. The inner Get has to be refused without touching the
    // transfer under way, whose stream must still end up with all 20000 bytes.
    if (nested.empty()) nested.push_back(ErrorOf(h));
  };
  Attach(http, log);
  std::ostringstream out;
  http.Stream = &out;
  http.URL = server.Url("/f");
  http.Get();
  EXPECT_EQ(nested, (std::vector<std::string>{"Sequence Error :"}));
  EXPECT_EQ(out.str(), body);
}

TEST_F(HttpTest, ConnectionFailuresAndBadUrls) {
  TWinInetHttp http;
  const int closedPort = FreePort();
  // A proper URL where nobody listens must read differently from one refused for its scheme or its
  // form.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", "Can't open "},
      {"ftp://127.0.0.1/x", "Invalide URL "},
      {"file:///etc/passwd", "Invalide URL "},
      {"no url at all", "Invalide URL "},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    http.URL = url;
    const std::string error = ErrorOf(http);
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
}

TEST_F(HttpTest, DeadServerIsLeftAfterTheLowSpeedTime) {
  server.Route("/stall", TRoute{.body = Pattern(1000), .stallMs = 30000});
  server.Route("/mute", TRoute{.body = "x", .stallMs = 30000, .stallBeforeHeaders = true});
  TWinInetHttp http;
  // Two seconds against a server that stays silent for thirty, so it must be the client that gives
  // up.
  http.LowSpeedTime = 2;
  http.URL = server.Url("/stall");
  EXPECT_EQ(ErrorOf(http).rfind("A transfert error occured ", 0), 0u);
  // /stall sends its headers before it goes quiet, which makes a transfer error; /mute holds back
  // the headers too, so here the opening itself fails.
  http.URL = server.Url("/mute");
  EXPECT_EQ(ErrorOf(http).rfind("Can't open ", 0), 0u);
}

TEST_F(HttpTest, NoMoreThanTheSizeLimitIsEverReceived) {
  server.Route("/406", TRoute{.body = Pattern(406)});
  server.Route("/407", TRoute{.body = Pattern(407)});
  // 512 MiB, so that a client which took in the body before looking at the limit would be noticed.
  server.Route("/huge", TRoute{.generatedSize = 512LL << 20});
  server.Route("/sig65", TRoute{.body = Pattern(65)});
  struct Case {
    std::string path;
    int64_t limit;
    std::string error;  // empty: received whole
  };
  // The limit itself is still allowed: 406 bytes pass at 406 and 407 do not. With -1 there is no
  // limit, while 0 is a real one that turns away any body that is not empty.
  const Case cases[] = {
      {"/406", 406, ""},
      {"/406", -1, ""},
      {"/407", 406, "A transfert error occured (the file is larger than 406 bytes)"},
      {"/huge", 406, "A transfert error occured (the file is larger than 406 bytes)"},
      {"/sig65", 64, "A transfert error occured (the file is larger than 64 bytes)"},
      {"/406", 0, "A transfert error occured (the file is larger than 0 bytes)"},
  };
  TWinInetHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    std::ostringstream out;
    http.Stream = &out;
    http.URL = server.Url(c.path);
    http.MaxSize = c.limit;
    EXPECT_EQ(ErrorOf(http), c.error.empty() ? "(no error)" : c.error);
    // The cases without an error all fetch /406, so its pattern is the body to expect.
    if (c.error.empty())
      EXPECT_EQ(out.str(), Pattern(406));
    else
      EXPECT_EQ(out.str(), "");  // refused at the announced length, before any of the body
    EXPECT_EQ(http.State(), 1);
  }
}

TEST_F(HttpTest, ASlowServerIsLeftAtItsDeadlineAndTheIdleHandlerRunsMeanwhile) {
  server.Route("/slow", TRoute{.body = Pattern(100), .trickleMs = 200});  // twenty seconds
  server.Route("/fine", TRoute{.body = "fine"});
  struct Case {
    std::string what;
    long deadlineBase;
    int abortAtIdle;  // 0: never
    std::string error;
  };
  // The first case has to end at its deadline. The second allows 60 s, longer than the body takes
  // to trickle in, so only the abort can end it early.
  const Case cases[] = {
      {"deadline", 1, 0, "A transfert error occured (its deadline of 1 s has passed)"},
      {"abort from the idle handler", 60, 5, "A transfert error occured "},
  };
  TWinInetHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int idles = 0;
    // The handler refers to idles and c, which belong to this round, so it is taken off again
    // before the round ends.
    http.SetIdleHandler([&] {
      // The count goes up before it is compared, so an abortAtIdle of 0 never matches.
      if (++idles == c.abortAtIdle) {
        http.Abort();
        EXPECT_EQ(ErrorOf(http), "Sequence Error :");  // the aborted transfer is still unwinding
      }
    });
    http.DeadlineBase = c.deadlineBase;
    http.MinSpeed = 1000;
    std::ostringstream out;
    http.Stream = &out;
    http.URL = server.Url("/slow");
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf(http);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    // Half the time the slow body needs: staying below it proves that the transfer was cut short,
    // and still leaves room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_GE(idles, 5);
    // The object serves the next transfer.
    http.SetIdleHandler(nullptr);
    std::ostringstream next;
    http.Stream = &next;
    http.URL = server.Url("/fine");
    http.Get();
    EXPECT_EQ(next.str(), "fine");
  }
}

TEST_F(HttpTest, AccessPointCredentialsGoInTheHeaderNeverTheUrl) {
  server.Route("/secret", TRoute{.body = "inside", .basicAuth = "upg:s3cr#t"});
  TWinInetHttp http;
  std::ostringstream out;
  http.Stream = &out;
  http.URL = server.Url("/secret");
  EXPECT_EQ(ErrorOf(http), "HTTP Error : 401");
  http.User = "upg";
  http.Password = "s3cr#t";
  http.Get();
  EXPECT_EQ(out.str(), "inside");
  // Looks at the refused request as well as the accepted one. The search stops before "#", which
  // would appear as %23 if it had been escaped into a URL.
  for (const auto& r : server.Requests()) EXPECT_EQ(r.target.find("s3cr"), std::string::npos);
}

TEST_F(HttpTest, UnsafeCharactersOfTheUrlAreEscaped) {
  // The route has the escaped spelling because that is what must arrive: a bare space would split
  // the request line.
  server.Route("/a%20b.txt", TRoute{.body = "spaced"});
  TWinInetHttp http;
  std::ostringstream out;
  http.Stream = &out;
  http.URL = server.Url("/a b.txt");
  http.Get();
  EXPECT_EQ(out.str(), "spaced");
}

TEST(HttpProxy, LocalNamesBypassTheProxy) {
  // A name without a dot counts as local. Numeric addresses do not, not even the loopback ones.
  const std::pair<std::string, bool> cases[] = {
      {"localhost", true}, {"updates", true}, {"127.0.0.1", false}, {"www.example.org", false}, {"[::1]", false}};
  for (const auto& [host, bypass] : cases) EXPECT_EQ(TWinInetHttp::BypassesProxy(host), bypass) << host;
}

TEST_F(HttpTest, ProxyWithoutPortUsesTheSystemSettings) {
  server.Route("/f", TRoute{.body = "direct"});
  // The system's settings name a proxy that is not there: the transfer must go to it.
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
  ::setenv("http_proxy", dead.c_str(), 1);
  TWinInetHttp http;
  // ProxyPort stays empty, so this server name has to be disregarded and the environment's proxy
  // used.
  http.ProxyServer = "127.0.0.1";
  http.URL = server.Url("/f");
  const std::string error = ErrorOf(http);
  ::unsetenv("http_proxy");
  EXPECT_EQ(error.rfind("Can't open ", 0), 0u) << error;
  // A direct transfer would have succeeded and left a request here, so an empty list confirms that
  // the client tried the dead proxy.
  EXPECT_TRUE(server.Requests().empty());
}

class HttpProxyTest : public HttpTest {
 protected:
  void SetUp() override {
    // First of all, so that the environment's proxy variables are gone before this proxy is set.
    HttpTest::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so proxy is not used
    // while it is null.
    if (TTinyProxy::Program().empty()) GTEST_SKIP() << "tinyproxy is not installed: proxy tests skipped";
    proxy = std::make_unique<TTinyProxy>(dir.Path(), "quser", "qp4ss");
    ASSERT_TRUE(proxy->Running()) << "tinyproxy did not start";
    server.Route("/f", TRoute{.body = Pattern(9000)});
    http.ProxyServer = "127.0.0.1";
    http.ProxyPort = std::to_string(proxy->Port());
    http.Stream = &out;
    http.URL = server.Url("/f");
  }
  // A proxy adds a Via header to what it passes on, and tinyproxy puts its name there. Only the
  // latest request counts, and with none at all the answer is false.
  bool CameThroughProxy() {
    const auto requests = server.Requests();
    return !requests.empty() && requests.back().headers.count("via") &&
           requests.back().headers.at("via").find("tinyproxy") != std::string::npos;
  }
  TTempDir dir;
  std::unique_ptr<TTinyProxy> proxy;
  TWinInetHttp http;
  std::ostringstream out;
  int prompts = 0;
};

TEST_F(HttpProxyTest, RightCredentialsPassWithoutAPrompt) {
  http.ProxyUsername = "quser";
  http.ProxyPassword = "qp4ss";
  // The comma counts the prompt and then returns false, which means cancelled. With the right
  // login at hand it must not be called.
  http.SetProxyAuthHandler([&](TWinInetHttp&, std::string&, std::string&) { return ++prompts, false; });
  http.Get();
  EXPECT_EQ(out.str(), Pattern(9000));
  EXPECT_EQ(prompts, 0);
  EXPECT_TRUE(CameThroughProxy());
}

TEST_F(HttpProxyTest, NoCredentialsAndACancelledPromptGiveTheProxyError) {
  http.SetProxyAuthHandler([&](TWinInetHttp&, std::string&, std::string&) { return ++prompts, false; });
  EXPECT_EQ(ErrorOf(http), "HTTP Error : 407");
  EXPECT_EQ(prompts, 1);
  // The proxy turned the request down itself, so nothing reached the server.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpProxyTest, CredentialsFromThePromptAreSent) {
  // The login goes back through the two references, and true tells the client to try again with
  // it.
  http.SetProxyAuthHandler([&](TWinInetHttp&, std::string& user, std::string& password) {
    ++prompts;
    user = "quser";
    password = "qp4ss";
    return true;
  });
  http.Get();
  EXPECT_EQ(out.str(), Pattern(9000));
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(CameThroughProxy());
  // The session keeps them for the next transfer.
  out.str("");
  http.Get();
  EXPECT_EQ(prompts, 1);
}

TEST_F(HttpProxyTest, LocalHostNamesGoDirect) {
  // The proxy settings stay in place; only the host name differs, and localhost is among the names
  // that bypass the proxy.
  http.URL = "http://localhost:" + std::to_string(server.Port()) + "/f";
  http.Get();
  EXPECT_EQ(out.str(), Pattern(9000));
  EXPECT_FALSE(CameThroughProxy());
}

}  // namespace
