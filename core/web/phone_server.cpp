#include "core/web/phone_server.h"

#include <microhttpd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/common/local_time.h"
#include "core/common/system_error_text.h"
#include "core/web/failure_counter.h"
#include "core/web/phone_json.h"
#include "core/web/web_files.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velkarin {

namespace {

constexpr const char* SECURITY_HEADERS[][2] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
    {"X-Frame-Options", "DENY"},
};

constexpr const char* TEXT_TYPE = "text/plain; charset=utf-8";
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
// The listen queue: connections past CONNECTION_LIMIT wait here, and past it the system
// refuses them.
constexpr int LISTEN_BACKLOG = 16;
// Each connection's memory: room for MAX_HEADER_BYTES of headers and the answer's buffers, so
// that a request a little past the limit reaches the handler and gets its answer with every
// header; one far past it is refused by the library itself.
constexpr std::size_t CONNECTION_MEMORY = 32 * 1024;

// An answer before it goes out.
struct Answer {
    unsigned status = MHD_HTTP_OK;
    std::string content_type = TEXT_TYPE;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Answer text_answer(unsigned status, std::string text) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(text) + "\n";
    return answer;
}

Answer json_answer(const nlohmann::ordered_json& json) {
    Answer answer;
    answer.content_type = JSON_TYPE;
    answer.body = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return answer;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A query's name or value with its %XX escapes and '+' decoded (a broken escape stays as is).
std::string query_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// A request's target split into its path and its query's parameters, each kept as sent.
struct Target {
    std::string_view path;
    std::vector<std::string_view> parameters;  // "name=value", empty ones left out
};

Target split_target(std::string_view target) {
    Target split;
    const std::size_t question = target.find('?');
    split.path = target.substr(0, question);
    if (question == std::string_view::npos)
        return split;
    std::string_view query = target.substr(question + 1);
    const std::size_t fragment = query.find('#');
    query = query.substr(0, fragment);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        if (!parameter.empty())
            split.parameters.push_back(parameter);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return split;
}

std::string parameter_name(std::string_view parameter) {
    return query_decoded(parameter.substr(0, parameter.find('=')));
}

std::string parameter_value(std::string_view parameter) {
    const std::size_t equals = parameter.find('=');
    return equals == std::string_view::npos ? std::string()
                                            : query_decoded(parameter.substr(equals + 1));
}

// The value of the first query parameter called `name`.
std::optional<std::string> query_value(const Target& target, std::string_view name) {
    for (const std::string_view parameter : target.parameters)
        if (parameter_name(parameter) == name)
            return parameter_value(parameter);
    return std::nullopt;
}

// Where a link with the token goes once the cookie is set: the same path with its other
// parameters, never another site ("//host" is a link to one).
std::string location_without_token(const Target& target) {
    std::string location(target.path);
    if (!location.starts_with('/') || location.starts_with("//"))
        location = "/";
    char separator = '?';
    for (const std::string_view parameter : target.parameters) {
        if (parameter_name(parameter) == "t")
            continue;
        location += separator;
        location += parameter;
        separator = '&';
    }
    return location;
}

// The client's address as text ("192.168.1.20"); one key for any other family.
std::string client_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET)
        return "other";
    sockaddr_in address{};
    std::memcpy(&address, info->client_addr, sizeof address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address.sin_addr);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::optional<std::string> header(MHD_Connection* connection, MHD_ValueKind kind,
                                  const char* name) {
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// The bytes of the request line and the headers as they came.
std::size_t header_bytes(MHD_Connection* connection, std::string_view target,
                         std::string_view method, std::string_view version) {
    std::size_t total = method.size() + target.size() + version.size() + 4;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char*, std::size_t key_size, const char*,
           std::size_t value_size) {
            *static_cast<std::size_t*>(cls) += key_size + value_size + 4;
            return MHD_YES;
        },
        &total);
    return total;
}

// The day in the query parameter `name`; `fallback` when there is none, nothing when it is no
// "YYYY-MM-DD".
std::optional<CalendarDay> day_parameter(const Target& target, const char* name,
                                         CalendarDay fallback) {
    const auto text = query_value(target, name);
    if (!text)
        return fallback;
    return parse_day_text(*text);
}

// The records asked for: HISTORY_DEFAULT_LIMIT when none, nothing when not a whole number
// within 1 to HISTORY_MAX_LIMIT.
std::optional<int> history_limit(const Target& target) {
    const auto text = query_value(target, "limit");
    if (!text)
        return HISTORY_DEFAULT_LIMIT;
    if (text->empty() || text->size() > 4)
        return std::nullopt;
    int limit = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        limit = limit * 10 + (c - '0');
    }
    if (limit < 1 || limit > HISTORY_MAX_LIMIT)
        return std::nullopt;
    return limit;
}

