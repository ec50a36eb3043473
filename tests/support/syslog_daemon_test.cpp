// SPDX-License-Identifier: ISC
// Tests that send to the system-log port 127.0.0.1:514. They listen there
// themselves or start a real rsyslogd on it, so CTest runs them under one
// resource lock.
#include "support/syslog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "support/log.h"
#include "support/progname.h"

namespace {

using namespace support;

// Checks log messages end to end over UDP, from the log functions to whoever listens on the
// system-log port. The first fixture binds the port itself and compares the raw datagrams; the
// second starts a daemon there and compares the fields it parsed into a file. Both need the port
// to themselves, and skip their tests when it cannot be bound. Messages that end the process are
// sent from a child process. A time stamp cannot be predicted exactly, so it is compared with
// clock readings taken around the call.
constexpr unsigned short SYSLOG_PORT = 514;

sockaddr_in loopback_port() {
    sockaddr_in address{};
    // Port and address go into the structure in network byte order, hence htons and htonl.
    address.sin_family = AF_INET;
    address.sin_port = htons(SYSLOG_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket bound to 127.0.0.1:514, or -1 with errno.
int bind_syslog_port() {
    // Close-on-exec keeps the port from leaking into a program started later, which would hold it
    // bound after this process closed its own copy.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const sockaddr_in address = loopback_port();
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and the callers print it as the reason for skipping.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Waits up to timeout_ms for one datagram; false when none came.
bool receive(int fd, std::string* payload, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout gives 0 and a failed poll -1; both count as no datagram. A timeout_ms of 0 only
    // looks at what has already arrived.
    if (poll(&p, 1, timeout_ms) != 1) {
        return false;
    }
    char buffer[2048];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
        return false;
    }
    // Assigns by length rather than as a C string, so that a stray zero byte in the datagram stays
    // visible to the caller.
    payload->assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// The time stamps the payload may carry when it was sent between from and to.
std::vector<std::string> stamps_between(std::time_t from, std::time_t to) {
    std::vector<std::string> stamps;
    // Both ends are included. A call that starts in second 100 and ends in second 101 gives two
    // stamps, and either is accepted.
    for (std::time_t t = from; t <= to; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%b %d %T",
                      &local);  // this test never leaves the C locale
        stamps.emplace_back(text);
    }
    return stamps;
}

// Holds the port bound for the length of one test, so a datagram left over from an earlier test
// cannot be read by the next.
class SyslogListener : public ::testing::Test {
  protected:
    void SetUp() override {
        fd = bind_syslog_port();
        if (fd < 0) {
            // Skipping in SetUp keeps the test body from running, but TearDown still runs, with fd
            // at -1.
            GTEST_SKIP() << "cannot bind UDP 127.0.0.1:514 (" << std::strerror(errno)
                         << "); this test needs root and a free system-log port";
        }
    }
    void TearDown() override {
        if (fd >= 0) {
            close(fd);
        }
    }

    // Checks one received payload against the priority, tag, process id and
    // text, and its time stamp against the clock.
    void expect_payload(const std::string& payload, int priority, const std::string& tag, int pid,
                        const std::string& text, std::time_t from, std::time_t to) {
        // The groups are priority, time stamp, tag, process id and text. The whole payload has to
        // match, and the dot does not match a line end, so an unescaped newline or carriage return
        // in the text fails here.
        const std::regex form(
            R"(<([0-9]+)>([A-Z][a-z][a-z] [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]) ([^\[]*)\[([0-9]+)\]: (.*))");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(payload, m, form)) << payload;
        EXPECT_EQ(std::stoi(m[1]), priority) << payload;
        const std::vector<std::string> stamps = stamps_between(from, to);
        EXPECT_NE(std::find(stamps.begin(), stamps.end(), m[2].str()), stamps.end()) << payload;
        EXPECT_EQ(m[3].str(), tag);
        EXPECT_EQ(std::stoi(m[4]), pid);
        EXPECT_EQ(m[5].str(), text);
    }

    int fd = -1;
};

// The priority is facility number * 8 + severity. AUTH is 4 and an error has severity 3, so 4 * 8
// + 3 = 35; LOCAL0 is 16 and verbose goes out as severity 6, so 16 * 8 + 6 = 134.
struct DeliveryCase {
    const char* name;
    int facility;
    std::function<void()> call;
    int priority;
    std::string text;
};

// Info and verbose texts carry no level prefix, the others do. In the LOCAL7 case the byte 0xe9
// becomes its octal form \351, the backslash is doubled and the carriage return becomes \r.
const DeliveryCase delivery_cases[] = {
    {"error under AUTH", AUTH, [] { log_error("Invalid commandline option"); }, 35,
     "error: Invalid commandline option"},
    {"info under USER, tab and newline escaped", USER, [] { log_info("tab\there\nnext"); }, 14,
     "tab\\there\\nnext"},
    {"verbose under LOCAL0", LOCAL0, [] { log_verbose("more"); }, 134, "more"},
    {"debug1 under LOCAL0", LOCAL0, [] { log_debug1("d %d", 1); }, 135, "debug1: d 1"},
    {"debug3 under LOCAL7", LOCAL7, [] { log_debug3("%s", "\xe9\\\r"); }, 191,
     "debug3: \\351\\\\\\r"},
    {"error under DAEMON", DAEMON, [] { log_error("e"); }, 27, "error: e"},
    {"error under LOCAL3", LOCAL3, [] { log_error("e"); }, 155, "error: e"},
};

TEST_F(SyslogListener, WrappersSendOneDatagramEach) {
    for (const DeliveryCase& t : delivery_cases) {
        // DEBUG3 lets the most detailed case through. The tag expected below is TOOL, without
        // directory and extension, and the last argument 0 keeps standard error empty.
        log_init("C:\\BIN\\TOOL.EXE", DEBUG3, t.facility, 0);
        // Clock readings before and after the call bound the second in which the stamp was made.
        const std::time_t from = std::time(nullptr);
        std::string err;
        err = support_test::capture_stderr(t.call);
        const std::time_t to = std::time(nullptr);
        EXPECT_EQ(err, "") << t.name;
        std::string payload;
        ASSERT_TRUE(receive(fd, &payload, 2000)) << t.name;
        // Neither a terminator nor a line end travels.
        EXPECT_EQ(payload.find('\0'), std::string::npos) << t.name;
        expect_payload(payload, t.priority, "TOOL", getpid(), t.text, from, to);
        std::string extra;
        // The logging call has returned by now, so a second datagram would already be queued and
        // no waiting time is needed.
        EXPECT_FALSE(receive(fd, &extra, 0)) << t.name << ": " << extra;
    }
}

// log_fatal ends its process, so it runs in a child. The parent's socket receives the datagram,
// which must therefore have left before the exit.
TEST_F(SyslogListener, FatalIsSentBeforeTheRunEnds) {
    for (int facility : {AUTH, USER}) {
        const std::time_t from = std::time(nullptr);
        const support_test::ChildRun run = support_test::run_child([&] {
            log_init("tool.exe", INFO, facility, 0);
            log_fatal("boom %s", "now");
        });
        const std::time_t to = std::time(nullptr);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "");
        std::string payload;
        ASSERT_TRUE(receive(fd, &payload, 2000));
        // Fatal has severity 2: AUTH gives 4 * 8 + 2 = 34 and USER 1 * 8 + 2 = 10. The process id
        // must be the child's, not that of the test.
        expect_payload(payload, facility == AUTH ? 34 : 10, "tool", run.pid, "fatal: boom now",
                       from, to);
    }
}

TEST_F(SyslogListener, FilteredMessagesSendNothing) {
    log_init("tool", INFO, USER, 0);
    log_debug1("hidden");
    log_verbose("hidden");
    std::string payload;
    // Silence can only be shown by waiting; 300 ms bounds the cost.
    EXPECT_FALSE(receive(fd, &payload, 300)) << payload;
    // A message that passes the filter proves that the path to the socket works, so the silence
    // before it came from the level.
    log_info("shown");
    ASSERT_TRUE(receive(fd, &payload, 2000));
    EXPECT_NE(payload.find("tool["), std::string::npos) << payload;
}

TEST_F(SyslogListener, ProgramNameIsTheTagWithoutATagSource) {
    // This is a global that keeps its value after the test. The other tests here pass a name to
    // log_init and so do not depend on it.
    progname = "seedwell";
    log_init(nullptr, INFO, USER, 0);
    const std::time_t from = std::time(nullptr);
    log_info("x");
    std::string payload;
    ASSERT_TRUE(receive(fd, &payload, 2000));
    expect_payload(payload, 14, "seedwell", getpid(), "x", from, std::time(nullptr));
}

// Sends twenty messages in a row, so a socket left open by each of them would raise the descriptor
// count by twenty.
TEST_F(SyslogListener, ErrnoIsKeptAndNoDescriptorStaysOpen) {
    log_init("tool", INFO, USER, 0);
    const int before = support_test::open_descriptor_count();
    for (int i = 0; i < 20; ++i) {
        // A value that no system call sets, so finding it afterwards means errno was saved and
        // restored or not touched at all.
        errno = 1234;
        log_error("message %d", i);
        EXPECT_EQ(errno, 1234);
    }
    EXPECT_EQ(support_test::open_descriptor_count(), before);
    int received = 0;
    std::string payload;
    // Stops at the twentieth datagram or after one second of silence, so a lost message ends the
    // loop with a lower count instead of hanging.
    while (receive(fd, &payload, 1000) && ++received < 20) {
    }
    EXPECT_EQ(received, 20);
}

TEST_F(SyslogListener, NoSocketMeansTheMessageIsDroppedSilently) {
    // Runs in a child, since the lowered limit and the used-up descriptors would break whatever
    // runs later in the same process.
    const support_test::ChildRun run = support_test::run_child([] {
        // Use up every descriptor, so the client cannot make its socket.
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(2);
        }
        // Each dup takes the lowest free number, so the loop ends once all 64 are in use.
        while (dup(STDERR_FILENO) >= 0) {
        }
        // Confirms the premise: if a socket could still be made, the rest would prove nothing, and
        // status 3 tells this apart from a failed setrlimit (2) and a changed errno (4).
        if (socket(AF_INET, SOCK_DGRAM, 0) >= 0) {
            _exit(3);
        }
        log_init("tool", INFO, USER, 0);
        errno = 1234;
        log_error("lost");
        _exit(errno == 1234 ? 0 : 4);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    std::string payload;
    EXPECT_FALSE(receive(fd, &payload, 300)) << payload;
}

// A real rsyslogd of the test's own, in the foreground, with only a UDP
// input on 127.0.0.1:514 and a file output of the fields it parsed.
class RsyslogInterop : public ::testing::Test {
  protected:
    // Finds the daemon, checks the port, writes a private configuration and starts the daemon on
    // it, then waits until it listens. A failure on the way still leads to TearDown, which cleans
    // up according to how far the members were filled in.
    void SetUp() override {
        const char* candidates[] = {"/usr/sbin/rsyslogd", "/sbin/rsyslogd",
                                    "/usr/local/sbin/rsyslogd"};
        for (const char* candidate : candidates) {
            if (access(candidate, X_OK) == 0) {
                daemon_path = candidate;
                break;
            }
        }
        if (daemon_path.empty()) {
            GTEST_SKIP() << "rsyslogd is not installed (scripts/install-deps installs rsyslog)";
        }
        const int probe = bind_syslog_port();
        if (probe < 0) {
            GTEST_SKIP() << "cannot bind UDP 127.0.0.1:514 (" << std::strerror(errno)
                         << "); the port is taken or this test is not root";
        }
        // The probe must be closed before the daemon starts, or the daemon's own bind would fail.
        close(probe);

        // mkdtemp replaces the X characters in place, so this has to be a writable array, and dir
        // is taken from it only afterwards.
        char pattern[] = "/tmp/seedwell-rsyslog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string conf = dir + "/rsyslog.conf";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the daemon reads it. The order of the template's fields is the one the
        // test splits by.
        std::ofstream(conf)
            << "global(workDirectory=\"" << dir << "\")\n"
            << "module(load=\"imudp\")\n"
            << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"514\")\n"
            << "template(name=\"fields\" type=\"string\" string=\""
               "%syslogfacility-text%|%syslogseverity-text%|%syslogtag%|%programname%|"
               "%procid%|%timereported:::date-unixtimestamp%|%msg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << dir
            << "/parsed.log\" template=\"fields\")\n";

        daemon_pid = fork();
        if (daemon_pid == 0) {
            const std::string output = dir + "/daemon.out";
            // What the daemon prints is kept in a file, so that a failed start can be reported
            // with its own words.
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            const std::string pidfile = dir + "/rsyslogd.pid";
            // -n keeps the daemon in the foreground, so the pid from fork stays its pid and can be
            // signalled and waited for. The pid file goes into the private directory instead of
            // the system's usual place.
            execl(daemon_path.c_str(), "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidfile.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child at once, so it does not go on to
            // run the tests a second time.
            _exit(127);
        }
        ASSERT_GT(daemon_pid, 0);
        ASSERT_TRUE(wait_until_listening())
            << "rsyslogd did not start listening: " << read(dir + "/daemon.out");
    }

    // Stops the daemon first and removes its directory afterwards, so that it cannot write into a
    // directory that is being deleted.
    void TearDown() override {
        if (daemon_pid > 0) {
            kill(daemon_pid, SIGTERM);
            int status = 0;
            // Gives the daemon 100 * 50 ms = 5 seconds to end after SIGTERM, then kills it. The
            // waitpid calls also reap it; an unreaped child would still answer the kill with
            // signal 0 below.
            for (int i = 0; i < 100 && waitpid(daemon_pid, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (i == 99) {
                    kill(daemon_pid, SIGKILL);
                    waitpid(daemon_pid, &status, 0);
                }
            }
            // Nothing of the daemon is left running.
            EXPECT_EQ(kill(daemon_pid, 0), -1);
        }
        // dir is set only after mkdtemp succeeded, so a skipped test has nothing to remove.
        if (!dir.empty()) {
            const std::string command = "rm -rf '" + dir + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }

    // Gives an empty string for a file that does not exist, which lets the polling loops below
    // start before the daemon has created its output.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The daemon's socket shows in the kernel's table as 0100007F:0202.
    bool wait_until_listening() {
        for (int i = 0; i < 200; ++i) {
            if (read("/proc/net/udp").find("0100007F:0202") != std::string::npos) {
                return true;
            }
            int status;
            // The daemon has already ended and has just been reaped. Resetting the pid keeps
            // TearDown from signalling a number that may belong to another process by then.
            if (waitpid(daemon_pid, &status, WNOHANG) == daemon_pid) {
                daemon_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The parsed lines, once count of them have arrived (or after ten
    // seconds).
    std::vector<std::string> parsed_lines(std::size_t count) {
        std::vector<std::string> lines;
        for (int i = 0; i < 200; ++i) {
            // The file is read from its start on each round, so the lines of the previous round
            // must go or they would be counted twice.
            lines.clear();
            std::istringstream in(read(dir + "/parsed.log"));
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
            if (lines.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }

    std::string daemon_path;
    std::string dir;
    // Positive from a successful fork until the daemon is found to have ended early; TearDown
    // signals and waits only in that case.
    pid_t daemon_pid = -1;
};

TEST_F(RsyslogInterop, DaemonParsesFacilitySeverityTagProcessAndText) {
    log_init("/usr/local/bin/seedwell.exe", DEBUG3, LOCAL3, 0);
    const std::time_t sent = std::time(nullptr);
    log_error("Invalid commandline option");
    log_info("tab\tand\nnewline");
    log_debug2("level %d", 2);
    // The child sets up logging for itself at INFO. Its message comes last in the expected list
    // because it is started after the three calls above have returned.
    const support_test::ChildRun fatal = support_test::run_child([] {
        log_init("/usr/local/bin/seedwell.exe", INFO, LOCAL3, 0);
        log_fatal("Not enough entropy in RNG");
    });
    EXPECT_EQ(fatal.status, 255);

    const std::string me = std::to_string(getpid());
    const std::string child = std::to_string(fatal.pid);
    // These are the template's fields without the reported time, which is compared separately with
    // some tolerance. The lines must come in the order of sending.
    const std::vector<std::string> expected = {
        "local3|err|seedwell[" + me + "]:|seedwell|" + me + "|error: Invalid commandline option",
        "local3|info|seedwell[" + me + "]:|seedwell|" + me + "|tab\\tand\\nnewline",
        "local3|debug|seedwell[" + me + "]:|seedwell|" + me + "|debug2: level 2",
        "local3|crit|seedwell[" + child + "]:|seedwell|" + child +
            "|fatal: Not enough entropy in RNG",
    };
    const std::vector<std::string> lines = parsed_lines(expected.size());
    ASSERT_EQ(lines.size(), expected.size())
        << read(dir + "/parsed.log") << read(dir + "/daemon.out");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Fields: facility|severity|tag|program|pid|reported time|message,
        // the message with the space behind the tag's colon taken off.
        std::vector<std::string> fields;
        std::istringstream in(lines[i]);
        // The size is tested before getline, so reading stops after six fields and the rest of the
        // line, even with a | in it, is left for the message.
        for (std::string field; fields.size() < 6 && std::getline(in, field, '|');) {
            fields.push_back(field);
        }
        std::string message;
        std::getline(in, message);
        if (!message.empty() && message[0] == ' ') {
            message.erase(0, 1);
        }
        ASSERT_EQ(fields.size(), 6u) << lines[i];
        const std::string got = fields[0] + "|" + fields[1] + "|" + fields[2] + "|" + fields[3] +
                                "|" + fields[4] + "|" + message;
        EXPECT_EQ(got, expected[i]);
        // The daemon read our time stamp as the time of sending.
        const long reported = std::atol(fields[5].c_str());
        // Five seconds of slack cover the time between the clock reading above and the last
        // message, which a child process sends.
        EXPECT_LE(std::labs(reported - static_cast<long>(sent)), 5L) << lines[i];
    }
}

}  // namespace
