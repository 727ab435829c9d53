#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/app/ZelApp.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelScopedEnvironment.h"
#include "tests/type/ZelTextTesting.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelUrl.h"
#include "type/list/ZelList_ZelUrl.h"

namespace {
namespace fs = std::filesystem;

std::string passwordHome() {
  struct passwd *pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string userName() {
  struct passwd *pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

// A scratch tree with a home folder and a working directory of its own.
class ZelUrlTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    char pattern[] = "/tmp/zel-url-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    home_ = root_ + "/home";
    wd_ = root_ + "/wd";
    fs::create_directories(home_);
    fs::create_directories(wd_);
    ZelApp_setWorkingDirectory(wd_.c_str());
  }
  void TearDown() override {
    ZelApp_setWorkingDirectory(nullptr);
    fs::remove_all(root_);
    ZelHeapCheckedTest::TearDown();
  }

  void touch(const std::string &path) { std::ofstream(path) << "x"; }

  // Placeholders {root}, {home} and {wd} stand for the scratch folders.
  std::string expand(std::string s) const {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{root}", root_}, {"{home}", home_}, {"{wd}", wd_}}) {
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    }
    return s;
  }

  std::string normalize(const std::string &text, int flags = 0) {
    HeldText url(text.c_str());
    return took(ZelUrl_normalize(url, flags));
  }

  std::string root_, home_, wd_;
};
}  // namespace

TEST_F(ZelUrlTest, Normalizes) {
  touch(root_ + "/a b:c.txt");
  fs::create_directories(root_ + "/dir");
  ZelScopedEnv home("HOME", home_.c_str());
  ZelScopedEnv tmp("TMPDIR", nullptr);

  struct Case {
    const char *text;
    int flags;
    const char *expected;
  } const cases[] = {
      {"{root}/a b:c.txt", 0, "file:{root}/a%20b%3Ac.txt"},
      {"file://{root}/a%20b%3Ac.txt", 0, "file:{root}/a%20b%3Ac.txt"},
      {"file:{root}/dir/", 0, "file:{root}/dir"},
      {"{root}/é ü", 0, "file:{root}/%C3%A9%20%C3%BC"},
      {"http://example.com/a b/é", 0, "http://example.com/a%20b/%C3%A9"},
      {"https://example.com/", 0, "https://example.com"},
      {"example.com", ZelUrlNormalize_AssumeHttp, "http://example.com"},
      {"example.com", 0, "file:{wd}/example.com"},
      {"images/12:30.png", 0, "file:{wd}/images/12%3A30.png"},
      {"~", 0, "file:{home}"},
      {"~/notes.txt", 0, "file:{home}/notes.txt"},
      {"~zel-no-such-user/x", 0, "file:{wd}/~zel-no-such-user/x"},
      {"/", 0, "file:/"},
      {"/zel-missing/dir/", 0, "file:/zel-missing/dir"},
      {"/zel-missing/a/../b", 0, "file:/zel-missing/a/../b"},
      {"file:///zel-missing/100%sure%00%2", 0, "file:/zel-missing/100%25sure%2500%252"},
      {"file:/zel-missing/%C3%A9", 0, "file:/zel-missing/%C3%A9"},
  };
  for (const Case &c : cases) EXPECT_EQ(normalize(expand(c.text), c.flags), expand(c.expected)) << c.text;

  // "~user" is the user's home in the password database, not HOME.
  EXPECT_EQ(normalize("~" + userName() + "/zel-missing"), "file:" + passwordHome() + "/zel-missing");
  EXPECT_EQ(ZelUrl_normalize(nullptr, 0), nullptr);
}

TEST_F(ZelUrlTest, NormalizesWithoutHomeAndFromTheRoot) {
  {
    ZelScopedEnv home("HOME", nullptr);
    EXPECT_EQ(normalize("~/zel-missing"), "file:" + passwordHome() + "/zel-missing");
  }

  // From the root folder, with no Resources folder beside the executable, relative paths start at "/".
  ZelApp_setWorkingDirectory("/");
  EXPECT_EQ(normalize("zel-missing.txt"), "file:/zel-missing.txt");
  EXPECT_EQ(normalize("zel-missing.txt", ZelUrlNormalize_ForSaving), "file:/zel-missing.txt");
}

