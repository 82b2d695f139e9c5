// The wait on a database connection's socket: ready, out of time, or ended by an interruption that
// came after the count it started with (before the call or during it), never by an older one.
#include "platform/interruptions.h"
#include "platform/socket_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void CloseSocket(Socket s) {
    closesocket(s);
}
#else
using Socket = int;
void CloseSocket(Socket s) {
    close(s);
}
#endif

// Two ends of a loopback TCP connection.
struct Connection {
    Socket ours = static_cast<Socket>(-1);
    Socket theirs = static_cast<Socket>(-1);
};

Connection Connect() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Socket listener = socket(AF_INET, SOCK_STREAM, 0);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    Connection connection;
    connection.ours = socket(AF_INET, SOCK_STREAM, 0);
    connect(connection.ours, reinterpret_cast<sockaddr*>(&address), sizeof address);
    connection.theirs = accept(listener, nullptr, nullptr);
    CloseSocket(listener);
    return connection;
}

// Interrupts the waiting thread as the console's Ctrl-C does: a signal to it (Linux), a note from the
// handler's own thread (Windows).
std::thread InterruptSoon() {
#ifdef _WIN32
    return std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        platform::NoteInterruption(SIGINT);
    });
#else
    const pthread_t waiting = pthread_self();
    return std::thread([waiting] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(waiting, SIGINT);
    });
#endif
}

TEST(WaitForSocketTest, ReadyTimedOutOrInterrupted) {
    using platform::SocketWait;
    platform::CatchInterruptions();
    const Connection connection = Connect();
    ASSERT_NE(connection.theirs, static_cast<Socket>(-1));
    const auto ours = static_cast<intptr_t>(connection.ours);
    const unsigned seen = platform::InterruptionCount();

    EXPECT_EQ(platform::WaitForSocket(ours, false, 50, seen), SocketWait::TimedOut);
    EXPECT_EQ(platform::WaitForSocket(ours, true, 5000, seen), SocketWait::Ready);
    ASSERT_EQ(send(connection.theirs, "x", 1, 0), 1);
    EXPECT_EQ(platform::WaitForSocket(ours, false, 5000, seen), SocketWait::Ready);

    // During the wait: it ends then, not when its 30 s are over.
    std::thread interrupter = InterruptSoon();
    char byte = 0;
    ASSERT_EQ(recv(connection.ours, &byte, 1, 0), 1);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::WaitForSocket(ours, false, 30000, seen), SocketWait::Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    interrupter.join();
    // Noted before the wait: it ends at once; an older one does not end the next wait.
    EXPECT_EQ(platform::WaitForSocket(ours, false, 30000, seen), SocketWait::Interrupted);
    EXPECT_EQ(platform::WaitForSocket(ours, false, 50, platform::InterruptionCount()), SocketWait::TimedOut);

    platform::NoteInterruption(0);
    CloseSocket(connection.ours);
    CloseSocket(connection.theirs);
#ifndef _WIN32
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, SIG_DFL);
    }
#endif
}

} // namespace
