// A later copy's request to show the window: the guard's listening socket, the request as the
// server reads it, the server on a real loopback socket (what it answers, what it closes, how
// many connections it keeps) and the sending side.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest/QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/show_request_server.h"
#include "platform/single_instance.h"
#include "tests/support/loopback_port.h"

using namespace std::chrono_literals;
using velkarin::RequestCheck;
using velkarin::ShowRequestServer;
using velkarin::SingleInstanceGuard;

namespace {

TEST(ShowRequest, BytesAreTheRequestABeginningOfItOrRejected) {
    // Every proper beginning of the 14 bytes is Incomplete, the exact bytes are Show, and one byte
    // more or a different one is Rejected. The last case gives its length because a plain literal
    // would end at the zero byte and leave "velkarin", which is a valid beginning.
    const struct {
        std::string received;
        RequestCheck expected;
    } cases[] = {
        {"", RequestCheck::Incomplete},
        {"v", RequestCheck::Incomplete},
        {"velkarin:show", RequestCheck::Incomplete},
        {"velkarin:show\n", RequestCheck::Show},
        {"velkarin:show\nx", RequestCheck::Rejected},
        {"velkarin:show\n\n", RequestCheck::Rejected},
        {"velkarin:show\r\n", RequestCheck::Rejected},
        {"velkarin:Show\n", RequestCheck::Rejected},
        {"GET / HTTP/1.1\r\n", RequestCheck::Rejected},
        {std::string("velkarin\0", 9), RequestCheck::Rejected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velkarin::check_request(c.received), c.expected) << '"' << c.received << '"';
}

TEST(ShowRequest, TheGuardListensAndStaysExclusive) {
    const std::uint16_t port = velkarin::testing::free_loopback_port();
    SingleInstanceGuard guard;
    EXPECT_EQ(guard.duplicate(), SingleInstanceGuard::kNoSocket);  // nothing held yet
    EXPECT_FALSE(guard.error().empty());
    ASSERT_EQ(guard.acquire(port), SingleInstanceGuard::Outcome::Held);
    // Nobody accepts yet: the connection waits in the queue, and the request goes.
    EXPECT_TRUE(velkarin::send_show_request(port, 1s));
    SingleInstanceGuard second;
    // The port is refused even to a second guard in the same process.
    EXPECT_EQ(second.acquire(port), SingleInstanceGuard::Outcome::InUse);
    guard.release();
    EXPECT_FALSE(velkarin::send_show_request(port, 1s));  // nobody listens
}

// A guard on a free port and its server, with a spy on the server's signal.
class ShowRequestServerTest : public ::testing::Test {
protected:
    // The guard already listens here, but the server starts only with start(), so a test can send
    // a request before there is a server.
    void SetUp() override {
        port = velkarin::testing::free_loopback_port();
        ASSERT_EQ(guard.acquire(port), SingleInstanceGuard::Outcome::Held);
    }
    // The default limit is longer than the 5 s that closed_by_server() waits, so a close seen
    // under it comes from what was sent and not from the limit.
    void start(std::chrono::milliseconds time_limit = 10s) {
        server = std::make_unique<ShowRequestServer>(time_limit);
        // Attached before the server starts, so that a request already waiting in the queue is
        // counted too.
        spy = std::make_unique<QSignalSpy>(server.get(), &ShowRequestServer::show_requested);
        std::string error;
        ASSERT_TRUE(server->start(guard, error)) << error;
    }

    // A client connection, connected.
    std::unique_ptr<QTcpSocket> connect_client() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        // Connected means that the system has completed the connection; the server may not have
        // accepted it yet. Tests that depend on that wait a little longer.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000));
        return socket;
    }
    // True once the server has closed `socket` (within `timeout_ms`).
    static bool closed_by_server(QTcpSocket& socket, int timeout_ms = 5000) {
        // The wait runs the event loop that serves both ends, as client and server live on the
        // same thread.
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               timeout_ms);
    }

    // Members are destroyed from the last to the first: the spy, then the server, then the guard
    // whose socket the server was started with.
    std::uint16_t port = 0;
    SingleInstanceGuard guard;
    std::unique_ptr<ShowRequestServer> server;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(ShowRequestServerTest, ARequestFromAnotherCopyIsAnsweredOnce) {
    start();
    EXPECT_TRUE(velkarin::send_show_request(port, 1s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy->count() == 1; }, 5000));
    EXPECT_TRUE(velkarin::send_show_request(port, 1s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy->count() == 2; }, 5000));
    // Gives a wrong third signal time to arrive before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(spy->count(), 2);
}