TEST_F(ZelUrlTest, MovesMissingTemporaryFilesIntoTheUsersTemporaryFolder) {
  ZelScopedEnv tmp("TMPDIR", (root_ + "/private/").c_str());
  std::string missing = "/tmp/zel-missing-" + std::to_string(getpid());
  EXPECT_EQ(normalize(missing), "file:" + root_ + "/private" + missing.substr(4));
  EXPECT_EQ(normalize(missing, ZelUrlNormalize_ForSaving), "file:" + missing);
  EXPECT_EQ(normalize(root_), "file:" + root_);  // an existing path stays where it is

  ZelScopedEnv plain("TMPDIR", "/tmp");
  EXPECT_EQ(normalize(missing), "file:" + missing);
}

TEST_F(ZelUrlTest, EscapesAndDecodes) {
  struct Case {
    const char *text, *expected;
  } const decodes[] = {
      {"%41%62", "Ab"},     {"a%2Fb%2f", "a/b/"}, {"%e2%80%A6", "…"}, {"100%sure", "100%sure"},
      {"%4", "%4"},         {"%", "%"},           {"%00", "%00"},     {"%0G%41", "%0GA"},
      {"", ""},
  };
  for (const Case &c : decodes) EXPECT_EQ(took(ZelUrl_decodeRFC3986(c.text)), c.expected) << c.text;

  EXPECT_EQ(took(ZelUrl_escapePosixPath("/a b:c?d#e%f@g=h;i,j+k&l$m\"n\x01o\x1fp")),
            "/a%20b%3Ac%3Fd%23e%25f%40g%3Dh%3Bi%2Cj%2Bk%26l%24m%22n%01o%1Fp");
  EXPECT_EQ(took(ZelUrl_escapePosixPath("é\x7f~")), "é\x7f~");  // bytes above 0x7F wait for escapeUTF8
  EXPECT_EQ(took(ZelUrl_escapePosixPath("a\xea\x9e\x89" "b")), "a\xea\x9e\x89" "b");  // U+A789 is no colon here
  EXPECT_EQ(took(ZelUrl_escapeUTF8("é a%")), "%C3%A9 a%");

  struct Scheme {
    const char *text;
    bool has;
  } const schemes[] = {
      {"http://x", true},     {"ab:", true},      {"a+b.c-d:x", true},   {"images/12:30.png", false},
      {"c:/x", false},        {"1ab:x", false},   {"/x:y", false},        {"ab", false},
      {"a/b:x", false},       {"a=b:x", false},   {"", false},
  };
  for (const Scheme &s : schemes) EXPECT_EQ(ZelUrl_urlContainsScheme(s.text), s.has) << s.text;
  EXPECT_FALSE(ZelUrl_urlContainsScheme(nullptr));

  struct Relative {
    const char *url;
    bool relative;
  } const relatives[] = {{"a/b", true},   {"images/12:30.png", true}, {"~/a", false},
                         {"/a", false},   {"http://x", false},        {"", false}};
  for (const Relative &r : relatives) EXPECT_EQ(ZelUrl_isRelativePath(r.url), r.relative) << r.url;
  EXPECT_FALSE(ZelUrl_isRelativePath(nullptr));
}

