// A game stand-in for launch tests. It reads QUARVEL_HANDOFF, QUARVEL_API and
// QUARVEL_GAME, fetches the hand-off once, writes what it saw to a JSON file
// and ends as asked.
//
//   fake-game --out FILE [--exit CODE] [--signal SIGNO] [--sleep-ms MS]
//             [--wait-for FILE] [--no-fetch] [--say LINE]... [--read-input]
//             [any other arguments]
//
// The report holds the three variables (null when unset), the fetch's HTTP
// status and body (or curl's error), the working folder, every argument,
// what its standard input and output are, and the descriptors open beyond
// the standard three. --say prints LINE on standard output first;
// --read-input reads standard input to its end and reports what came. It is written under a
// temporary name and renamed, so a reader never sees half of it. --wait-for
// keeps the game running until FILE exists (a minute at most).
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

nlohmann::json variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? nlohmann::json(value) : nlohmann::json(nullptr);
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void fetch(const char* address, nlohmann::json& report) {
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url = std::string("http://") + address;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  report["status"] = status;
  report["body"] = body;
  report["curl_error"] = rc == CURLE_OK ? "" : curl_easy_strerror(rc);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string wait_for;
  int exit_code = 0;
  int signal_number = 0;
  long sleep_ms = 0;
  bool do_fetch = true;
  bool read_input = false;
  std::vector<std::string> say;
  nlohmann::json report;
  report["args"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    report["args"].push_back(arg);
    const bool has_value = i + 1 < argc;
    if (arg == "--out" && has_value) out = argv[i + 1];
    if (arg == "--exit" && has_value) exit_code = std::atoi(argv[i + 1]);
    if (arg == "--signal" && has_value) signal_number = std::atoi(argv[i + 1]);
    if (arg == "--sleep-ms" && has_value) sleep_ms = std::atol(argv[i + 1]);
    if (arg == "--wait-for" && has_value) wait_for = argv[i + 1];
    if (arg == "--no-fetch") do_fetch = false;
    if (arg == "--say" && has_value) say.emplace_back(argv[i + 1]);
    if (arg == "--read-input") read_input = true;
  }
  for (const auto& line : say) std::cout << line << '\n' << std::flush;
  if (read_input) report["input"] = std::string(std::istreambuf_iterator<char>(std::cin), {});

  report["program"] = argv[0];
  report["handoff"] = variable("QUARVEL_HANDOFF");
  report["api"] = variable("QUARVEL_API");
  report["game"] = variable("QUARVEL_GAME");
  report["inherited"] = variable("QUARVEL_TEST_INHERITED");
  report["cwd"] = std::filesystem::current_path().string();
  for (const auto& [name, fd] : {std::pair{"stdin", 0}, std::pair{"stdout", 1}}) {
    std::error_code ec;
    report[name] = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  }
  report["fds"] = nlohmann::json::array();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    // The listing's own descriptor is the only one that may be extra.
    if (fd > 2 && target.string().find("/proc/") == std::string::npos) report["fds"].push_back(target.string());
  }
  if (do_fetch && report["handoff"].is_string()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    fetch(std::getenv("QUARVEL_HANDOFF"), report);
  }

  if (!out.empty()) {
    const std::string temp = out + ".tmp";
    std::ofstream(temp) << report.dump();
    std::filesystem::rename(temp, out);
  }
  if (!wait_for.empty()) {
    // Gives up after a minute so that a failed test leaves no game behind.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(wait_for) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  if (signal_number != 0) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
  return exit_code;
}
