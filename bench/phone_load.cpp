/*
 * Plays many phones against the page over loopback and measures both sides. run_phone_load first
 * runs the pollers to their end, then one burst from many addresses and, after a pause, one from a
 * single address. Each client is a thread that writes only to a result slot of its own, and the
 * slots are read after the threads are joined, so no lock is needed. The server runs in this same
 * process, so its CPU cost is read from its thread's entry under /proc, before the polls, after
 * them and after the bursts.
 */
#include "bench/phone_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "tests/web/http_client.h"

namespace velkarin::bench {

namespace {

using Clock = std::chrono::steady_clock;
using velkarin::testing::HttpAnswer;
using velkarin::testing::HttpConnection;

// Counts only the calling thread, so a client has to take both readings itself, at the start and
// at the end of its work.
double thread_cpu_s() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the values by copy because it sorts them. The index is rounded down: with 100 values and a
// share of 0.99, 0.99 * 99 = 98.01 picks index 98, the second largest. No values give 0.
double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// The id of libmicrohttpd's polling thread in this process ("MHD-single"), if it runs.
std::optional<std::string> server_thread() {
    // A thread that ends during the walk leaves its name unreadable and is passed over.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "MHD-single")
            return task.path().filename().string();
    }
    return std::nullopt;
}

// The CPU time a thread of this process has run, from the scheduler's nanoseconds.
double task_cpu_s(const std::string& tid) {
    // The first number in schedstat is the time spent on a CPU. If the file cannot be read the
    // value stays 0.
    std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
    long long on_cpu_ns = 0;
    schedstat >> on_cpu_ns;
    return static_cast<double>(on_cpu_ns) / 1e9;
}

// The empty line at the end completes the request. With `close` the server is asked to end the
// connection after its answer, which is what read_to_end in burst waits for.
std::string request(const PhoneLoadPlan& plan, bool close) {
    return "GET /api/now HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + plan.token +
           (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
}

struct PollerResult {
    long long requests = 0;
    long long failed = 0;
    long long connections = 0;
    std::vector<double> round_trips_ms;
    double cpu_s = 0.0;
};

// One phone: polls from `from` on a kept-alive connection, opened anew when the server closed
// it, at `plan.poll_interval` from `start` until `end`.
void poll_page(const PhoneLoadPlan& plan, const std::string& from, Clock::time_point start,
               Clock::time_point end, PollerResult& result) {
    const double cpu_before = thread_cpu_s();
    const std::string get = request(plan, false);
    std::optional<HttpConnection> connection;
    // The due times advance from `start`, not from the last answer, so a slow answer does not
    // shift the schedule: after one of 500 ms at an interval of 200 ms, the two polls missed
    // meanwhile go out at once. The interval must be above zero or the loop would not end.
    for (Clock::time_point next = start; next < end; next += plan.poll_interval) {
        std::this_thread::sleep_until(next);
        if (!connection) {
            connection.emplace(plan.port, from.c_str());
            ++result.connections;
        }
        // Taken after the connection has been set up, so a round trip covers only request and
        // answer.
        const Clock::time_point sent = Clock::now();
        const HttpAnswer answer = connection->connected() && connection->send(get)
                                      ? connection->read_one_answer(std::chrono::seconds(5))
                                      : HttpAnswer{};
        if (answer.status == 200) {
            ++result.requests;
            result.round_trips_ms.push_back(ms_since(sent));
        } else {
            ++result.failed;
        }
        // After a silence the connection is given up too: an answer arriving late on it would
        // otherwise be taken for the answer to the next poll.
        if (!answer.answered || answer.header("connection") == "close")
            connection.reset();
    }
    result.cpu_s = thread_cpu_s() - cpu_before;
}

// `plan.burst` connections opened at once, from 127.0.1.1, .2, ... or all from 127.0.0.1.
BurstFigures burst(const PhoneLoadPlan& plan, bool one_address, double& clients_cpu_s) {
    struct Outcome {
        std::optional<double> answered_ms;
        int status = 0;
        double cpu_s = 0.0;
    };
    // Sized before any thread starts and never resized, so the reference each client holds to its
    // element stays valid.
    std::vector<Outcome> outcomes(static_cast<std::size_t>(plan.burst));
    // Holds every client back until all `burst` threads exist, so that the connections open
    // together and not at the pace of thread creation.
    std::latch ready(plan.burst);
    std::vector<std::thread> clients;
    const std::string get = request(plan, true);
    for (int i = 0; i < plan.burst; ++i) {
        const std::string from = one_address ? "127.0.0.1" : "127.0.1." + std::to_string(i + 1);
        // `from` and `i` are copied because they change with each round of the loop; the rest is
        // captured by reference and outlives the threads, which are joined below.
        clients.emplace_back([&, from, i] {
            Outcome& outcome = outcomes[static_cast<std::size_t>(i)];
            const double cpu_before = thread_cpu_s();
            ready.arrive_and_wait();
            // Unlike in poll_page, the clock starts before the connection is opened, so time spent
            // waiting to be accepted counts.
            const Clock::time_point opened = Clock::now();
            HttpConnection connection(plan.port, from.c_str());
            if (connection.connected() && connection.send(get)) {
                connection.read_to_end(std::chrono::seconds(15));
                const HttpAnswer answer = connection.answer();
                if (answer.answered) {
                    outcome.answered_ms = ms_since(opened);
                    outcome.status = answer.status;
                }
            }
            outcome.cpu_s = thread_cpu_s() - cpu_before;
        });
    }
    for (std::thread& client : clients)
        client.join();
    BurstFigures figures;
    // Every outcome lands in exactly one of the four counts, so they add up to `burst`. slowest_ms
    // also covers answers with another status. With the default limit, 100.0 ms is still served
    // and 100.4 ms has waited.
    for (const Outcome& outcome : outcomes) {
        clients_cpu_s += outcome.cpu_s;
        if (!outcome.answered_ms) {
            ++figures.refused;
            continue;
        }
        figures.slowest_ms = std::max(figures.slowest_ms, *outcome.answered_ms);
        if (outcome.status != 200)
            ++figures.other;
        else if (*outcome.answered_ms > static_cast<double>(plan.waited_after.count()))
            ++figures.waited;
        else
            ++figures.served;
    }
    return figures;
}

}  // namespace

std::uint16_t free_loopback_port() {
    // The address is zeroed, so the port asked for is 0 and the system picks a free one, which
    // getsockname then reads back. Closing the socket frees the port for the server to take.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

PhoneLoadFigures run_phone_load(const PhoneLoadPlan& plan) {
    PhoneLoadFigures figures;
    const std::optional<std::string> server = server_thread();
    const double server_start = server ? task_cpu_s(*server) : 0.0;

    // The phones start spread over one interval, as phones that do not know each other.
    std::vector<PollerResult> results(static_cast<std::size_t>(plan.pollers));
    std::vector<std::thread> pollers;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + plan.poll_duration;
    for (int i = 0; i < plan.pollers; ++i) {
        // std::thread copies its arguments, hence the reference wrappers. With 12 pollers and 200
        // ms the starts are about 16 ms apart: 0, 16, 33 and so on up to 183.
        pollers.emplace_back(poll_page, std::cref(plan), "127.0.0." + std::to_string(10 + i),
                             start + plan.poll_interval * i / plan.pollers, end,
                             std::ref(results[static_cast<std::size_t>(i)]));
    }
    for (std::thread& poller : pollers)
        poller.join();
    std::vector<double> round_trips_ms;
    for (const PollerResult& result : results) {
        figures.requests += result.requests;
        figures.failed += result.failed;
        figures.connections += result.connections;
        figures.clients_cpu_s += result.cpu_s;
        round_trips_ms.insert(round_trips_ms.end(), result.round_trips_ms.begin(),
                              result.round_trips_ms.end());
    }
    figures.poll_median_ms = percentile(round_trips_ms, 0.5);
    figures.poll_p99_ms = percentile(round_trips_ms, 0.99);
    const double server_after_polls = server ? task_cpu_s(*server) : 0.0;

    figures.burst_many = burst(plan, false, figures.clients_cpu_s);
    // The server has closed the first burst's connections before the second comes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    figures.burst_one = burst(plan, true, figures.clients_cpu_s);
    // Without the server's thread both figures keep their -1. The burst figure runs from the end
    // of the polls, so it includes the pause between the two bursts.
    if (server) {
        figures.server_poll_cpu_s = server_after_polls - server_start;
        figures.server_burst_cpu_s = task_cpu_s(*server) - server_after_polls;
    }
    return figures;
}

}  // namespace velkarin::bench
