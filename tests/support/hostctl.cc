/*
 * Spawns the host control program with a merged environment and two pipes: requests go as JSON
 * lines to its standard input, and a reader thread parses each output line into lines_ and
 * raw_lines_ under mutex_, notifying changed_. call() numbers requests from next_id_ and waits in
 * that log for the line whose id matches; answer(), position(), events() and wait() all search the
 * same growing log. finish() closes the input, waits for the exit and joins the reader; the
 * destructor calls it before closing the output pipe.
 */
#include "tests/support/hostctl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace quarvel::test {

HostCtl::HostCtl(const std::string& program, const std::map<std::string, std::string>& env) {
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    // Drops an inherited entry when env overrides its name, the text before the first '='.
    if (!env.contains(std::string(line.substr(0, line.find('='))))) env_texts.emplace_back(line);
  }
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program_text = program;
  // argv points into program_text, which must stay alive until posix_spawn has run.
  char* argv[] = {program_text.data(), nullptr};

  int in[2];
  int out[2];
  // Both pipes are close-on-exec; the dup2 actions give the child copies without that flag on
  // descriptors 0 and 1.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // posix_spawn takes program as a path and does not search PATH.
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns the error number itself rather than setting errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  input_ = in[1];
  output_ = out[0];
  reader_ = std::thread([this] { read_lines(); });
}

HostCtl::~HostCtl() {
  (void)finish();
  ::close(output_);
}

void HostCtl::read_lines() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    // End of input, once the child's output is closed, ends the thread.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::string raw = pending.substr(0, end);
      // With exceptions off a non-JSON line parses to a discarded value, which is still stored so
      // lines_ and raw_lines_ keep the same indices.
      auto line = nlohmann::json::parse(raw, nullptr, false);
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        raw_lines_.push_back(std::move(raw));
      }
      changed_.notify_all();
    }
  }
}

nlohmann::json HostCtl::call(const std::string& command, const nlohmann::json& args) {
  // Ids start at 1 and rise by one per call().
  const int id = next_id_++;
  send(id, command, args);
  return answer(id);
}

void HostCtl::send(const nlohmann::json& id, const std::string& command, const nlohmann::json& args) {
  send(nlohmann::json({{"id", id}, {"cmd", command}, {"args", args}}));
}

void HostCtl::send(const nlohmann::json& request) { send_line(request.dump()); }

void HostCtl::send_line(const std::string& text) {
  const std::string line = text + "\n";
  // A short or failed write is reported as a test failure and not retried.
  if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "cannot send " << line;
  }
}

nlohmann::json HostCtl::answer(const nlohmann::json& id) const {
  nlohmann::json found;
  // The predicate rescans every line each time changed_ fires, so an answer that already arrived
  // is found at once; the first line with the id wins.
  const bool answered = wait([&](const std::vector<nlohmann::json>& lines) {
    for (const auto& line : lines) {
      if (line.is_object() && line.contains("id") && line["id"] == id) {
        found = line;
        return true;
      }
    }
    return false;
  });
  // On timeout found stays null.
  if (!answered) ADD_FAILURE() << "no answer to call " << id.dump();
  return found;
}

std::size_t HostCtl::position(const nlohmann::json& id) const {
  (void)answer(id);
  const auto all = lines();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object() && all[i].contains("id") && all[i]["id"] == id) return i;
  }
  return all.size();
}

std::vector<nlohmann::json> HostCtl::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> HostCtl::raw_lines() const {
  std::lock_guard lock(mutex_);
  return raw_lines_;
}

std::vector<nlohmann::json> HostCtl::events(const std::string& name) const {
  std::vector<nlohmann::json> out;
  for (const auto& l : lines()) {
    // Lines that are not objects or have no event member are skipped.
    if (l.is_object() && l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
  }
  return out;
}

bool HostCtl::wait(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(lines_); });
}

int HostCtl::finish() {
  // Later calls return the first result, so the destructor can call it after a test already did.
  if (finished_) return status_;
  finished_ = true;
  ::close(input_);
  int status = 0;
  // waitpid with WNOHANG reaps the child only once it has exited; an exit by signal is recorded as
  // -1.
  if (wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    reader_.join();
    return status_;
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  // After a kill status_ keeps its -1.
  reader_.join();
  return status_;
}

}  // namespace quarvel::test
