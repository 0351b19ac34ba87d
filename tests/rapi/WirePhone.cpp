// Puts the rapi tests on the wire: an emulated phone's RAPI server in the test's own process, on
// loopback (port LUMENVEIL_TEST_RAPI_PORT, a free one by default), and LUMENVEIL_RAPI_ADDRESS
// pointing libRapi's CeRapiInit at it. The server serves whichever phone folder the test sets.
#include "RapiServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class WirePhone : public ::testing::Environment {
public:
    void SetUp() override {
        const char *port = std::getenv("LUMENVEIL_TEST_RAPI_PORT");
        std::string error;
        m_server = RapiServer::start("127.0.0.1", uint16_t(port ? std::atoi(port) : 0), std::nullopt, &error);
        ASSERT_TRUE(m_server) << error;
        const std::string address = "127.0.0.1:" + std::to_string(m_server->port());
        ::setenv("LUMENVEIL_RAPI_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("LUMENVEIL_RAPI_ADDRESS");
        m_server.reset();
    }

private:
    std::unique_ptr<RapiServer> m_server;
};

const auto *const kWirePhone = ::testing::AddGlobalTestEnvironment(new WirePhone);

} // namespace
