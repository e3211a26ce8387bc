// A loopback HTTP server that serves a page of a foreign origin, for tests
// of what frames of other origins may reach.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace quarvel::test {

// Serves a page of another origin at /frame that runs `frame_script`;
// answers every other request with "pong" and a permissive CORS header.
class FrameServer {
 public:
  explicit FrameServer(std::string frame_script) : frame_script_(std::move(frame_script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (true) {
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer < 0) return;
        char buffer[4096];
        const auto got = ::recv(peer, buffer, sizeof buffer, 0);
        const bool frame = got > 0 &&
                           std::string_view(buffer, static_cast<std::size_t>(got)).starts_with("GET /frame ");
        const std::string body = frame ? "<!doctype html><script>" + frame_script_ + "</script>" : "pong";
        const std::string answer = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: " +
                                   std::string(frame ? "text/html" : "text/plain") +
                                   "\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(peer);
        if (!frame) ++requests;
      }
    });
  }
  ~FrameServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }
  std::atomic<int> requests{0};

 private:
  std::string frame_script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quarvel::test
