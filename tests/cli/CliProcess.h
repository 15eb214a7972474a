#pragma once
// Runs the built tessavid-cli as a child process: its standard output and error are
// collected, a watcher may act on its output while it runs (to send it a signal), and a
// deadline kills a child that hangs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/TempFolder.h"

extern char** environ;

namespace cli_test {

struct TCliResult {
  int Status = -1;   // exit status; -1 when killed by a signal or at the deadline
  int Signal = 0;    // the signal that ended the child
  bool TimedOut = false;
  std::string Out, Err;
};

// Called with the output collected so far whenever more arrives; Pid is the child.
using TWatcher = std::function<void(pid_t Pid, const std::string& Out)>;

inline TCliResult RunCli(const std::vector<std::string>& Args, const std::string& WorkingFolder = "",
                         const TWatcher& Watcher = nullptr,
                         std::chrono::seconds Deadline = std::chrono::seconds(60)) {
  TCliResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!WorkingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, WorkingFolder.c_str());
  // The child starts with the default actions for the signals the tests send, whatever
  // the test runner ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = {TESSAVID_CLI};
  args.insert(args.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, TESSAVID_CLI, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }

  const auto end = std::chrono::steady_clock::now() + Deadline;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, int(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.Out : result.Err).append(buffer, size_t(n));
      if (i == 0 && Watcher) Watcher(pid, result.Out);
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

inline std::string Media(const std::string& Name) { return std::string(TESSAVID_TEST_MEDIA_DIR) + "/" + Name; }

// A run's status and output, for a failure message.
inline std::string Describe(const TCliResult& R) {
  return "status " + std::to_string(R.Status) + ", signal " + std::to_string(R.Signal) + "\n--- out\n" + R.Out +
         "--- err\n" + R.Err;
}

// The "ended" events of a --json run: file as given -> outcome.
inline std::multimap<std::string, std::string> Ended(const std::string& Out) {
  static const std::regex ended(R"re(^\{"event":"ended".*"file":"([^"]*)","outcome":"([a-z_]*)")re");
  std::multimap<std::string, std::string> events;
  std::istringstream lines(Out);
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, m, ended)) events.emplace(m[1], m[2]);
  return events;
}

}  // namespace cli_test