TEST_F(ShowRequestServerTest, RequestsSentBeforeTheServerStartedAreAnswered) {
    EXPECT_TRUE(velkarin::send_show_request(port, 1s));
    start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy->count() == 1; }, 5000));
}

TEST_F(ShowRequestServerTest, ARequestInPiecesCountsAndTheConnectionIsClosed) {
    start();
    auto client = connect_client();
    client->write("velkar");
    // Sends the first piece now; otherwise both could leave together and arrive as one.
    client->flush();
    QTest::qWait(100);
    EXPECT_EQ(spy->count(), 0);
    client->write("in:show\n");
    EXPECT_TRUE(closed_by_server(*client));
    EXPECT_EQ(spy->count(), 1);
}

TEST_F(ShowRequestServerTest, AnythingElseIsClosedWithoutEffect) {
    start();
    // A doubled request is refused as a whole and does not count as one, and the long run of bytes
    // is far beyond the 14 of a request.
    const std::vector<QByteArray> sent = {
        "hello\n",
        "velkarin:show\nvelkarin:show\n",
        "velkarin:show\r\n",
        QByteArray(100000, 'x'),
    };
    for (const QByteArray& bytes : sent) {
        SCOPED_TRACE(bytes.left(30).toStdString());
        auto client = connect_client();
        client->write(bytes);
        EXPECT_TRUE(closed_by_server(*client));
    }
    QTest::qWait(100);
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(ShowRequestServerTest, ASilentOrUnfinishedConnectionIsClosedAtTheTimeLimit) {
    start(300ms);
    auto silent = connect_client();
    auto unfinished = connect_client();
    unfinished->write("velkarin:");
    QTest::qWait(100);
    // Still open at 100 ms of the 300 ms, so the close below is due to the limit and not to the
    // silence itself.
    EXPECT_EQ(silent->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(closed_by_server(*silent, 2000));
    EXPECT_TRUE(closed_by_server(*unfinished, 2000));
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(ShowRequestServerTest, ConnectionsBeyondTheBoundAreNotServed) {
    start();
    // Keeps the sockets alive, since destroying one would close it and free its place.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < ShowRequestServer::kMaxConnections; ++i)
        held.push_back(connect_client());
    QTest::qWait(100);
    // Sending succeeds because the system queues the connection; that the request is not served
    // shows only in the missing signal.
    EXPECT_TRUE(velkarin::send_show_request(port, 1s));
    QTest::qWait(300);
    EXPECT_EQ(spy->count(), 0);
    // The bound turns the newcomer away and does not push out those already connected.
    for (const auto& socket : held)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);

    // Once one of them has gone, a request is served again.
    held.front()->abort();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Sent again on each try, as the server may not have noticed the freed place at the
            // first one. Several may then be served, so any count above 0 will do.
            velkarin::send_show_request(port, 1s);
            return spy->count() > 0;
        },
        5000));
}

TEST_F(ShowRequestServerTest, ThePortIsFreeForTheNextCopyAfterAnyConnection) {
    // Covers each way a connection can end: served, refused, timed out, and still open at the end.
    // The side that closes a TCP connection first can keep it in TIME_WAIT on its port, and that
    // must not stop the next copy from taking the port.
    start(200ms);
    EXPECT_TRUE(velkarin::send_show_request(port, 1s));
    auto refused = connect_client();
    refused->write("hello\n");
    auto silent = connect_client();  // closed at the time limit
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy->count() == 1; }, 5000));
    EXPECT_TRUE(closed_by_server(*refused));
    EXPECT_TRUE(closed_by_server(*silent));
    auto open = connect_client();  // still open when the copy ends
    // Shorter than the 200 ms limit, so the connection is accepted but not yet timed out when the
    // server goes.
    QTest::qWait(100);

    // The server goes before the guard's socket is released, in the same order as the fixture's
    // own destruction.
    server.reset();
    guard.release();
    SingleInstanceGuard next;
    EXPECT_EQ(next.acquire(port), SingleInstanceGuard::Outcome::Held) << next.error();
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the tests run: the sockets and the waits need its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
