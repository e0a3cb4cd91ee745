// Helpers shared by the tests: log records built from fields, scratch
// directories, and running the built programs.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log_record.h"

namespace testing_support {

// The fields of a log record a test cares about; the rest keeps the
// mailer's usual form (date_len 6, text4_len 0).
struct RecordFields {
  std::string date = "910101";
  std::string area = "FIDONEWS";
  std::int16_t zone = 1;
  std::int16_t net = 100;
  std::int16_t node = 1;
  std::int16_t point = 0;
  std::int16_t dup_count = 0;
  std::int16_t traffic_count = 1;
  int area_len = -1;            // -1: the length of `area`
  unsigned char filler = 0x00;  // bytes of area after area_len
  std::uint8_t date_len = 6;
};

inline RecordBytes makeRecord(const RecordFields& f) {
  LogRecord record;
  record.date_len = f.date_len;
  for (int i = 0; i < kDateSize; ++i) {
    record.date[static_cast<std::size_t>(i)] =
        i < static_cast<int>(f.date.size()) ? static_cast<unsigned char>(f.date[static_cast<std::size_t>(i)]) : 0;
  }
  record.area.fill(f.filler);
  for (std::size_t i = 0; i < f.area.size() && i < record.area.size(); ++i) {
    record.area[i] = static_cast<unsigned char>(f.area[i]);
  }
  record.area_len = static_cast<std::uint8_t>(f.area_len < 0 ? static_cast<int>(f.area.size()) : f.area_len);
  record.zone = f.zone;
  record.net = f.net;
  record.node = f.node;
  record.point = f.point;
  record.dup_count = f.dup_count;
  record.traffic_count = f.traffic_count;
  return serializeLogRecord(record);
}

inline std::string recordString(const RecordFields& f) {
  const RecordBytes bytes = makeRecord(f);
  return std::string(bytes.begin(), bytes.end());
}

// A log made of the records in order.
inline std::string logBytes(const std::vector<RecordFields>& records) {
  std::string log;
  for (const RecordFields& f : records) log += recordString(f);
  return log;
}

// The extract record mtally makes of a log record, stated plainly: the area
// cut to its length and completed by zero bytes, a point of two blanks made
// zero, every other byte as in the log.
inline std::string extractRecordOf(const RecordFields& f) {
  std::string bytes = recordString(f);
  const std::size_t length = f.area_len < 0 ? f.area.size() : static_cast<std::size_t>(f.area_len);
  for (std::size_t k = length < 16 ? length : 16; k < 16; ++k) bytes[13 + k] = '\0';
  if (f.point == 0x2020) bytes[35] = bytes[36] = '\0';
  return bytes;
}

// Environment variables of the test process, each put back as it was
// (set to its value, or unset) when this ends.
class SavedEnvironment {
 public:
  SavedEnvironment() = default;
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;
  ~SavedEnvironment() { restore(); }
  void keep(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value == nullptr ? std::optional<std::string>() : std::string(value));
  }
  void restore() {
    for (const auto& [name, value] : saved_) {
      if (value.has_value()) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    saved_.clear();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A hub's sorted extract, as LSORT leaves DL3.TST: links 2:250/1 to
// 2:250/`nodes`, each in every one of `areas` (in their order) on
// 10 February 1995, with traffic and duplicates that vary by link and area.
inline std::string hubExtract(const std::vector<std::string>& areas, std::int16_t nodes) {
  std::string bytes;
  for (std::int16_t node = 1; node <= nodes; ++node) {
    for (std::size_t area = 0; area < areas.size(); ++area) {
      RecordFields f;
      f.date = "950210";
      f.zone = 2;
      f.net = 250;
      f.node = node;
      f.area = areas[area];
      f.traffic_count = static_cast<std::int16_t>(1 + (node * 7 + static_cast<int>(area)) % 300);
      f.dup_count = static_cast<std::int16_t>(area % 3);
      bytes += extractRecordOf(f);
    }
  }
  return bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The lines of a text, without their line ends.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// The blank-separated words of a line.
inline std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  std::string word;
  while (in >> word) result.push_back(word);
  return result;
}

// The names in a directory, sorted.
inline std::vector<std::string> directoryNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh directory under the system's temporary directory, removed with
// its contents when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mtally-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A hubmail.aut of eight lines, lines 5 to 7 holding zone, net and node.
inline std::string sampleMailerConfiguration() {
  return "HUBMAIL configuration\r\nSysop Name\r\nSystem Name\r\nCity\r\n"
         "Zone  1\r\nNet   100\r\nNode  1\r\nEnd\r\n";
}

inline std::filesystem::path programPath(const std::string& name) {
  return std::filesystem::path(MTALLY_BIN_DIR) / name;
}

struct RunResult {
  int exitStatus = -1;  // exit status, or 128 + signal
  std::string output;   // standard output
  std::string errors;   // standard error
};

struct RunOptions {
  std::vector<std::string> arguments;
  std::string input;                               // standard input (a pipe)
  std::map<std::string, std::string> environment;  // added to a small base
  std::string fakeDate;                            // "1995-02-14": run under faketime
  // Root may write any file: a test of refused access runs the program as
  // the user nobody (the directory must then be open to it).
  bool asNobody = false;
  // A limit on the size of the files the program writes (RLIMIT_FSIZE);
  // past it a write fails with EFBIG.
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

inline std::string readAllFd(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// The command that runs a program with its arguments.
inline std::vector<std::string> programCommand(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  argv.push_back(program.string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// A small, fixed environment (PATH, HOME, TZ) with the given entries added.
inline std::vector<std::string> programEnvironment(const std::map<std::string, std::string>& extra,
                                                   const std::string& fakeDate) {
  std::map<std::string, std::string> env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", "/tmp"}, {"TZ", "UTC"}};
  if (!fakeDate.empty()) {
    // The date through faketime's library, preloaded as the faketime
    // program does it, with the clock running from noon of that day. The
    // program itself is not used: killed by a signal, it leaves its
    // semaphore behind under its process number, and a later faketime run
    // that gets the same number then fails.
    env["LD_PRELOAD"] = "/usr/$LIB/faketime/libfaketime.so.1";
    env["FAKETIME"] = "@" + fakeDate + " 12:00:00";
    // The library comes ahead of the address sanitizer's runtime, which a
    // sanitized program would otherwise refuse to start with.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  for (const auto& [key, value] : extra) env[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  return entries;
}

// The preloaded faketime library makes a shared memory object and a
// semaphore named after the process that loads it first (its children
// share them) and removes them at that process's exit. A program that
// hands over by exec, or is killed, leaves them behind, and a later run
// that gets the same process number fails at its start. So each run
// removes what is left under its own number before the exec (any run
// leaves them on this machine, not only the tests'), and what it left
// itself once it is over. No memory is allocated: it runs between fork
// and exec.
inline void removeFakeTimeLeftovers(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/faketime_shm_%ld", static_cast<long>(pid));
  ::shm_unlink(name);
  std::snprintf(name, sizeof name, "/faketime_sem_%ld", static_cast<long>(pid));
  ::sem_unlink(name);
}

// Runs a program in a directory with a small, fixed environment (PATH,
// HOME, and what the options add) and standard input and output as pipes
// and files, so that it sees no terminal.
inline RunResult runProgram(const std::filesystem::path& program, const std::filesystem::path& directory,
                            const RunOptions& options = {}) {
  std::vector<std::string> argv = programCommand(program, options.arguments);
  std::vector<std::string> envStrings = programEnvironment(options.environment, options.fakeDate);

  ::signal(SIGPIPE, SIG_IGN);
  const int out = ::memfd_create("stdout", 0);
  const int err = ::memfd_create("stderr", 0);
  int inPipe[2];
  if (::pipe(inPipe) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (options.asNobody && ::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const uid_t uid = nobody ? nobody->pw_uid : 65534;
      const gid_t gid = nobody ? nobody->pw_gid : 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(125);
    }
    if (options.fileSizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    removeFakeTimeLeftovers(::getpid());
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  std::size_t written = 0;
  while (written < options.input.size()) {
    const ssize_t put = ::write(inPipe[1], options.input.data() + written, options.input.size() - written);
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  ::close(inPipe[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  removeFakeTimeLeftovers(pid);
  RunResult result;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::lseek(out, 0, SEEK_SET);
  ::lseek(err, 0, SEEK_SET);
  result.output = readAllFd(out);
  result.errors = readAllFd(err);
  ::close(out);
  ::close(err);
  return result;
}

}  // namespace testing_support
