#include <json-c/json.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "library/ZelDeferCleanup.h"
#include "library/ZelTextHtml.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelText.h"

namespace {

std::string took(ZelText t) {
  if (!t) return "(null)";
  ZelRetain(t);
  std::string s = t;
  ZelRelease(t);
  return s;
}

class ZelTextHtmlTest : public ZelHeapCheckedTest {};

TEST_F(ZelTextHtmlTest, ReducesHtmlToText) {
  struct Case {
    const char *html, *text;
  } cases[] = {
      {"<style>p { color: red }</style>before<script>if (a < b) go();</script>after", "beforeafter"},
      {"<html><head><script src='x.js'></script><title>T</title></head><body>a<script>x</script>b</body></html>",
       "Tab"},
      {"&lt;&gt;&amp;&eacute;&#233;&#x1F600;", "<>&\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
      {"<p>a<b>c</p>d</b>", "acd"},  // misnested
      {"<div><span>unclosed", "unclosed"},
      {"<code>&#0;</code>", ""},  // the summary of no text
      {"1 < 2 &lt; 3", "1 < 2 < 3"},  // a "<" that starts no tag stays text
  };
  for (auto &c : cases) EXPECT_EQ(took(ZelText_removeHtml(c.html)), c.text) << c.html;
  EXPECT_EQ(ZelText_removeHtml(nullptr), nullptr);
}

TEST_F(ZelTextHtmlTest, PlainTextComesBackAsACopy) {
  for (const char *plain : {"", "a > b\nc", "1920"}) {
    ZelText copy = ZelText_removeHtml(plain);
    EXPECT_NE(copy, plain);
    EXPECT_EQ(took(copy), plain);
  }
}

TEST_F(ZelTextHtmlTest, UndoesATextSummary) {
  for (const char *text : {"a<b & c", "Full HD  1920x1080", "x &amp; y"}) {
    char *summary = ZelText_getSummary(text);
    EXPECT_EQ(took(ZelText_removeHtml(summary)), text) << summary;
    free(summary);
  }
}

TEST(ZelXmlError, LogsTheMessageAndLine) {
  ZelLogCapture log;
  xmlError error{};
  error.line = 7;
  ZelXmlError(nullptr, &error);
  std::string noMessage = log.take();
  EXPECT_NE(noMessage.find("Error: (no message) (line 7)"), std::string::npos) << noMessage;

  char message[] = "Opening and ending tag mismatch\n";
  error.message = message;
  error.line = 3;
  ZelXmlError(nullptr, &error);
  std::string one = log.take();
  EXPECT_NE(one.find("Error: Opening and ending tag mismatch (line 3)"), std::string::npos) << one;
  ZelXmlError(nullptr, nullptr);
}

TEST(ZelXmlError, ReceivesTheParsersErrorsOnEveryThread) {
  auto parseBroken = [] {
    xmlDocPtr doc = xmlReadMemory("<a><b></a>", 10, "", nullptr, 0);
    xmlFreeDoc(doc);
  };
  ZelLogCapture log;
  parseBroken();
  EXPECT_NE(log.take().find("Error: "), std::string::npos);
  std::thread(parseBroken).join();
  EXPECT_NE(log.take().find("Error: "), std::string::npos);
}

TEST(ZelDeferCleanup, RunsWhenTheScopeEnds) {
  int runs = 0;
  auto leaveEarly = [&](bool early) {
    ZelDeferCleanup cleanup([&] { ++runs; });
    if (early) return 1;
    return 2;
  };
  leaveEarly(true);
  leaveEarly(false);
  EXPECT_EQ(runs, 2);
  { ZelDeferCleanup none(nullptr); }
}

TEST(ZelTextHtml, ModuleDetails) {
  json_object *details = json_tokener_parse(ZelTextHtml__moduleDetails);
  ASSERT_NE(details, nullptr);
  EXPECT_STREQ(json_object_to_json_string_ext(details, JSON_C_TO_STRING_PLAIN),
               "{\"title\":\"ZelTextHtml\",\"dependencies\":[\"xml2\",\"z\",\"ZelText\"]}");
  json_object_put(details);
}

}  // namespace