const char* content_type_of(std::string_view name) {
    if (name.ends_with(".html"))
        return "text/html; charset=utf-8";
    if (name.ends_with(".css"))
        return "text/css; charset=utf-8";
    if (name.ends_with(".js"))
        return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}

std::optional<Answer> file_answer(std::string_view path) {
    const std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
    for (const WebFile& file : web_files()) {
        if (file.name == name) {
            Answer answer;
            answer.content_type = content_type_of(file.name);
            answer.body = std::string(file.content);
            return answer;
        }
    }
    return std::nullopt;
}

// The state of one request between the library's calls.
struct Request {
    std::string target;  // as sent, with its query
    bool answered = false;
    // Its head came and announced no body: it is answered at the library's next call, when it
    // is whole (an answer queued before would close the connection).
    bool waiting_for_end = false;
};

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket NO_SOCKET = INVALID_SOCKET;
void close_socket(NativeSocket socket) {
    closesocket(socket);
}
int last_socket_error() {
    return WSAGetLastError();
}
constexpr int ADDRESS_IN_USE = WSAEADDRINUSE;
std::string socket_error_text(int error) {
    return error_code_text(std::error_code(error, std::system_category()));
}
#else
using NativeSocket = int;
constexpr NativeSocket NO_SOCKET = -1;
void close_socket(NativeSocket socket) {
    ::close(socket);
}
int last_socket_error() {
    return errno;
}
constexpr int ADDRESS_IN_USE = EADDRINUSE;
std::string socket_error_text(int error) {
    return errno_text(error);
}
#endif

// A socket listening on `address`, non-blocking. Throws PhoneServerError.
NativeSocket listen_on(const PhoneServerAddress& address) {
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(address.port);
    if (inet_pton(AF_INET, address.ipv4.c_str(), &socket_address.sin_addr) != 1)
        throw PhoneServerError(PhoneServerError::Kind::Other, address.port,
                               "IPv4 アドレスではありません: " + address.ipv4);
    const NativeSocket listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener == NO_SOCKET)
        throw PhoneServerError(PhoneServerError::Kind::Other, address.port,
                               socket_error_text(last_socket_error()));
    const auto fail = [&](int error) {
        close_socket(listener);
        throw PhoneServerError(error == ADDRESS_IN_USE ? PhoneServerError::Kind::PortInUse
                                                       : PhoneServerError::Kind::Other,
                               address.port, socket_error_text(error));
    };
#ifdef _WIN32
    // Without it Windows lets another program bind the same port beside this one.
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    u_long non_blocking = 1;
    if (ioctlsocket(listener, FIONBIO, &non_blocking) != 0)
        fail(last_socket_error());
#else
    // A restart binds again at once while the last run's connections linger; a port that
    // another socket listens on stays refused.
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const int flags = fcntl(listener, F_GETFL);
    if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(listener, F_SETFD, FD_CLOEXEC) != 0)
        fail(last_socket_error());
#endif
    if (bind(listener, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) !=
            0 ||
        listen(listener, LISTEN_BACKLOG) != 0)
        fail(last_socket_error());
    return listener;
}

std::uint16_t bound_port(NativeSocket listener) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    return ntohs(bound.sin_port);
}

}  // namespace

std::string port_in_use_text(std::uint16_t port) {
    return "スマホ表示を開始できません: ポート " + std::to_string(port) + " は使用中です";
}

std::string phone_server_error_text(const PhoneServerError& error) {
    if (error.kind == PhoneServerError::Kind::PortInUse)
        return port_in_use_text(error.port);
    return std::string("スマホ表示を開始できません: ") + error.what();
}

// Answers the requests on the server's thread, from the feed.
class PhoneRequestHandler {
public:
    explicit PhoneRequestHandler(const PhoneFeed& feed)
        : feed_(feed), failures_([] { return std::chrono::steady_clock::now(); }) {}

    Answer answer(MHD_Connection* connection, std::string_view path, std::string_view method,
                  std::string_view version, const Request& request);

private:
    // Whether the request carries the token (an Authorization Bearer header or the cookie).
    bool carries_token(MHD_Connection* connection);
    Answer api_answer(std::string_view path, const Target& target);

    const PhoneFeed& feed_;
    FailureCounter failures_;
};

