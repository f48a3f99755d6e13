#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/SecretServicePasswordStore.hpp"

namespace kx {
namespace {

// With no session bus the store must fail loudly: "not found" would make callers create and
// lose a fresh identity on every start.
TEST(SecretServicePasswordStore, MissingServiceIsAnErrorNotAnEmptyAnswer) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-test-bus", 1);
    SecretServicePasswordStore store;
    try {
        store.find("com.vantorix.test", "acct");
        FAIL() << "answered without a service";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(e.status(), SecretStoreStatus::serviceUnavailable) << e.what();
    }
    EXPECT_THROW(store.store("com.vantorix.test", "acct", "label", std::vector<std::uint8_t>{1}),
                 SecretStoreError);
}

}  // namespace
}  // namespace kx
