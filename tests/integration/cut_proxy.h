// Integration-test support: a loopback proxy to the test server that loses a query's
// answer.  The query goes through and the server runs it; its answer is held back and
// the link is closed once the test says the server is done, as a network that fails
// at that moment would leave the application.  Or it closes the links while they are
// idle, as a network that fails between two queries would.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CuttingProxy {
public:
    // Listens on a free loopback port and forwards every connection to host:port.
    // A failure to listen is a test failure (check HasFailure()).
    CuttingProxy(const std::string &host, const std::string &port);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy &) = delete;
    CuttingProxy &operator=(const CuttingProxy &) = delete;

    int port() const { return port_; }
    // From the next client bytes that hold `trigger` on (a query's text), the server's
    // bytes on that connection are read and dropped, and both sides are closed once
    // `serverDone` answers true (asked from the proxy's thread every few milliseconds).
    void Arm(const std::string &trigger, std::function<bool()> serverDone);
    // Closes every connection now, with nothing sent on either side, and returns once
    // they are closed.
    void CutNow();
    // True once a cut closed its connection.
    bool Cut() const { return cut_; }

private:
    void Run();

    int listen_ = -1;
    int port_ = 0;
    std::string host_, serverPort_;
    std::mutex mutex_;  // guards trigger_ and serverDone_
    std::string trigger_;
    std::function<bool()> serverDone_;
    std::atomic<bool> stop_{false}, cut_{false}, cutAll_{false};
    std::thread thread_;
};
