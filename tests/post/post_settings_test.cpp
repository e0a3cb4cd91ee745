// The POST settings: what each takes, its default, and every bad one
// refused with its name and what it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "post_settings.h"
#include "test_support.h"

namespace {

using testing_support::ScratchDir;

PostDefaults reportDefaults() {
  return PostDefaults{"Echomail traffic, summary, 11-01-2026 through 11-30-2026", "2:250/1", "SUMMARY2 1.1.0"};
}

TEST(PostSettings, FromTheEnvironmentOnlyThePostSettingsThatAreNotEmpty) {
  std::vector<std::string> entries = {"POSTAREA=STATS", "POSTDIR=", "PATH=/bin",   "POSTSPLIT=2048",
                                      "POSTAREAX=1",    "POST=1",   "POSTTO=Sysop"};
  std::vector<char*> environment;
  for (std::string& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  const PostSettingValues values = postSettingsFromEnvironment(environment.data());
  EXPECT_EQ(values, (PostSettingValues{{"POSTAREA", "STATS"}, {"POSTSPLIT", "2048"}, {"POSTTO", "Sysop"}}));
  EXPECT_TRUE(postingAsked(values));
  EXPECT_FALSE(postingAsked(PostSettingValues{{"POSTDIR", "/tmp"}}));
}

TEST(PostSettings, DefaultsOfAReport) {
  ScratchDir inbound;
  const EchoPost post =
      checkPostSettings({{"POSTAREA", "STATS"}, {"POSTDIR", inbound.path().string()}}, reportDefaults());
  EXPECT_EQ(post.area, "STATS");
  EXPECT_EQ(post.directory, inbound.path().string());
  EXPECT_EQ(post.fromName, "mtally");
  EXPECT_EQ(post.toName, "All");
  EXPECT_EQ(post.subject, "Echomail traffic, summary, 11-01-2026 through 11-30-2026");
  EXPECT_EQ(post.origin, "2:250/1");
  EXPECT_EQ(ftnAddressText(post.from), "2:250/1");
  EXPECT_EQ(ftnAddressText(post.to), "2:250/1");
  EXPECT_EQ(post.password, "");
  EXPECT_EQ(post.charset, PostCharset::Cp437);
  EXPECT_EQ(post.split, 12288u);
  EXPECT_EQ(post.program, "SUMMARY2 1.1.0");
}

TEST(PostSettings, EachSettingTakesItsValue) {
  ScratchDir inbound;
  const EchoPost post = checkPostSettings({{"POSTAREA", "N250_STATS"},
                                           {"POSTDIR", inbound.path().string()},
                                           {"POSTFROM", "Ann Example"},
                                           {"POSTTO", "Net 250"},
                                           {"POSTSUBJECT", "November"},
                                           {"POSTORIGIN", "Example Hub"},
                                           {"POSTADDRESS", "2:250/1.5"},
                                           {"POSTTOADDRESS", "2:250/0"},
                                           {"POSTPASSWORD", "SECRET"},
                                           {"POSTCHARSET", "utf-8"},
                                           {"POSTSPLIT", "1024"}},
                                          reportDefaults());
  EXPECT_EQ(post.area, "N250_STATS");
  EXPECT_EQ(post.fromName, "Ann Example");
  EXPECT_EQ(post.toName, "Net 250");
  EXPECT_EQ(post.subject, "November");
  EXPECT_EQ(post.origin, "Example Hub");
  EXPECT_EQ(ftnAddressText(post.from), "2:250/1.5");
  EXPECT_EQ(ftnAddressText(post.to), "2:250/0");
  EXPECT_EQ(post.password, "SECRET");
  EXPECT_EQ(post.charset, PostCharset::Utf8);
  EXPECT_EQ(post.split, 1024u);
}

TEST(PostSettings, TheDestinationDefaultsToTheOriginGiven) {
  ScratchDir inbound;
  const EchoPost post = checkPostSettings(
      {{"POSTAREA", "STATS"}, {"POSTDIR", inbound.path().string()}, {"POSTADDRESS", "3:633/280"}}, reportDefaults());
  EXPECT_EQ(ftnAddressText(post.to), "3:633/280");
  // The origin line names the system as the report does.
  EXPECT_EQ(post.origin, "2:250/1");
}

TEST(PostSettings, EveryBadSettingIsRefusedByNameWithWhatItTakes) {
  ScratchDir inbound;
  const std::string dir = inbound.path().string();
  testing_support::writeFile(inbound / "file", "x");
  struct Case {
    const char* setting;
    std::string value;
    const char* takes;  // a part of the message
  };
  const std::string umlauts(18, '\x84');  // 18 characters, 36 bytes in UTF-8
  const Case cases[] = {
      {"POSTAREA", "MY ECHO", "without blanks"},
      {"POSTAREA", std::string(61, 'A'), "1 to 60"},
      {"POSTAREA", "-STATS", "neither + nor -"},
      {"POSTAREA", "+STATS", "neither + nor -"},
      {"POSTAREA", "ST\x84TS", "printable ASCII"},
      {"POSTAREA", "ST\tATS", "printable ASCII"},
      {"POSTDIR", dir + "/missing", "does not exist"},
      {"POSTDIR", dir + "/file", "is no directory"},
      {"POSTFROM", std::string(36, 'f'), "at most 35 bytes"},
      {"POSTFROM", "Ann\x01", "control character"},
      {"POSTTO", std::string(36, 't'), "at most 35 bytes"},
      {"POSTSUBJECT", std::string(72, 's'), "at most 71 bytes"},
      {"POSTSUBJECT", "two\nlines", "control character"},
      {"POSTORIGIN", "Hub\r", "control character"},
      {"POSTADDRESS", "2:250", "z:n/f or z:n/f.p"},
      {"POSTADDRESS", "2:250/1@fidonet", "z:n/f or z:n/f.p"},
      {"POSTTOADDRESS", "0:250/1", "z:n/f or z:n/f.p"},
      {"POSTPASSWORD", "NINECHARS", "at most 8 characters"},
      {"POSTCHARSET", "LATIN-1", "CP437 or UTF-8"},
      {"POSTSPLIT", "1023", "1024 to 1048576"},
      {"POSTSPLIT", "1048577", "1024 to 1048576"},
      {"POSTSPLIT", "12k", "1024 to 1048576"},
      {"POSTSPLIT", "-2048", "1024 to 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
    PostSettingValues values{{"POSTAREA", "STATS"}, {"POSTDIR", dir}};
    values[c.setting] = c.value;
    try {
      (void)checkPostSettings(values, reportDefaults());
      ADD_FAILURE() << "accepted";
    } catch (const PostStop& stop) {
      EXPECT_EQ(stop.exitStatus, 2);
      EXPECT_EQ(stop.message.rfind(std::string(c.setting) + ": ", 0), 0u) << stop.message;
      EXPECT_NE(stop.message.find(c.takes), std::string::npos) << stop.message;
    }
  }
  // A name that fits in code page 437 and not as UTF-8.
  try {
    (void)checkPostSettings({{"POSTAREA", "STATS"}, {"POSTDIR", dir}, {"POSTCHARSET", "UTF-8"}, {"POSTTO", umlauts}},
                            reportDefaults());
    ADD_FAILURE() << "accepted";
  } catch (const PostStop& stop) {
    EXPECT_NE(stop.message.find("36 bytes in UTF-8"), std::string::npos) << stop.message;
  }
  EXPECT_EQ(checkPostSettings({{"POSTAREA", "STATS"}, {"POSTDIR", dir}, {"POSTTO", umlauts}}, reportDefaults()).toName,
            umlauts);
}

TEST(PostSettings, RequiredSettingsNamedWithTheirOptions) {
  ScratchDir inbound;
  const std::map<std::string, std::string> optionOf{{"POSTDIR", "--dir"}, {"POSTADDRESS", "--address"}};
  PostDefaults none{"file.txt", "", "mpost 1.1.0"};
  try {
    (void)checkPostSettings({{"POSTAREA", "STATS"}}, none, optionOf);
    ADD_FAILURE();
  } catch (const PostStop& stop) {
    EXPECT_EQ(stop.message.rfind("POSTDIR (--dir): not set", 0), 0u) << stop.message;
  }
  try {
    (void)checkPostSettings({{"POSTAREA", "STATS"}, {"POSTDIR", inbound.path().string()}}, none, optionOf);
    ADD_FAILURE();
  } catch (const PostStop& stop) {
    EXPECT_EQ(stop.message.rfind("POSTADDRESS (--address): not set", 0), 0u) << stop.message;
  }
  // A report whose configuration lines give no address needs POSTADDRESS.
  try {
    (void)checkPostSettings({{"POSTAREA", "STATS"}, {"POSTDIR", inbound.path().string()}},
                            PostDefaults{"s", "", "SUMMARY2 1.1.0"});
    ADD_FAILURE();
  } catch (const PostStop& stop) {
    EXPECT_EQ(stop.message.rfind("POSTADDRESS: not set", 0), 0u) << stop.message;
  }
}

}  // namespace