TEST_F(ZelUrlTest, SplitsUrls) {
  struct Case {
    std::string url;
    bool ok;
    const char *scheme, *user, *host;
    ZelInteger port;
    const char *path, *query, *fragment;
  } const cases[] = {
      {"http://example.com/a?b#c", true, "http", "(null)", "example.com", 80, "/a", "b", "c"},
      {"https://example.com", true, "https", "(null)", "example.com", 443, "(null)", "(null)", "(null)"},
      {"https://me:pw@h.example:8443/p", true, "https", "me:pw", "h.example", 8443, "/p", "(null)", "(null)"},
      {"ftp://h/x", true, "ftp", "(null)", "h", 0, "/x", "(null)", "(null)"},
      {"data:text/plain,hi", true, "data", "(null)", "(null)", 0, "(null)", "(null)", "(null)"},
      {"file:/tmp/x", true, "file", "(null)", "(null)", 0, "/tmp/x", "(null)", "(null)"},
      {"file:///tmp/a b?q#f", true, "file", "(null)", "(null)", 0, "/tmp/a b", "q", "f"},
      {"file://host/tmp/x", true, "file", "(null)", "host", 0, "/tmp/x", "(null)", "(null)"},
      {"file:/" + std::string(70000, 'a'), true, "file", "(null)", "(null)", 0, nullptr, "(null)", "(null)"},
      {"http://h/" + std::string(70000, 'a'), false, "(null)", "(null)", "(null)", 0, "(null)", "(null)", "(null)"},
      {"mailto:someone@example.com", false, "(null)", "(null)", "(null)", 0, "(null)", "(null)", "(null)"},
      {"file:", false, "(null)", "(null)", "(null)", 0, "(null)", "(null)", "(null)"},
      {"", false, "(null)", "(null)", "(null)", 0, "(null)", "(null)", "(null)"},
  };
  for (const Case &c : cases) {
    ZelText scheme, user, host, path, query, fragment;
    ZelInteger port = -1;
    ASSERT_EQ(ZelUrl_getParts(c.url.c_str(), &scheme, &user, &host, &port, &path, &query, &fragment), c.ok)
        << c.url.substr(0, 40);
    std::string got[] = {took(scheme), took(user), took(host), took(path), took(query), took(fragment)};
    if (!c.ok) {
      for (const std::string &g : got) EXPECT_EQ(g, "(null)");
      continue;
    }
    EXPECT_EQ(got[0], c.scheme) << c.url;
    EXPECT_EQ(got[1], c.user) << c.url;
    EXPECT_EQ(got[2], c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    if (c.path) EXPECT_EQ(got[3], c.path) << c.url;
    else EXPECT_EQ(got[3], c.url.substr(5));
    EXPECT_EQ(got[4], c.query) << c.url;
    EXPECT_EQ(got[5], c.fragment) << c.url;
  }
  EXPECT_FALSE(ZelUrl_getParts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(ZelUrl_getParts("http://x/y", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ZelUrlTest, FilePaths) {
  struct Path {
    const char *url, *path;
  } const paths[] = {
      {"file:/tmp/a%3Ab", "/tmp/a:b"},  {"file:///x%20y", "/x y"}, {"file:/a:b", "/a:b"},
      {"file:/a%zz%4", "/a%zz%4"},      {"http://x/y", "(null)"},
  };
  for (const Path &p : paths) EXPECT_EQ(took(ZelUrl_getPosixPath(p.url)), p.path) << p.url;
  EXPECT_EQ(ZelUrl_getPosixPath(nullptr), nullptr);

  struct Parts {
    const char *url, *path, *folder, *name, *extension;
  } const parts[] = {
      {"file:/a/b.tar.gz", "/a/b.tar.gz", "/a/", "b.tar", "gz"},
      {"file:///a/dir/", "/a/dir/", "/a/dir/", "", "(null)"},
      {"file:/a/.profile", "/a/.profile", "/a/", "", "profile"},
      {"file:/a/Read%20Me", "/a/Read Me", "/a/", "Read Me", "(null)"},
      {"file:plain.txt", "plain.txt", "(null)", "plain", "txt"},
  };
  for (const Parts &p : parts) {
    ZelText path, folder, name, extension;
    ASSERT_TRUE(ZelUrl_getFileParts(p.url, &path, &folder, &name, &extension)) << p.url;
    EXPECT_EQ(took(path), p.path) << p.url;
    EXPECT_EQ(took(folder), p.folder) << p.url;
    EXPECT_EQ(took(name), p.name) << p.url;
    EXPECT_EQ(took(extension), p.extension) << p.url;
  }
  ZelText a, b, c, d;
  EXPECT_FALSE(ZelUrl_getFileParts("http://x/y.png", &a, &b, &c, &d));
  EXPECT_FALSE(ZelUrl_getFileParts("", &a, &b, &c, &d));
  EXPECT_FALSE(ZelUrl_getFileParts("file:/x.png", &a, &b, &c, nullptr));
}

TEST_F(ZelUrlTest, Bundles) {
  fs::create_directories(root_ + "/Tool.app");
  fs::create_directories(root_ + "/Kit.Framework/");
  fs::create_directories(root_ + "/Plain/Contents");
  touch(root_ + "/Plain/Contents/Info.plist");
  fs::create_directories(root_ + "/folder");
  touch(root_ + "/file.app");

  struct Case {
    std::string url;
    bool bundle;
    const char *log;
  } const cases[] = {
      {"file:" + root_ + "/Tool.app", true, ""},
      {"file://" + root_ + "/Kit.Framework/", true, ""},
      {"file:" + root_ + "/Plain", true, ""},
      {"file:" + root_ + "/folder", false, ""},
      {"file:" + root_ + "/file.app", false, ""},
      {"http://example.com/Tool.app", false, ""},
      {"", false, ""},
      {"file:" + root_ + "/missing.app", false, "Error: Couldn't check 'file:{root}/missing.app': File not found"},
      {"file:", false, "Error: Couldn't check 'file:': Invalid URL."},
  };
  for (const Case &c : cases) {
    ZelLogCapture log;
    EXPECT_EQ(ZelUrl_isBundle(c.url.c_str()), c.bundle) << c.url;
    std::string logged = log.take();
    if (*c.log) EXPECT_NE(logged.find(expand(c.log)), std::string::npos) << logged;
    else EXPECT_EQ(logged, "") << c.url;
  }
}

TEST_F(ZelUrlTest, AppendsFileExtensions) {
  ZelJson images("[\"png\", \"jpg\"]"), none("[]"), notArray("{\"a\":1}");
  struct Case {
    const char *url;
    json_object *extensions;
    const char *expected;
  } const cases[] = {
      {"file:/a/B.PNG", images.get(), "file:/a/B.PNG"}, {"file:/a/b.jpg", images.get(), "file:/a/b.jpg"},
      {"file:/a/b", images.get(), "file:/a/b.png"},     {"file:/a/b.txt", images.get(), "file:/a/b.txt.png"},
      {"file:/a/b", none.get(), "file:/a/b"},           {"file:/a/b", notArray.get(), "file:/a/b"},
      {"file:/a/b", nullptr, "file:/a/b"},
  };
  for (const Case &c : cases) EXPECT_EQ(took(ZelUrl_appendFileExtension(c.url, c.extensions)), c.expected) << c.url;
}

TEST_F(ZelUrlTest, ValueForms) {
  EXPECT_EQ(took(ZelUrl_makeFromString("\"file:/x\"")), "file:/x");
  for (const char *other : {"12", "\"\"", "null", "not json", "[\"a\"]"}) {
    ZelUrl u = ZelUrl_makeFromString(other);
    ASSERT_NE(u, nullptr) << other;
    EXPECT_STREQ(u, "") << other;
    ZelUrl_retain(u);
    ZelUrl_release(u);
  }
  EXPECT_EQ(zelTake(ZelUrl_getString("file:/tmp/x")), "\"file:\\/tmp\\/x\"");
  EXPECT_EQ(zelTake(ZelUrl_getString(nullptr)), "\"\"");
  EXPECT_EQ(zelTake(ZelUrl_getSummary("file:/a<b>")), "file:/a<b>");
  std::string longUrl = "http://x/" + std::string(2000, 'a');
  std::string summary = zelTake(ZelUrl_getSummary(longUrl.c_str()));
  EXPECT_EQ(summary, longUrl.substr(0, 1024) + "…");
  EXPECT_EQ(zelTake(ZelUrl_getSummary(nullptr)), "");
  EXPECT_TRUE(ZelUrl_isLessThan("file:/a", "file:/b"));
  EXPECT_TRUE(ZelUrl_areEqual("file:/a", "file:/a"));

  // A list holds its URLs, and reading an empty list's default element leaves nothing behind.
  ZelList_ZelUrl list = ZelListCreate_ZelUrl();
  ZelList_ZelUrl_retain(list);
  EXPECT_STREQ(ZelListGetValue_ZelUrl(list, 1), "");
  ZelListAppendValue_ZelUrl(list, ZelUrl_makeFromString("\"file:/a b\""));
  EXPECT_EQ(zelTake(ZelList_ZelUrl_getString(list)), "[\"file:\\/a b\"]");
  ZelList_ZelUrl_release(list);
}
