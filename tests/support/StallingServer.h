#pragma once
// Test helper: an HTTP server on the loopback interface that serves a file the way a
// stalled source does: it announces the whole length, sends the first half and then
// nothing more, holding the connection open until the server goes. Each connection
// (a probe, then the conversion) gets the same. Also: whether a process has a thread
// waiting on the network, the way the media library waits for a socket's data.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class TStallingServer {
 public:
  explicit TStallingServer(const std::string& File, const std::string& Name = "source")
      : Body_(std::istreambuf_iterator<char>(std::ifstream(File, std::ios::binary).rdbuf()), {}), Name_(Name) {
    Listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    if (Listen_ < 0 || bind(Listen_, reinterpret_cast<sockaddr*>(&Address), Size) != 0 || listen(Listen_, 8) != 0 ||
        getsockname(Listen_, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
      return;
    Port_ = ntohs(Address.sin_port);
    if (pipe2(Wake_, O_CLOEXEC) != 0) return;
    Thread_ = std::thread([this] { Serve(); });
  }
  ~TStallingServer() {
    if (Thread_.joinable()) {
      [[maybe_unused]] const ssize_t n = write(Wake_[1], "x", 1);
      Thread_.join();
    }
    for (const int Fd : Connections_) close(Fd);
    for (const int Fd : {Listen_, Wake_[0], Wake_[1]})
      if (Fd >= 0) close(Fd);
  }
  TStallingServer(const TStallingServer&) = delete;
  TStallingServer& operator=(const TStallingServer&) = delete;

  bool Ok() const { return Port_ > 0 && Body_.size() > 2; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port_) + "/" + Name_; }
  // Connections that have been sent their half.
  int HalvesSent() const { return HalvesSent_; }

 private:
  void Serve() {
    for (;;) {
      pollfd Fds[2] = {{Listen_, POLLIN, 0}, {Wake_[0], POLLIN, 0}};
      if (poll(Fds, 2, -1) < 0) continue;
      if (Fds[1].revents) break;
      const int Fd = accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (Fd < 0) continue;
      Connections_.push_back(Fd);
      // One thread a connection: a client that stops reading holds up no other.
      Senders_.emplace_back([this, Fd] { Answer(Fd); });
    }
    for (std::thread& Sender : Senders_) Sender.join();
  }
  void Answer(int Fd) {
    // The request, to its blank line; what it asks for does not matter.
    std::string Request;
    char Buffer[1024];
    while (Request.find("\r\n\r\n") == std::string::npos) {
      pollfd Fds[2] = {{Fd, POLLIN, 0}, {Wake_[0], POLLIN, 0}};
      if (poll(Fds, 2, -1) < 0) continue;
      if (Fds[1].revents) return;
      const ssize_t n = read(Fd, Buffer, sizeof Buffer);
      if (n <= 0) return;
      Request.append(Buffer, size_t(n));
    }
    // No "Accept-Ranges": the client reads straight through and never seeks.
    const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(Body_.size()) + "\r\nConnection: close\r\n\r\n";
    if (SendAll(Fd, Head.data(), Head.size()) && SendAll(Fd, Body_.data(), Body_.size() / 2)) ++HalvesSent_;
  }
  // Sends everything unless the server is going (a client that stopped reading).
  bool SendAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
      pollfd Fds[2] = {{Fd, POLLOUT, 0}, {Wake_[0], POLLIN, 0}};
      if (poll(Fds, 2, -1) < 0) continue;
      if (Fds[1].revents) return false;
      const ssize_t n = send(Fd, Data, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      Data += n;
      Size -= size_t(n);
    }
    return true;
  }

  std::string Body_, Name_;
  int Listen_ = -1, Port_ = 0;
  int Wake_[2] = {-1, -1};
  std::vector<int> Connections_;  // held open until the server goes
  std::vector<std::thread> Senders_;
  std::atomic<int> HalvesSent_{0};
  std::thread Thread_;
};

// Whether a thread of process Pid sits in the media library's wait for a socket: a
// poll of one descriptor for 100 ms, again and again until data or an interrupt comes.
inline bool WaitsOnTheNetwork(pid_t Pid) {
  std::error_code Error;
  for (const auto& Task : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
    std::ifstream In(Task.path() / "syscall");
    std::string Number, Fds, Count, Timeout;
    if (In >> Number >> Fds >> Count >> Timeout && Number == "7" && Count == "0x1" && Timeout == "0x64") return true;
  }
  return false;
}

// Waits until a thread of Pid waits on the network, seen at five looks in a row (a read
// or write that passes looks there for a moment only); false after Limit (a hang check).
inline bool WaitUntilWaitingOnTheNetwork(pid_t Pid, std::chrono::seconds Limit = std::chrono::seconds(60)) {
  const auto Until = std::chrono::steady_clock::now() + Limit;
  for (int Seen = 0; Seen < 5; Seen = WaitsOnTheNetwork(Pid) ? Seen + 1 : 0) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
