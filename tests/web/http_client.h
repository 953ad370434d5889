#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkarin::testing {

// An HTTP answer as it came over the socket.
struct HttpAnswer {
    bool answered = false;  // a status line came (else the server closed or kept silent)
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string raw;  // everything received

    // The first header called `name` (lower case).
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (key == name)
                return value;
        return std::nullopt;
    }
};

// A plain HTTP/1.1 client on one TCP connection to 127.0.0.x, for the tests: it sends what it
// is given and reads until the server closes or `timeout` passes.
class HttpConnection {
public:
    // Connects from `from` (a 127.0.0.x address, so that a test can play several clients) to
    // 127.0.0.1:`port`. connected() tells whether it worked.
    explicit HttpConnection(std::uint16_t port, const char* from = "127.0.0.1") {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = socket_ >= 0 &&
                     ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(socket_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~HttpConnection() {
        if (socket_ >= 0)
            ::close(socket_);
    }
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return connected_; }

    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads until the server closes the connection (true) or `timeout` passes (false).
    bool read_to_end(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;  // closed (or reset)
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads one answer to a GET on a connection kept alive for more requests: its head and the body
    // that its Content-Length announces. Returns it (with answered false when the server closed
    // the connection or `timeout` passed first) and forgets its bytes, so that the next call
    // reads the next answer.
    HttpAnswer read_one_answer(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        for (;;) {
            const std::optional<std::size_t> length = complete_answer_length();
            if (length) {
                HttpAnswer answer = parse(received_.substr(0, *length));
                received_.erase(0, *length);
                return answer;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};  // closed (or reset) before the whole answer came
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // What came so far, parsed.
    HttpAnswer answer() const { return parse(received_); }

private:
    // The length of the first answer in what came so far, once all of it came.
    std::optional<std::size_t> complete_answer_length() const {
        const std::size_t head_end = received_.find("\r\n\r\n");
        if (head_end == std::string::npos)
            return std::nullopt;
        const std::optional<std::string> length =
            parse(received_.substr(0, head_end + 4)).header("content-length");
        const std::size_t body = length ? std::stoul(*length) : 0;
        if (received_.size() < head_end + 4 + body)
            return std::nullopt;
        return head_end + 4 + body;
    }

    static HttpAnswer parse(const std::string& received) {
        HttpAnswer answer;
        answer.raw = received;
        const std::size_t head_end = received.find("\r\n\r\n");
        if (!received.starts_with("HTTP/1.") || head_end == std::string::npos)
            return answer;
        answer.answered = true;
        answer.status = std::stoi(received.substr(9, 3));
        std::size_t line = received.find("\r\n") + 2;
        while (line < head_end) {
            const std::size_t next = received.find("\r\n", line);
            const std::string text = received.substr(line, next - line);
            const std::size_t colon = text.find(':');
            std::string name = text.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            answer.headers.emplace_back(std::move(name), std::move(value));
            line = next + 2;
        }
        answer.body = received.substr(head_end + 4);
        return answer;
    }

    int socket_ = -1;
    bool connected_ = false;
    std::string received_;
};

// One request on a connection of its own (`Connection: close` is added), its answer read to
// the end. `headers` are whole lines without their CRLF.
inline HttpAnswer http_request(std::uint16_t port, const std::string& method,
                               const std::string& target,
                               const std::vector<std::string>& headers = {},
                               const char* from = "127.0.0.1", const std::string& body = "") {
    HttpConnection connection(port, from);
    if (!connection.connected())
        return {};
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const std::string& line : headers)
        request += line + "\r\n";
    request += "Connection: close\r\n\r\n" + body;
    connection.send(request);
    connection.read_to_end(std::chrono::seconds(10));
    return connection.answer();
}

}  // namespace velkarin::testing
