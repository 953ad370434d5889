/*
 * Runs a real server on loopback for each test and talks to it over sockets, checking the status,
 * headers and body of what comes back. The fixture fills a feed with a snapshot, records and one
 * night, starts the server on it, and plants the secret in fields beside the served ones. Tests
 * send requests through the fixture's helpers, which attach the current token or a chosen source
 * address, and pass the answers to the shared header and secrecy checks. The feed and the cookie
 * helpers must hold the same token, so a test that changes one has to change the other. The server
 * refers to the feed and has to be gone before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/web/phone_server.h"
#include "core/web/web_token.h"
#include "tests/support/temp_dir.h"
#include "tests/web/http_client.h"

namespace velkarin {
namespace {

using nlohmann::ordered_json;
using testing::http_request;
using testing::HttpAnswer;
using testing::HttpConnection;
using namespace std::chrono_literals;

// Planted wherever a password could sit near the served data: the server must never serve it.
constexpr const char* SECRET = "camera-password-Zq81";

// One history record as the feed receives it, with the secret as an extra field that an answer
// must leave out. The minute is padded to two digits, so 7 gives "07:07" and 12 gives "07:12";
// minutes from 0 to 59 give a valid time.
ordered_json record(int minute, double rotations) {
    return {{"datetime",
             "2026/12/15 07:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute)},
            {"rotations", rotations},
            {"distance", rotations * 1.5},
            {"password", SECRET}};
}

// A server on 127.0.0.1 with a feed that holds a snapshot, twelve records and one night. The
// test runs in a folder that holds a config.json with the secret, to show that nothing is read
// from disk. Tokens are only compared, never printed.
class PhoneServerTest : public testing::TempDirTest {
protected:
    // The order matters: the base class comes first because `dir` is used right after it, and the
    // server comes last because it is built on a feed that is already filled.
    void SetUp() override {
        TempDirTest::SetUp();
        put(dir / "config.json", std::string("{\"password\": \"") + SECRET + "\"}");
        // The current folder belongs to the whole process, so it is kept here for TearDown to put
        // back; otherwise later tests would start in this test's folder.
        old_folder_ = std::filesystem::current_path();
        std::filesystem::current_path(dir);

        auto snapshot = std::make_shared<WheelSnapshot>();
        snapshot->measuring = true;
        snapshot->total_rotations = 321.5;
        snapshot->total_distance_m = 482.25;
        snapshot->speed_kmh = 1.25;
        snapshot->best_kmh = 2.5;
        snapshot->status = {"計測中です", "green"};
        snapshot->alerts = {"回転がありません"};
        // These two fields carry the secret instead of real text, so an answer that copied either
        // of them would fail expect_nothing_secret.
        snapshot->screen_text = SECRET;
        snapshot->notice = SECRET;
        snapshot_ = snapshot;
        // The lambda reads snapshot_ when it is called, not now, and captures the fixture itself,
        // so the fixture must outlive the feed.
        feed_ = std::make_unique<PhoneFeed>([this] { return snapshot_; }, token_);

        // Filled from minute 12 down to 1, newest first: index 0 holds 120 rotations and the last
        // entry 10. The history test relies on both the order and the count of twelve.
        auto history = std::make_shared<ordered_json>(ordered_json::array());
        for (int i = 12; i > 0; --i)
            history->push_back(record(i, i * 10.0));
        feed_->set_history(history);
        // The only night with data is 2026-12-14, with 44.5 m in bin 3; the activity test asks for
        // exactly this date and bin.
        auto nights = std::make_shared<NightMap>();
        (*nights)[CalendarDay{std::chrono::year{2026}, std::chrono::month{12},
                              std::chrono::day{14}}]
            .distance_m[3] = 44.5;
        feed_->set_nights(nights);

        // Port 0 lets the system choose a free port, so runs side by side do not collide; the real
        // number is read back for the requests.
        server_ = std::make_unique<PhoneServer>(*feed_, PhoneServerAddress{"127.0.0.1", 0});
        port_ = server_->port();
    }
    // Undoes SetUp in reverse: the server stops while the feed it refers to still exists, and the
    // process leaves the test folder before the base class does its own clean-up.
    void TearDown() override {
        server_.reset();
        std::filesystem::current_path(old_folder_);
        TempDirTest::TearDown();
    }

    std::string cookie(const std::string& token) const { return "Cookie: velkarin_token=" + token; }
    // Reads token_ at each call, so after a test replaces token_ the helpers send the new one
    // without further changes.
    std::string good_cookie() const { return cookie(token_); }
    HttpAnswer get(const std::string& target, const std::vector<std::string>& headers = {},
                   const char* from = "127.0.0.1") const {
        return http_request(port_, "GET", target, headers, from);
    }
    HttpAnswer get_allowed(const std::string& target) const { return get(target, {good_cookie()}); }

    // Every answer, refusals included, carries the page's protective headers and no CORS.
    static void expect_guarded(const HttpAnswer& answer, const std::string& what) {
        // A fatal assertion leaves only this helper, not the calling test; it spares the header
        // checks below when there is no answer to look at.
        ASSERT_TRUE(answer.answered) << what;
        EXPECT_EQ(answer.header("content-security-policy"),
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                  "connect-src 'self'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'")
            << what;
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << what;
        EXPECT_EQ(answer.header("referrer-policy"), "no-referrer") << what;
        EXPECT_EQ(answer.header("cache-control"), "no-store") << what;
        EXPECT_EQ(answer.header("x-frame-options"), "DENY") << what;
        // Header names are compared in lower case here and in the other checks, so the client has
        // to hand them over that way.
        for (const auto& [name, value] : answer.headers)
            EXPECT_FALSE(name.starts_with("access-control-")) << what;
    }

    // Nothing of the secret or the token in the body, nor the token in a header other than
    // Set-Cookie.
    void expect_nothing_secret(const HttpAnswer& answer, const std::string& what) const {
        // Wrapped in EXPECT_TRUE so that a failure prints the expression and the label, not the
        // values compared.
        EXPECT_TRUE(answer.body.find(SECRET) == std::string::npos) << what;
        EXPECT_TRUE(answer.body.find(token_) == std::string::npos) << what;
        for (const auto& [name, value] : answer.headers)
            if (name != "set-cookie") {
                EXPECT_TRUE(value.find(token_) == std::string::npos) << what << " " << name;
            }
    }

    // Made when the fixture is constructed, before SetUp hands it to the feed; googletest builds a
    // new fixture for each test, so each test has its own token.
    std::string token_ = make_web_token();
    std::shared_ptr<const WheelSnapshot> snapshot_;
    std::unique_ptr<PhoneFeed> feed_;
    // Declared after feed_ so that it would also be destroyed first if TearDown had not already
    // reset it.
    std::unique_ptr<PhoneServer> server_;
    std::uint16_t port_ = 0;

private:
    std::filesystem::path old_folder_;
};

// Mixes served paths with unknown ones: without a token both must look the same, a 403 and not a
// 404, so that a stranger cannot learn which paths exist. The nine entries stay below the ten
// failures after which an address is blocked.
const char* const PATHS[] = {"/",           "/app.js",        "/app.css",
                             "/api/now",    "/api/history",   "/api/activity",
                             "/index.html", "/no/such/thing", "/api/activity?night=2026-12-14"};

TEST_F(PhoneServerTest, WithoutTheTokenEveryPathIsRefused) {
    for (const char* path : PATHS) {
        const HttpAnswer answer = get(path);
        expect_guarded(answer, path);
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_EQ(answer.body, "アクセスできません: URLを確認してください\n") << path;
        EXPECT_FALSE(answer.header("set-cookie")) << path;
    }
}

TEST_F(PhoneServerTest, AWrongTokenIsRefusedInLinksCookiesAndHeaders) {
    // Changes the last character to one that surely differs: 'A' becomes 'B', anything else
    // becomes 'A'. The 43 characters could hold 258 bits for a token of 256, so a comparison of
    // decoded bytes might overlook a change here; a comparison of the text cannot.
    std::string last_changed = token_;
    last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
    const std::string wrong_tokens[] = {make_web_token(), last_changed,
                                        token_.substr(0, token_.size() - 1), token_ + "A", ""};
    int client = 20;
    for (const std::string& wrong : wrong_tokens) {
        // The ways a token can arrive. An empty second string means that no header is sent. The
        // last row carries the right token under the wrong scheme, so the scheme has to be checked
        // as well as the value.
        const std::string carriers[][2] = {
            {"/?t=" + wrong, ""},
            {"/api/now", cookie(wrong)},
            {"/api/now", "Authorization: Bearer " + wrong},
            {"/api/now", "Authorization: Basic " + token_},
        };
        for (const auto& [target, header] : carriers) {
            // Each from an address of its own, so that none is blocked for too many failures.
            const std::string from = "127.0.0." + std::to_string(client++);
            const HttpAnswer answer =
                get(target, header.empty() ? std::vector<std::string>{} : std::vector{header},
                    from.c_str());
            const std::string what = "case from " + from;
            expect_guarded(answer, what);
            EXPECT_EQ(answer.status, 403) << what;
            EXPECT_FALSE(answer.header("set-cookie")) << what;
            expect_nothing_secret(answer, what);
        }
    }
}

TEST_F(PhoneServerTest, ALinkWithTheTokenSetsTheCookieAndDropsTheToken) {
    struct Case {
        std::string target;
        std::string location;
    };
    // The token parameter is removed wherever it stands and however often, while the others keep
    // their order and their escapes, as in "x=a%20b". The last target must lead to "/": a Location
    // that begins with "//" names another host, and the browser would leave the server.
    const Case cases[] = {
        {"/?t=" + token_, "/"},
        {"/api/history?limit=3&t=" + token_ + "&x=a%20b", "/api/history?limit=3&x=a%20b"},
        {"/?t=" + token_ + "&t=" + token_, "/"},
        {"//elsewhere.example/?t=" + token_, "/"},
    };
    for (const Case& c : cases) {
        const std::string what = "location " + c.location;
        const HttpAnswer answer = get(c.target);
        expect_guarded(answer, what);
        EXPECT_EQ(answer.status, 303) << what;
        EXPECT_TRUE(answer.header("location") == c.location) << what;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a failure, and
        // both hold the token.
        EXPECT_TRUE(answer.header("set-cookie") ==
                    "velkarin_token=" + token_ + "; Path=/; HttpOnly; SameSite=Lax")
            << what;
        expect_nothing_secret(answer, what);
    }
    // The cookie it sets opens the page.
    const HttpAnswer page = get("/", {good_cookie()});
    EXPECT_EQ(page.status, 200);
}

TEST_F(PhoneServerTest, TheCookieAndTheBearerHeaderAreAccepted) {
    for (const std::string& header : {good_cookie(), "Authorization: Bearer " + token_,
                                      "Cookie: other=1; velkarin_token=" + token_ + "; x=2"}) {
        const HttpAnswer answer = get("/api/now", {header});
        expect_guarded(answer, "now");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("content-type"), "application/json; charset=utf-8");
        const ordered_json json = ordered_json::parse(answer.body);
        EXPECT_EQ(json["state"], "measuring");
        // The planted figures are exact in binary, so they survive the trip through JSON text and
        // can be compared without a tolerance.
        EXPECT_EQ(json["turns"], 321.5);
        EXPECT_EQ(json["distance_m"], 482.25);
        EXPECT_EQ(json["status"], "計測中です");
        EXPECT_EQ(json["alerts"], ordered_json({"回転がありません"}));
    }
}

TEST_F(PhoneServerTest, OnlyGetAndHeadAreServed) {
    // The cookie is valid, so the 405 comes from the method alone. HTTP requires such an answer to
    // list the permitted methods in Allow.
    for (const char* method : {"POST", "DELETE", "PUT", "OPTIONS", "PATCH"}) {
        const HttpAnswer answer = http_request(port_, method, "/api/now", {good_cookie()});
        expect_guarded(answer, method);
        EXPECT_EQ(answer.status, 405) << method;
        EXPECT_EQ(answer.header("allow"), "GET, HEAD") << method;
    }
}

TEST_F(PhoneServerTest, ARequestBodyIsRefused) {
    const HttpAnswer sized = http_request(
        port_, "GET", "/api/now", {good_cookie(), "Content-Length: 5"}, "127.0.0.1", "hello");
    expect_guarded(sized, "sized body");
    EXPECT_EQ(sized.status, 413);
    // A chunked body announces no total length, so a check of Content-Length alone would let it
    // through; here one chunk of five bytes is followed by the closing empty chunk.
    const HttpAnswer chunked =
        http_request(port_, "GET", "/api/now", {good_cookie(), "Transfer-Encoding: chunked"},
                     "127.0.0.1", "5\r\nhello\r\n0\r\n\r\n");
    expect_guarded(chunked, "chunked body");
    EXPECT_EQ(chunked.status, 413);
}

TEST_F(PhoneServerTest, NoPathReachesAFile) {
    // SetUp put a real config.json in the current folder, so a server that resolved any of the
    // first targets against the disk would find it. "/./app.js" would become a served path if it
    // were normalised; its 404 shows that paths are matched as they arrive. The nine refusals
    // below stay under the ten that would block the address and turn the 404s into 429s.
    const char* const targets[] = {
        "/../config.json",
        "/%2e%2e%2fconfig.json",
        "/%2E%2E/config.json",
        "/..%2fconfig.json",
        "/config.json",
        "/app.js/../config.json",
        "/%2e%2e/%2e%2e/etc/passwd",
        "/./app.js",
        "/api/../config.json",
    };
    for (const char* target : targets) {
        const HttpAnswer refused = get(target);
        expect_guarded(refused, target);
        EXPECT_EQ(refused.status, 403) << target;
        const HttpAnswer allowed = get_allowed(target);
        expect_guarded(allowed, target);
        EXPECT_EQ(allowed.status, 404) << target;
        expect_nothing_secret(allowed, target);
    }
}

TEST_F(PhoneServerTest, HeadersPastEightKilobytesAreRefused) {
    // 7000 bytes of padding and the cookie line of 66 stay below 8192, which shows that large but
    // permitted headers still work.
    const HttpAnswer small =
        get("/api/now", {good_cookie(), "X-Padding: " + std::string(7000, 'a')});
    EXPECT_EQ(small.status, 200);

    const HttpAnswer one_line =
        get("/api/now", {good_cookie(), "X-Padding: " + std::string(9 * 1024, 'a')});
    expect_guarded(one_line, "one long header");
    EXPECT_EQ(one_line.status, 431);

    // No line is long here, but 92 of them at 103 or 104 characters make over 9500 bytes, so the
    // limit has to apply to the sum and not to each line.
    std::vector<std::string> many{good_cookie()};
    for (int i = 0; i < 92; ++i)
        many.push_back("X-Padding-" + std::to_string(i) + ": " + std::string(90, 'b'));
    const HttpAnswer many_lines = get("/api/now", many);
    expect_guarded(many_lines, "many headers");
    EXPECT_EQ(many_lines.status, 431);

    // Far past the limit the library refuses it itself, or closes the connection.
    const HttpAnswer huge =
        get("/api/now", {good_cookie(), "X-Padding: " + std::string(64 * 1024, 'c')});
    EXPECT_NE(huge.status, 200);
}

TEST_F(PhoneServerTest, TenFailuresBlockTheAddressForAMinuteAndNoOtherAddress) {
    const std::string wrong = "Authorization: Bearer " + make_web_token();
    // The tenth failure itself still gets a 403; the block shows from the eleventh request on.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(get("/api/now", {wrong}).status, 403) << "failure " << i + 1;
    const HttpAnswer eleventh = get("/api/now", {wrong});
    expect_guarded(eleventh, "eleventh");
    EXPECT_EQ(eleventh.status, 429);
    EXPECT_EQ(eleventh.header("retry-after"), "60");

    // Even the right token gets a 429 during the block. If it were accepted, a guesser could go on
    // trying and recognise a hit.
    const HttpAnswer good_but_blocked = get_allowed("/api/now");
    expect_guarded(good_but_blocked, "blocked");
    EXPECT_EQ(good_but_blocked.status, 429);
    expect_nothing_secret(good_but_blocked, "blocked");

    const HttpAnswer other = get("/api/now", {good_cookie()}, "127.0.0.2");
    EXPECT_EQ(other.status, 200);
}

TEST_F(PhoneServerTest, ASilentClientIsClosedAfterFiveSecondsWhileOthersAreServed) {
    HttpConnection silent(port_);
    ASSERT_TRUE(silent.connected());
    const auto connected_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    // Served while the silent connection is still open, so a client that sends nothing does not
    // hold up the others.
    EXPECT_EQ(get_allowed("/api/now").status, 200);
    EXPECT_TRUE(silent.read_to_end(20s));
    const auto open_for = std::chrono::steady_clock::now() - connected_at;
    // The bounds are wide around five seconds because the clock starts only after the connection
    // is made and a busy machine may close it late.
    EXPECT_GE(open_for, 4s);
    EXPECT_LE(open_for, 10s);
    EXPECT_FALSE(silent.answer().answered);
}

TEST_F(PhoneServerTest, AtMostSixteenConnectionsAreServedAtOnceAndNoneHangs) {
    std::vector<std::unique_ptr<HttpConnection>> silent;
    for (const char* from : {"127.0.0.1", "127.0.0.3"})
        for (unsigned i = 0; i < PhoneServer::MAX_PER_ADDRESS; ++i)
            silent.push_back(std::make_unique<HttpConnection>(port_, from));
    // Two addresses at their limit of eight fill the total of sixteen. If MAX_PER_ADDRESS changes,
    // this stops the test before its later checks lose their meaning.
    ASSERT_EQ(silent.size(), 16u);
    std::this_thread::sleep_for(300ms);  // accepted by now

    // Comes from a third address, so that the total limit applies to it and not the limit per
    // address.
    HttpConnection extra(port_, "127.0.0.4");
    ASSERT_TRUE(extra.connected());
    extra.send("GET /api/now HTTP/1.1\r\nHost: 127.0.0.1\r\n" + good_cookie() +
               "\r\nConnection: close\r\n\r\n");
    extra.read_to_end(1s);
    EXPECT_FALSE(extra.answer().answered);  // closed at once, or waiting in the listen queue
    // Once the silent ones are closed for idleness, it is closed or served: never left hanging.
    EXPECT_TRUE(extra.read_to_end(20s));
    for (const auto& connection : silent)
        EXPECT_TRUE(connection->read_to_end(20s));
    EXPECT_EQ(get_allowed("/api/now").status, 200);
}

TEST_F(PhoneServerTest, APhoneKeepsItsConnectionForItsNextRequests) {
    HttpConnection phone(port_);
    ASSERT_TRUE(phone.connected());
    // Sends no "Connection: close", and HTTP/1.1 then keeps the connection open by default.
    const std::string poll =
        "GET /api/now HTTP/1.1\r\nHost: 127.0.0.1\r\n" + good_cookie() + "\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(phone.send(poll)) << i;
        // Reads a single answer, since waiting for the end of a connection that stays open would
        // run into the time limit.
        const HttpAnswer answer = phone.read_one_answer(5s);
        EXPECT_EQ(answer.status, 200) << i;
        EXPECT_NE(answer.header("connection"), "close") << i;
    }
}

TEST_F(PhoneServerTest, OneAddressHoldsAtMostEightConnections) {
    std::vector<std::unique_ptr<HttpConnection>> silent;
    for (unsigned i = 0; i < PhoneServer::MAX_PER_ADDRESS; ++i)
        silent.push_back(std::make_unique<HttpConnection>(port_, "127.0.0.5"));
    std::this_thread::sleep_for(300ms);
    // The ninth connection gets no HTTP answer at all, not even a refusal, while another address
    // is served at the same moment.
    const HttpAnswer ninth = get("/api/now", {good_cookie()}, "127.0.0.5");
    EXPECT_FALSE(ninth.answered);
    EXPECT_EQ(get("/api/now", {good_cookie()}, "127.0.0.6").status, 200);
}

TEST_F(PhoneServerTest, APortInUseIsReportedAsSuch) {
    try {
        // The constructor itself has to throw, so a caller learns of the failure before it holds a
        // server.
        PhoneServer second(*feed_, {"127.0.0.1", port_});
        FAIL() << "a second server started on the same port";
    } catch (const PhoneServerError& error) {
        EXPECT_EQ(error.kind, PhoneServerError::Kind::PortInUse);
        EXPECT_EQ(phone_server_error_text(error),
                  "スマホ表示を開始できません: ポート " + std::to_string(port_) + " は使用中です");
    }
    // The first one still serves.
    EXPECT_EQ(get_allowed("/api/now").status, 200);
}

TEST_F(PhoneServerTest, OtherListeningFailuresGiveTheirReason) {
    struct Case {
        const char* address;
        std::string text;
    };
    // The IPv6 address is valid in itself but still refused, as only IPv4 is accepted. The last
    // text is the system's own message for a failed bind, so this case depends on Linux wording in
    // English.
    const Case cases[] = {
        {"not an address",
         "スマホ表示を開始できません: IPv4 アドレスではありません: not an address"},
        {"::1", "スマホ表示を開始できません: IPv4 アドレスではありません: ::1"},
        // An address of no interface here (bound only, nothing sent).
        {"192.0.2.1", "スマホ表示を開始できません: Cannot assign requested address"},
    };
    for (const Case& c : cases) {
        try {
            PhoneServer server(*feed_, {c.address, 0});
            // Not fatal, unlike FAIL, so the remaining addresses are still tried.
            ADD_FAILURE() << "started on " << c.address;
        } catch (const PhoneServerError& error) {
            EXPECT_EQ(error.kind, PhoneServerError::Kind::Other) << c.address;
            EXPECT_EQ(phone_server_error_text(error), c.text);
        }
    }
}

TEST_F(PhoneServerTest, ANewTokenStopsTheOldCookieAtOnce) {
    ASSERT_EQ(get_allowed("/api/now").status, 200);
    // The old token is kept before token_ is overwritten, because the helpers read token_. The
    // feed then gets the new one while the server runs on, and each of the three carriers must
    // refuse the old token at once.
    const std::string old_token = token_;
    token_ = make_web_token();
    feed_->set_token(token_);
    EXPECT_EQ(get("/api/now", {cookie(old_token)}).status, 403);
    EXPECT_EQ(get("/?t=" + old_token).status, 403);
    EXPECT_EQ(get("/api/now", {"Authorization: Bearer " + old_token}).status, 403);
    EXPECT_EQ(get_allowed("/api/now").status, 200);
}

TEST_F(PhoneServerTest, HeadGivesTheHeadersWithoutTheBody) {
    for (const char* path : {"/", "/api/now", "/app.js"}) {
        const HttpAnswer full = get_allowed(path);
        // Compared with a GET of the same path, so the headers have to describe the body that is
        // left out.
        const HttpAnswer head = http_request(port_, "HEAD", path, {good_cookie()});
        expect_guarded(head, path);
        EXPECT_EQ(head.status, 200) << path;
        EXPECT_EQ(head.body, "") << path;
        EXPECT_EQ(head.header("content-type"), full.header("content-type")) << path;
    }
}

TEST_F(PhoneServerTest, ThePageAndTheApiServeNoSecret) {
    const std::string paths[] = {"/",
                                 "/app.js",
                                 "/app.css",
                                 "/api/now",
                                 "/api/history?limit=1000",
                                 "/api/activity",
                                 "/api/activity?night=2026-12-14"};
    for (const std::string& path : paths) {
        // Uses the Bearer header rather than the cookie, which also shows that a request allowed
        // this way is given no cookie. The limit of 1000 brings in all twelve records, each
        // holding the secret.
        const HttpAnswer answer = get(path, {"Authorization: Bearer " + token_});
        expect_guarded(answer, path);
        EXPECT_EQ(answer.status, 200) << path;
        expect_nothing_secret(answer, path);
        EXPECT_FALSE(answer.header("set-cookie")) << path;
    }
}

TEST_F(PhoneServerTest, ThePageComesFromTheProgramOnly) {
    const HttpAnswer page = get_allowed("/");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    for (const char* id : {"id=\"turns\"", "id=\"distance\"", "id=\"speed\"", "id=\"best\"",
                           "id=\"status\"", "id=\"state\"", "id=\"records\"", "id=\"alerts\"",
                           "id=\"tonight-chart\"", "id=\"days-chart\"", "id=\"connection\""})
        EXPECT_NE(page.body.find(id), std::string::npos) << id;
    EXPECT_NE(page.body.find("src=\"/app.js\""), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/app.css\""), std::string::npos);
    // The absence of "http" rules out absolute links to other hosts. Inline scripts and style
    // attributes would be blocked by the content security policy that expect_guarded checks, so
    // the page must not depend on them.
    for (const char* path : {"/", "/app.css"}) {
        const HttpAnswer answer = get_allowed(path);
        EXPECT_EQ(answer.body.find("http"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("<script>"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("style="), std::string::npos) << path;
    }
    const HttpAnswer script = get_allowed("/app.js");
    EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("接続できません"), std::string::npos);
    EXPECT_EQ(get_allowed("/app.css").header("content-type"), "text/css; charset=utf-8");
}

TEST_F(PhoneServerTest, TheHistoryLimitIsChecked) {
    struct Case {
        const char* query;
        int status;
        std::size_t records;
    };
    // Without a limit ten of the twelve records come; 1000 is the top of the range and gives them
    // all. 0 and 1001 lie just outside it. An empty value is refused rather than treated as
    // absent, and so are "1e3" and "00010", although both could be read as numbers in range.
    const Case cases[] = {
        {"", 200, 10},
        {"?limit=1", 200, 1},
        {"?limit=1000", 200, 12},
        {"?limit=0", 400, 0},
        {"?limit=1001", 400, 0},
        {"?limit=-1", 400, 0},
        {"?limit=abc", 400, 0},
        {"?limit=", 400, 0},
        {"?limit=1e3", 400, 0},
        {"?limit=00010", 400, 0},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = get_allowed(std::string("/api/history") + c.query);
        expect_guarded(answer, c.query);
        EXPECT_EQ(answer.status, c.status) << c.query;
        if (c.status != 200)
            continue;
        const ordered_json json = ordered_json::parse(answer.body);
        EXPECT_EQ(json["records"].size(), c.records) << c.query;
        EXPECT_EQ(json["records"][0]["rotations"], 120.0) << c.query;  // the newest first
        // Thirty days are given even though the twelve records all fall on one date.
        EXPECT_EQ(json["last_30_days"].size(), 30u) << c.query;
    }
}

TEST_F(PhoneServerTest, TheActivityOfANight) {
    const ordered_json known =
        ordered_json::parse(get_allowed("/api/activity?night=2026-12-14").body);
    // Fatal because the next line indexes a const array, where an index past the end is undefined
    // behaviour.
    ASSERT_EQ(known["bins"].size(), 144u);
    EXPECT_EQ(known["bins"][3], 44.5);
    // A valid date without data is no error: it gives a zero total and the full set of bins.
    const ordered_json unknown =
        ordered_json::parse(get_allowed("/api/activity?night=2020-01-01").body);
    EXPECT_EQ(unknown["total_m"], 0.0);
    ASSERT_EQ(unknown["bins"].size(), 144u);
    // The first is well formed but names a day that does not exist, so checking the pattern alone
    // is not enough.
    for (const char* wrong : {"?night=2026-02-30", "?night=yesterday", "?night="}) {
        const HttpAnswer answer = get_allowed(std::string("/api/activity") + wrong);
        expect_guarded(answer, wrong);
        EXPECT_EQ(answer.status, 400) << wrong;
    }
}

TEST_F(PhoneServerTest, StoppingClosesEverything) {
    HttpConnection silent(port_);
    ASSERT_TRUE(silent.connected());
    std::this_thread::sleep_for(200ms);
    // Stops the server while a client is still connected. The 2 s allowed below are shorter than
    // the five-second idle limit, so it must be the stop that closes the connection. TearDown's
    // own reset then finds an empty pointer and does nothing.
    server_.reset();
    EXPECT_TRUE(silent.read_to_end(2s));
    HttpConnection after(port_);
    EXPECT_FALSE(after.connected());
}

}  // namespace
}  // namespace velkarin