Answer PhoneRequestHandler::answer(MHD_Connection* connection, std::string_view path,
                                   std::string_view method, std::string_view version,
                                   const Request& request) {
    const std::string address = client_address(connection);
    if (failures_.blocked(address)) {
        Answer blocked =
            text_answer(MHD_HTTP_TOO_MANY_REQUESTS, "しばらくしてからもう一度アクセスしてください");
        blocked.headers.emplace_back("Retry-After", std::to_string(FailureCounter::BLOCK.count()));
        return blocked;
    }
    if (header_bytes(connection, request.target, method, version) > PhoneServer::MAX_HEADER_BYTES)
        return text_answer(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "ヘッダーが大きすぎます");

    const Target target = split_target(request.target);
    const std::optional<std::string> link_token = query_value(target, "t");
    const bool allowed = link_token ? feed_.token_matches(*link_token) : carries_token(connection);
    if (!allowed) {
        failures_.failed(address);
        return text_answer(MHD_HTTP_FORBIDDEN, "アクセスできません: URLを確認してください");
    }

    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
        Answer refused = text_answer(MHD_HTTP_METHOD_NOT_ALLOWED, "GET と HEAD のみ使えます");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    const auto length = header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if ((length && *length != "0") ||
        header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
        return text_answer(MHD_HTTP_CONTENT_TOO_LARGE, "本文は受け付けません");

    if (link_token) {
        Answer redirect;
        redirect.status = MHD_HTTP_SEE_OTHER;
        redirect.headers.emplace_back("Location", location_without_token(target));
        redirect.headers.emplace_back("Set-Cookie", std::string(PhoneServer::COOKIE_NAME) + "=" +
                                                        *link_token +
                                                        "; Path=/; HttpOnly; SameSite=Lax");
        return redirect;
    }
    if (path.starts_with("/api/"))
        return api_answer(path, target);
    if (auto file = file_answer(path))
        return std::move(*file);
    return text_answer(MHD_HTTP_NOT_FOUND, "見つかりません");
}

bool PhoneRequestHandler::carries_token(MHD_Connection* connection) {
    bool allowed = false;
    if (const auto authorization =
            header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        authorization && authorization->starts_with("Bearer "))
        allowed = feed_.token_matches(std::string_view(*authorization).substr(7));
    if (const auto cookie = header(connection, MHD_COOKIE_KIND, PhoneServer::COOKIE_NAME))
        allowed = feed_.token_matches(*cookie) || allowed;
    return allowed;
}

Answer PhoneRequestHandler::api_answer(std::string_view path, const Target& target) {
    const auto now = std::chrono::system_clock::now();
    if (path == "/api/now")
        return json_answer(now_json(*feed_.now(), now));
    if (path == "/api/history") {
        const auto limit = history_limit(target);
        if (!limit)
            return text_answer(MHD_HTTP_BAD_REQUEST, "limit は 1 から 1000 の整数です");
        return json_answer(history_json(*feed_.history(), *limit, local_date(now)));
    }
    if (path == "/api/activity") {
        const auto night = day_parameter(target, "night", night_of(now));
        if (!night)
            return text_answer(MHD_HTTP_BAD_REQUEST, "night は YYYY-MM-DD の日付です");
        return json_answer(night_json(*feed_.nights(), *night));
    }
    return text_answer(MHD_HTTP_NOT_FOUND, "見つかりません");
}

namespace {

void* start_request(void*, const char* target, MHD_Connection*) {
    return new Request{target, false};
}

void end_request(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*state);
    *state = nullptr;
}

MHD_Result handle_request(void* cls, MHD_Connection* connection, const char* path,
                          const char* method, const char* version, const char*,
                          std::size_t* upload_size, void** state) {
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr)
        return MHD_NO;
    if (request->answered) {
        // A body the answer already refused: dropped unread.
        *upload_size = 0;
        return MHD_YES;
    }
    // A request without a body is answered once whole, so that its connection can stay open for
    // the next; one with a body is answered at once, its body unread.
    if (!request->waiting_for_end &&
        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH) &&
        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        request->waiting_for_end = true;
        return MHD_YES;
    }
    request->answered = true;
    const Answer answer =
        static_cast<PhoneRequestHandler*>(cls)->answer(connection, path, method, version, *request);
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    for (const auto& [name, value] : SECURITY_HEADERS)
        MHD_add_response_header(response, name, value);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

PhoneServer::PhoneServer(const PhoneFeed& feed, const PhoneServerAddress& address)
    : handler_(std::make_unique<PhoneRequestHandler>(feed)) {
    const NativeSocket listener = listen_on(address);
    port_ = bound_port(listener);
    daemon_ = MHD_start_daemon(
        MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr, &handle_request,
        handler_.get(), MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_CONNECTION_LIMIT,
        CONNECTION_LIMIT, MHD_OPTION_PER_IP_CONNECTION_LIMIT, MAX_PER_ADDRESS,
        MHD_OPTION_CONNECTION_TIMEOUT, IDLE_TIMEOUT_S, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        CONNECTION_MEMORY, MHD_OPTION_URI_LOG_CALLBACK, &start_request, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, &end_request, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        // Closed unless the library closed it already: a socket of that number is ours while
        // it still names our port.
        if (bound_port(listener) == port_)
            close_socket(listener);
        throw PhoneServerError(PhoneServerError::Kind::Other, address.port,
                               "HTTP サーバーを起動できません");
    }
}

PhoneServer::~PhoneServer() {
    MHD_stop_daemon(daemon_);
}

}  // namespace velkarin
