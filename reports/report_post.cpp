// Posting the report just written.
#include "report_post.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "cp437.h"
#include "descriptor.h"
#include "failure.h"
#include "post.h"
#include "post_settings.h"
#include "report.h"
#include "report_text.h"
#include "version.h"

extern char** environ;

namespace {

void writeAllTo(int fd, const std::string& text) {
  // Only a note on the terminal: the packet is in place whatever happens.
  (void)writeAll(fd, text.data(), text.size());
}

}  // namespace

std::string reportPostSubject(ReportKind kind, const ReportTexts& texts) {
  return std::string("Echomail traffic, ") + (kind == ReportKind::Detail ? "detailed" : "summary") + ", " +
         printableText(texts.periodFirstDate) + " through " + printableText(texts.periodLastDate);
}

void writeAndPostReport(ReportKind kind, const ReportTexts& texts, const std::string& filters,
                        const std::string& extractName, int stdoutFd, const std::string& damageNote,
                        const ReportFormats& formats) {
  const PostSettingValues values = postSettingsFromEnvironment(environ);
  if (!postingAsked(values)) {
    writeReport(kind, texts, filters, extractName, stdoutFd, damageNote, formats);
    return;
  }
  const char* module = kind == ReportKind::Detail ? "DETAIL2" : "SUMMARY2";
  PostDefaults defaults;
  defaults.subject = reportPostSubject(kind, texts);
  // The default subject fits by itself unless the period texts are odd.
  if (defaults.subject.size() > kMaxSubjectSize) defaults.subject.resize(kMaxSubjectSize);
  defaults.address = systemAddress(texts.configLine5, texts.configLine6, texts.configLine7);
  defaults.program = std::string(module) + " " + kSystemVersion;
  EchoPost post;
  try {
    post = checkPostSettings(values, defaults);
  } catch (const PostStop& stop) {
    throw ModuleStop{stop.exitStatus, stop.message, false};
  }

  writeReport(kind, texts, filters, extractName, stdoutFd, damageNote, formats);

  try {
    const PostResult result =
        postText(post, readTextToPost(texts.reportName, " to post it", false), texts.reportName, std::time(nullptr));
    if (::isatty(stdoutFd) == 1) {
      writeAllTo(stdoutFd, codePage437ToUtf8("Posted to " + post.area + ": " + std::to_string(result.messages) +
                                             (result.messages == 1 ? " message in " : " messages in ") +
                                             printableText(result.packetPath)) +
                               "\n");
    }
  } catch (const PostStop& stop) {
    throw ModuleStop{stop.exitStatus, stop.message + "; the report stays in " + printableText(texts.reportName), false};
  } catch (const RunError& error) {
    throw RunError{error.number, error.place + " (the report stays in " + printableText(texts.reportName) + ")"};
  }
}
